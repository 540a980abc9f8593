// Page-thread stalls of the real program on a real 1 MB document: a 20 ms heartbeat in the page,
// and the longest gap between two beats (the longest time the window could not answer a key)
//  1. while the document is opened and first rendered;
//  2. while 50 characters are typed into it with the preview shown (ten at a time, with pauses
//     long enough for render passes to start between them);
// and, for the program built here, the time to the preview's first screenful against the whole
// first pass. Each round runs the program built here and an older build (the previous behaviour)
// one after the other; a last run opens a 5 MB document in the program built here.
//
// Usage, under Xvfb: xvfb-run -a -s "-screen 0 1280x800x24" node bench/stalls/run.mjs
//   --old OLD-BINARY [--program build/host/tolvane-md] [--rounds 2] [--no-big]
//   [--big-limit seconds]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { parseArgs } from 'node:util'
import { Session, makeProfile } from '../../tests/e2e/lib/webdriver.mjs'
import { editorShown } from '../../tests/e2e/lib/editor.mjs'
import { drawn, openDocument } from '../../tests/e2e/lib/preview.mjs'
import { realDocument } from './documents.mjs'

const root = resolve(import.meta.dirname, '../..')
const { values: options } = parseArgs({
  options: {
    program: { type: 'string', default: join(root, 'build/host/tolvane-md') },
    old: { type: 'string' },
    rounds: { type: 'string', default: '2' },
    'no-big': { type: 'boolean', default: false },
    'big-limit': { type: 'string', default: '300' },
  },
})
if (!options.old) {
  console.error('Usage: node bench/stalls/run.mjs --old OLD-BINARY [--program NEW-BINARY] (OLD-BINARY: a build of the commit to compare with)')
  process.exit(2)
}
const END = 'STALL-BENCH-END'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// In the page: beats every 20 ms, and the times at which the preview's pass began, first showed
// a screenful and ended (a pass marks the preview busy while it runs).
function startWatching() {
  window.__beats = []
  setInterval(() => window.__beats.push(performance.now()), 20)
  window.__pass = { start: null, screen: null, end: null }
  const watch = () => {
    const preview = document.querySelector('.preview-container')
    if (!preview) return setTimeout(watch, 20)
    // Blocks go straight into the preview in older builds and into its boxes in newer ones.
    new MutationObserver((records) => {
      const pass = window.__pass
      if (preview.hasAttribute('aria-busy') && pass.start === null) pass.start = performance.now()
      // Only blocks the pass put in count, not the page it started from.
      const added = records.some((record) => record.type === 'childList' && record.addedNodes.length > 0)
      if (added && pass.start !== null && pass.screen === null && preview.scrollHeight > preview.clientHeight * 1.5) {
        pass.screen = -1
        // A task queued from the next frame's callbacks runs once that frame has been painted.
        requestAnimationFrame(() => setTimeout(() => (pass.screen = performance.now())))
      }
      if (!preview.hasAttribute('aria-busy') && pass.start !== null && pass.end === null) pass.end = performance.now()
    }).observe(preview, { attributes: true, attributeFilter: ['aria-busy'], childList: true, subtree: true })
  }
  watch()
  return performance.now()
}

/** The longest gap between two beats from `since` to now (or to `until`). */
function longestGap(since) {
  const beats = window.__beats.filter((t) => t >= since)
  let longest = 0
  for (let i = 1; i < beats.length; i++) longest = Math.max(longest, beats[i] - beats[i - 1])
  // A stall still running at the end counts up to now.
  if (beats.length) longest = Math.max(longest, performance.now() - beats[beats.length - 1])
  return longest
}

/** Whether the preview shows the whole document: the last heading is there and no pass runs. */
function shownWhole(marker) {
  const preview = document.querySelector('.preview-container')
  if (!preview || preview.hasAttribute('aria-busy')) return false
  const headings = preview.querySelectorAll('h1')
  return headings.length > 0 && headings[headings.length - 1].textContent.trim() === marker
}

function placeCaretInMiddle() {
  const view = document.querySelector('.cm-content').cmTile.root.view
  const middle = view.state.doc.line(Math.floor(view.state.doc.lines / 2)).to
  view.focus()
  view.dispatch({ selection: { anchor: middle }, scrollIntoView: true })
  return view.state.doc.length
}

