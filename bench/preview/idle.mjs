// The page thread's longest stalls with a long real document, for two builds of the program in
// one run: while it is opened and its preview drawn, while the window then sits idle for a minute
// and a half, while the user then clicks into the editor and types five characters, and while the
// handle between the editor and the preview is dragged 100 px to the left and back. A 20 ms
// heartbeat in the page records the longest gap between its beats in each stretch: the longest
// time the window could not answer a key or a click. Goal: at most 150 ms each.
//
// Usage, after building: xvfb-run -a -s "-screen 0 1280x800x24" node bench/preview/idle.mjs OLD-BINARY [NEW-BINARY]
// DOCUMENT_BYTES=5242880 picks the size (the default); IDLE_S=90 the idle stretch; SIDE_BY_SIDE=1 runs both builds at once.
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { join, resolve } from 'node:path'
import os from 'node:os'

const ROOT = resolve(import.meta.dirname, '../..')
const BYTES = Number(process.env.DOCUMENT_BYTES ?? 5 << 20)
const IDLE_MS = Number(process.env.IDLE_S ?? 90) * 1000
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** Drags the last panel handle (the one before the preview) 100 px to the left and back, in 20 px steps. */
async function dragPanelHandle(session, patient) {
  const handle = await patient(() => {
    const handles = document.querySelectorAll('.resize-handle')
    const box = handles[handles.length - 1].getBoundingClientRect()
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) }
  })
  const moves = [-20, -40, -60, -80, -100, -80, -60, -40, -20, 0].map((dx) => ({ type: 'pointerMove', origin: 'viewport', x: handle.x + dx, y: handle.y, duration: 50 }))
  const drag = (actions) => session.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }])
  const previewWidth = () => patient(() => document.querySelector('.preview-container').clientWidth)
  const before = await previewWidth()
  await drag([{ type: 'pointerMove', origin: 'viewport', x: handle.x, y: handle.y }, { type: 'pointerDown', button: 0 }, ...moves.slice(0, 5)])
  const during = await previewWidth()
  await drag([...moves.slice(5), { type: 'pointerUp', button: 0 }])
  if (during === before) throw new Error(`the drag left the preview ${before} px wide`)
}

/** One program: the longest stall of each stretch, in milliseconds. */
async function measure() {
  const { startWithRealDocument } = await import('../export-stall/run.mjs')
  const { editorShown } = await import('../../tests/e2e/lib/editor.mjs')
  const { openDocument } = await import('../../tests/e2e/lib/preview.mjs')
  const { profile, path, session, patient } = await startWithRealDocument(BYTES)
  const startBeat = () =>
    patient(() => {
      clearInterval(window.__beat?.timer)
      const beat = (window.__beat = { last: performance.now(), longest: 0 })
      beat.timer = setInterval(() => {
        const now = performance.now()
        beat.longest = Math.max(beat.longest, now - beat.last)
        beat.last = now
      }, 20)
    })
  const longest = () => patient(() => Math.round(Math.max(window.__beat.longest, performance.now() - window.__beat.last)))
  try {
    await editorShown(session)
    await startBeat()
    const opened = Date.now()
    await openDocument(session, path)
    // whole: the last heading is there and the pass has ended
    const whole = () => {
      const preview = document.querySelector('.preview-container')
      const headings = preview?.querySelectorAll('h1') ?? []
      return headings[headings.length - 1]?.textContent.trim() === 'End of the measured document' && !preview.hasAttribute('aria-busy')
    }
    while (!(await patient(whole))) await sleep(500)
    const result = { bytes: BYTES, openMs: Date.now() - opened, open: await longest() }
    await startBeat()
    await sleep(IDLE_MS)
    result.idle = await longest()
    await startBeat()
    await session.click('.cm-content')
    await session.sendKeys('.cm-content', 'abcde')
    await sleep(3000)
    result.typing = await longest()
    await startBeat()
    await dragPanelHandle(session, patient)
    await sleep(3000)
    result.drag = await longest()
    return result
  } finally {
    await session.close()
    profile.dispose()
  }
}

if (process.argv[2] === '--one') {
  console.log(JSON.stringify(await measure()))
} else if (!process.argv[2]) {
  console.error('Usage: node bench/preview/idle.mjs OLD-BINARY [NEW-BINARY] (OLD-BINARY: a build of the commit to compare with)')
  process.exit(2)
} else {
  const builds = [
    ['old', resolve(process.argv[2])],
    ['new', resolve(process.argv[3] ?? join(ROOT, 'build/host/tolvane-md'))],
  ]
  const measured = async ([name, binary]) => {
    const { stdout } = await promisify(execFile)(process.execPath, [import.meta.filename, '--one'], {
      env: { ...process.env, TOLVANE_BINARY: binary },
      encoding: 'utf8',
      timeout: IDLE_MS + 1800000,
    })
    return [name, JSON.parse(stdout.trim().split('\n').pop())]
  }
  const results = Object.fromEntries(process.env.SIDE_BY_SIDE ? await Promise.all(builds.map(measured)) : [await measured(builds[0]), await measured(builds[1])])
  console.log(`document: ${BYTES} bytes; load average ${os.loadavg().map((n) => n.toFixed(1)).join(' ')}`)
  const rows = [
    ['open until the whole preview is drawn', 'openMs', '(no goal)'],
    ['longest stall, open and first render', 'open', '(goal: new ≤ 150 ms)'],
    [`longest stall, ${IDLE_MS / 1000} s idle`, 'idle', '(goal: new ≤ 150 ms)'],
    ['longest stall, click and 5 keys', 'typing', '(goal: new ≤ 150 ms)'],
    ['longest stall, panel handle dragged', 'drag', '(goal: new ≤ 150 ms)'],
  ]
  for (const [label, key, goal] of rows) {
    console.log(`${label.padEnd(40)} old ${String(results.old[key]).padStart(7)} ms   new ${String(results.new[key]).padStart(7)} ms   new/old ${(results.new[key] / results.old[key]).toFixed(3)}×   ${goal}`)
  }
}
