// The outline of a real 1 MB document (change logs: thousands of headings), for two builds of the
// program in one run (a build of the commit to compare with, and by default this checkout's):
//  1. opening the document: from the document shown (its tab active) to the outline's last
//     change painted, from the end of the preview's pass to that paint, and the page thread's
//     longest stall (a 20 ms heartbeat) while the document is opened and rendered;
//  2. with the document open and the Files view chosen, from the click on the Outline switch to
//     the outline painted, and the longest stall meanwhile.
// Each round runs both builds one after the other, the order alternating.
//
// Usage, under Xvfb: xvfb-run -a -s "-screen 0 1280x800x24" node bench/outline/run.mjs
//   --old OLD-BINARY [--program build/host/tolvane-md] [--rounds 3]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { parseArgs } from 'node:util'
import { loadavg } from 'node:os'
import { Session, makeProfile } from '../../tests/e2e/lib/webdriver.mjs'
import { editorShown } from '../../tests/e2e/lib/editor.mjs'
import { openDocument } from '../../tests/e2e/lib/preview.mjs'
import { realDocument } from '../stalls/documents.mjs'

const root = resolve(import.meta.dirname, '../..')
const { values: options } = parseArgs({
  options: {
    program: { type: 'string', default: join(root, 'build/host/tolvane-md') },
    old: { type: 'string' },
    rounds: { type: 'string', default: '3' },
  },
})
if (!options.old) {
  console.error('Usage: node bench/outline/run.mjs --old OLD-BINARY [--program NEW-BINARY] [--rounds N]')
  process.exit(2)
}
const END = 'OUTLINE-BENCH-END'
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// In the page: when the active tab first shows `name`, when the preview's pass last ended, when
// each change of the outline was painted (a task queued from the next frame's callbacks runs once
// that frame has been painted), and a heartbeat every 20 ms.
function watchOutline(name) {
  window.__outline = { shown: null, passEnd: null, painted: null, beats: [] }
  setInterval(() => window.__outline.beats.push(performance.now()), 20)
  const stamp = () => requestAnimationFrame(() => setTimeout(() => (window.__outline.painted = performance.now())))
  new MutationObserver(() => {
    if (window.__outline.shown === null && document.querySelector('.tab.active .tab-title')?.textContent === name) {
      window.__outline.shown = performance.now()
    }
  }).observe(document.body, { childList: true, subtree: true, characterData: true })
  new MutationObserver((records) => {
    if (records.some((r) => r.attributeName === 'aria-busy' && !r.target.hasAttribute('aria-busy'))) window.__outline.passEnd = performance.now()
  }).observe(document.querySelector('.preview-container'), { attributes: true, attributeFilter: ['aria-busy'] })
  new MutationObserver(stamp).observe(document.querySelector('.sidebar'), { childList: true, subtree: true, characterData: true })
}

function openingFigures() {
  const { shown, passEnd, painted, beats } = window.__outline
  let stall = 0
  let stallAt = 0
  for (let i = 1; i < beats.length; i++) {
    if (beats[i] - beats[i - 1] > stall) [stall, stallAt] = [beats[i] - beats[i - 1], beats[i - 1]]
  }
  // Where the longest stall began, against the end of the pass (negative: before it ended).
  const stallFromPassEnd = Math.round(stallAt - passEnd)
  return { open: Math.round(painted - shown), afterPass: Math.round(painted - passEnd), openStall: Math.round(stall), stallFromPassEnd }
}

function previewWhole(marker) {
  const preview = document.querySelector('.preview-container')
  if (!preview || preview.hasAttribute('aria-busy')) return false
  const headings = preview.querySelectorAll('h1')
  return headings.length > 0 && headings[headings.length - 1].textContent.trim() === marker
}

// In the page: from the click on the Outline switch to its first entry painted, the longest gap
// between heartbeats meanwhile, and how many outline rows were drawn.
async function switchToOutline() {
  const beats = []
  const beat = setInterval(() => beats.push(performance.now()), 20)
  await new Promise((r) => setTimeout(r, 200))
  const start = performance.now()
  document.querySelectorAll('.sidebar-tab')[1].click()
  await new Promise((resolve) => {
    const done = () => document.querySelector('.toc-content .toc-link')
    if (done()) return resolve()
    const watch = new MutationObserver(() => {
      if (!done()) return
      watch.disconnect()
      resolve()
    })
    watch.observe(document.querySelector('.sidebar'), { childList: true, subtree: true })
  })
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r)))
  const painted = performance.now() - start
  await new Promise((r) => setTimeout(r, 200))
  clearInterval(beat)
  let stall = 0
  for (let i = 1; i < beats.length; i++) stall = Math.max(stall, beats[i] - beats[i - 1])
  return { painted, stall, rows: document.querySelectorAll('.toc-content .toc-link').length }
}

async function measure(binary, path) {
  const profile = makeProfile()
  const session = await Session.start(profile, { binary })
  try {
    await editorShown(session)
    await sleep(1000)
    await session.execute(watchOutline, 'outline-1mb.md')
    await openDocument(session, path)
    await session.waitFor(previewWhole, { args: [END], timeout: 300000 })
    // The outline follows the preview's last report; quiet for a while means it is done.
    await sleep(3000)
    const open = await session.execute(openingFigures)
    const headings = await session.execute(() => document.querySelectorAll('.preview-container :is(h1,h2,h3,h4,h5,h6)').length)
    await session.execute(() => document.querySelectorAll('.sidebar-tab')[0].click())
    await session.waitFor(() => !!document.querySelector('.file-explorer .file-item'), { timeout: 15000 })
    await sleep(500)
    const toggle = await session.execute(switchToOutline)
    return { ...open, headings, switch: Math.round(toggle.painted), stall: Math.round(toggle.stall), rows: toggle.rows }
  } finally {
    await session.close()
    profile.dispose()
  }
}

const dir = mkdtempSync(join(tmpdir(), 'bench-outline-'))
try {
  const document = join(dir, 'outline-1mb.md')
  writeFileSync(document, realDocument(1 << 20, END))
  const sides = { old: [], new: [] }
  for (let round = 0; round < Number(options.rounds); round++) {
    for (const side of round % 2 ? ['new', 'old'] : ['old', 'new']) {
      const result = await measure(side === 'new' ? options.program : options.old, document)
      console.log(`round ${round + 1}, ${side}: ${JSON.stringify(result)}`)
      sides[side].push(result)
    }
  }
  const median = (side, key) => [...sides[side].map((r) => r[key])].sort((a, b) => a - b)[Math.floor(sides[side].length / 2)]
  const line = (what, key) => {
    const [before, now] = [median('old', key), median('new', key)]
    console.log(`${what} (ms, medians): old ${before}, new ${now}, new/old ${(now / before).toFixed(2)}x`)
  }
  console.log(`1 MB real document, ${sides.new[0].headings} headings; ${sides.new[0].rows} outline rows drawn by the new build, ${sides.old[0].rows} by the old`)
  line('document shown to outline painted', 'open')
  line('preview pass ended to outline painted', 'afterPass')
  line('longest page-thread stall while opening and first rendering', 'openStall')
  line('Outline switch clicked to outline painted', 'switch')
  line('longest page-thread stall during that switch', 'stall')
  console.log(`load average at the end: ${loadavg().map((n) => n.toFixed(2)).join(' ')}`)
} finally {
  rmSync(dir, { recursive: true, force: true })
}