function typedShown(word) {
  const preview = document.querySelector('.preview-container')
  return !!preview && !preview.hasAttribute('aria-busy') && preview.textContent.includes(word)
}

async function measure(binary, path, { typing = true, limit = 300000 } = {}) {
  const profile = makeProfile()
  const session = await Session.start(profile, { binary })
  try {
    await editorShown(session)
    // The start page's diagram is drawn a second or two after the editor shows: start-up work, not opening.
    await session.waitFor(`function () {
      return !!document.querySelector('.preview-container :is(h1, h2)') && (${drawn})()
    }`, { timeout: 60000 })
    await sleep(1000)
    const since = await session.execute(startWatching)
    await openDocument(session, path)
    let whole = true
    try {
      await session.waitFor(shownWhole, { args: [END], timeout: limit })
    } catch {
      whole = false
    }
    await sleep(500)
    const open = await session.execute(longestGap, since)
    const pass = await session.execute(() => window.__pass)
    const result = { open: Math.round(open), whole }
    if (!whole) result.blocksShown = await session.execute(() => document.querySelectorAll('.preview-container > :not(.block-group, .block-shelf), .preview-container > .block-group > *, .preview-container > .block-shelf > .block-group > *').length)
    if (pass.start !== null && pass.screen > 0 && pass.end !== null) {
      result.firstScreen = Math.round(pass.screen - pass.start)
      result.firstPass = Math.round(pass.end - pass.start)
    }
    if (!typing) return result
    await session.execute(placeCaretInMiddle)
    await sleep(500)
    const typingSince = await session.execute(() => performance.now())
    const letters = 'stallbenchtypingwordsxyz'
    let typed = ''
    for (let i = 0; i < 50; i++) {
      const key = letters[i % letters.length]
      typed += key
      await session.actions([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }])
      await sleep((i + 1) % 10 === 0 ? 700 : 80)
    }
    await session.waitFor(typedShown, { args: [typed.slice(-12)], timeout: 120000 })
    await sleep(500)
    result.typing = Math.round(await session.execute(longestGap, typingSince))
    return result
  } finally {
    await session.close()
    profile.dispose()
  }
}

const dir = mkdtempSync(join(tmpdir(), 'bench-stalls-'))
try {
  const oneMb = join(dir, 'real-1mb.md')
  writeFileSync(oneMb, realDocument(1 << 20, END))
  const sides = { old: [], new: [] }
  for (let round = 0; round < Number(options.rounds); round++) {
    for (const side of round % 2 ? ['new', 'old'] : ['old', 'new']) {
      const result = await measure(side === 'new' ? options.program : options.old, oneMb)
      console.log(`round ${round + 1}, ${side}: ${JSON.stringify(result)}`)
      sides[side].push(result)
    }
  }
  const worst = (side, key) => Math.max(...sides[side].map((r) => r[key] ?? NaN))
  console.log(`longest stall, opening and first rendering 1 MB (ms): old ${worst('old', 'open')}, new ${worst('new', 'open')} (goal <= 150)`)
  console.log(`longest stall, typing 50 characters with the preview shown (ms): old ${worst('old', 'typing')}, new ${worst('new', 'typing')} (goal <= 150)`)
  const ratios = sides.new.filter((r) => r.firstPass).map((r) => r.firstScreen / r.firstPass)
  if (ratios.length) {
    console.log(`first screenful / whole first pass, new: ${ratios.map((r) => r.toFixed(2)).join(', ')} (goal <= 0.3; old: the whole pass, 1.00)`)
  }
  if (!options['no-big']) {
    const fiveMb = join(dir, 'real-5mb.md')
    writeFileSync(fiveMb, realDocument(5 << 20, END))
    const big = await measure(options.program, fiveMb, { typing: false, limit: Number(options['big-limit']) * 1000 })
    console.log(`5 MB document, new: ${big.whole ? 'rendered whole' : `not whole after ${options['big-limit']} s (${big.blocksShown} blocks shown)`}, longest stall ${big.open} ms (goal <= 150)`)
  }
} finally {
  rmSync(dir, { recursive: true, force: true })
}
