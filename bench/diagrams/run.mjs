// Page-thread stalls of the real program while it draws the diagrams (and charts) of a big real
// document: a 20 ms heartbeat in the page gives the longest gap between two beats (the longest time
// the window could not answer a key) from the opening of the document until all its drawings are
// made, and for each drawing the gap in which it went into the page (drawing plus insertion).
// Each size runs the program built here and an older build one after the other.
//
// Usage, under Xvfb: xvfb-run -a -s "-screen 0 1280x800x24" node bench/diagrams/run.mjs
//   --old OLD-BINARY [--program build/host/tolvane-md] [--sizes 1,5] [--diagrams 8] [--charts 0]
//   [--limit 180]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { parseArgs } from 'node:util'
import { Session, makeProfile } from '../../tests/e2e/lib/webdriver.mjs'
import { editorShown } from '../../tests/e2e/lib/editor.mjs'
import { openDocument, textShown } from '../../tests/e2e/lib/preview.mjs'
import { documentWithDiagrams } from './documents.mjs'

const root = resolve(import.meta.dirname, '../..')
const { values: options } = parseArgs({
  options: {
    program: { type: 'string', default: join(root, 'build/host/tolvane-md') },
    old: { type: 'string' },
    sizes: { type: 'string', default: '1,5' },
    diagrams: { type: 'string', default: '8' },
    charts: { type: 'string', default: '0' },
    limit: { type: 'string', default: '180' },
  },
})
if (!options.old) {
  console.error('Usage: node bench/diagrams/run.mjs --old OLD-BINARY [--program NEW-BINARY] [--sizes 1,5] [--diagrams 8] [--limit seconds]')
  process.exit(2)
}
const END = 'DIAGRAM-BENCH-END'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// In the page: beats every 20 ms, and the time at which each drawing (svg or canvas) went in.
function startWatching() {
  window.__beats = []
  window.__drawn = []
  setInterval(() => window.__beats.push(performance.now()), 20)
  const watch = () => {
    const preview = document.querySelector('.preview-container')
    if (!preview) return setTimeout(watch, 20)
    new MutationObserver((records) => {
      for (const record of records) {
        const drawing = [...record.addedNodes].some((n) => n.nodeName.toLowerCase() === 'svg' || (n instanceof Element && n.querySelector('canvas')))
        if (drawing && record.target instanceof Element && record.target.matches('div.mermaid, div.chart-container')) {
          window.__drawn.push(performance.now())
        }
      }
    }).observe(preview, { childList: true, subtree: true })
  }
  watch()
  return performance.now()
}

/** Whether the whole document is shown and all its diagrams and charts hold a drawing or a box. */
function allDrawn(marker, diagramCount, chartCount) {
  if (!textShown(marker) || document.querySelector('.preview-container[aria-busy]')) return false
  const diagrams = [...document.querySelectorAll('.preview-container div.mermaid')]
  const charts = [...document.querySelectorAll('.preview-container div.chart-container')]
  return diagrams.length === diagramCount && diagrams.every((d) => d.querySelector(':scope > svg, :scope > div')) &&
    charts.length === chartCount && charts.every((c) => c.children.length > 0)
}

/** The longest gap between beats since `since`, and for each drawing the gap it fell in. */
function gaps(since) {
  const beats = window.__beats.filter((t) => t >= since)
  let longest = 0
  for (let i = 1; i < beats.length; i++) longest = Math.max(longest, beats[i] - beats[i - 1])
  if (beats.length) longest = Math.max(longest, performance.now() - beats[beats.length - 1])
  const around = window.__drawn.map((t) => {
    const after = beats.findIndex((b) => b >= t)
    if (after <= 0) return null
    return Math.round(beats[after] - beats[after - 1])
  })
  return { longest: Math.round(longest), around, drawn: window.__drawn.map((t) => Math.round(t - since)) }
}

async function measure(binary, path, counts, limit) {
  const profile = makeProfile()
  const session = await Session.start(profile, { binary })
  try {
    await editorShown(session)
    await sleep(1000)
    const since = await session.execute(startWatching)
    await openDocument(session, path)
    let done = true
    let text = null
    try {
      await session.waitFor(textShown, { args: [END], timeout: limit })
      text = await session.execute(() => performance.now())
      await session.waitFor(`function (marker, diagrams, charts) { const textShown = ${textShown}; return (${allDrawn})(marker, diagrams, charts) }`, { args: [END, ...counts], timeout: limit })
    } catch {
      done = false
    }
    const end = await session.execute(() => performance.now())
    await sleep(300)
    const seen = await session.execute(gaps, since)
    const drawnCount = await session.execute(() => document.querySelectorAll('.preview-container div.mermaid > svg, .preview-container div.chart-container canvas').length)
    const seconds = (from) => +((end - from) / 1000).toFixed(1)
    return { done, seconds: seconds(since), afterText: text === null ? null : seconds(text), drawn: drawnCount, longestStall: seen.longest, stallAtEachDrawing: seen.around }
  } finally {
    await session.close()
    profile.dispose()
  }
}

const dir = mkdtempSync(join(tmpdir(), 'bench-diagrams-'))
try {
  const counts = [Number(options.diagrams), Number(options.charts)]
  const limit = Number(options.limit) * 1000
  for (const size of options.sizes.split(',').map(Number)) {
    const path = join(dir, `real-${size}mb.md`)
    writeFileSync(path, documentWithDiagrams(size << 20, counts[0], END, { charts: counts[1] }))
    const results = {}
    for (const side of ['old', 'new']) {
      results[side] = await measure(side === 'new' ? options.program : options.old, path, counts, limit)
      console.log(`${size} MB, ${counts[0]} diagrams, ${counts[1]} charts, ${side}: ${JSON.stringify(results[side])}`)
    }
    const { old, new: now } = results
    const time = (r) => (r.done ? `${r.seconds} s (${r.afterText} s after the text)` : `not done after ${options.limit} s (${r.drawn} drawn)`)
    console.log(`${size} MB: all drawn: old ${time(old)}, new ${time(now)}; longest stall (ms): old ${old.longestStall}, new ${now.longestStall}, ratio ${(old.longestStall / now.longestStall).toFixed(1)}x (goal <= 150)`)
  }
  console.log(`load average: ${loadavg().map((l) => l.toFixed(1)).join(' ')}`)
} finally {
  rmSync(dir, { recursive: true, force: true })
}
