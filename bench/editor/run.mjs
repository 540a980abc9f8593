// Keystroke-to-paint latency while typing into a 1 MB Markdown document with the preview
// hidden: the program's page against a bare CodeMirror page holding the same document, both
// in WebKitGTK, and the ratio of the two (target: at most 1.2).
//
// Usage, under Xvfb (xvfb-run -a -s "-screen 0 1280x800x24" node bench/editor/run.mjs ...):
//   --program <binary>   the real program, started by WebKitWebDriver with --automation
//   --page <directory>   a built page served over http in MiniBrowser (default: built here)
//   --keys <n>           measured keystrokes per side (default 200)
//   --rounds <n>         sessions per side, alternating, each after 20 warm-up keystrokes (default 4)
//   --bare library       the bare side also has the library's other extensions that the program uses
//                        (its syntax highlighter among them), instead of Markdown support alone
import { mkdtempSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { parseArgs } from 'node:util'
import { markdownDocument } from './document.mjs'
import { Session, serve, startDriver } from './webdriver.mjs'

const here = import.meta.dirname
const pageRoot = resolve(here, '../../page')
const { values: options } = parseArgs({
  options: {
    program: { type: 'string' },
    page: { type: 'string' },
    keys: { type: 'string', default: '200' },
    rounds: { type: 'string', default: '4' },
    bare: { type: 'string', default: 'plain' },
  },
})
const KEYS = Number(options.keys)
const ROUNDS = Number(options.rounds)
const WARM_UP = 20
if (!['plain', 'library'].includes(options.bare)) throw new Error(`--bare takes plain or library, not ${options.bare}`)

const { build } = await import(pathToFileURL(join(pageRoot, 'node_modules/vite/dist/node/index.js')).href)

async function buildBarePage() {
  const outDir = mkdtempSync(join(tmpdir(), 'bench-bare-'))
  await build({
    root: join(here, 'bare'),
    base: './',
    logLevel: 'warn',
    configFile: false,
    // The bench has no packages of its own; it uses the page's CodeMirror.
    resolve: { alias: [{ find: /^@codemirror\/([\w-]+)$/, replacement: join(pageRoot, 'node_modules/@codemirror/$1') }] },
    build: { outDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 4000 },
  })
  return outDir
}

async function buildProgramPage() {
  const outDir = mkdtempSync(join(tmpdir(), 'bench-page-'))
  await build({ root: pageRoot, logLevel: 'warn', build: { outDir, emptyOutDir: true } })
  return outDir
}

// Runs in the page: the editor view behind the first `.cm-content`.
const FIND_VIEW = `const content = document.querySelector('.cm-content')
  const tile = content && (content.cmTile || content.cmView)
  const view = tile && (tile.root ? tile.root.view : tile.view)`

async function waitFor(session, condition, what) {
  const ok = await session.run(`for (let i = 0; i < 200; i++) { if (${condition}) return true; await new Promise(r => setTimeout(r, 50)) } return false`)
  if (ok !== true) throw new Error(`timed out waiting for ${what}`)
}

/** Puts the document in, the caret in its middle, and starts recording latencies. */
async function prepare(session, text) {
  await waitFor(session, `document.querySelector('.cm-content')`, 'the editor')
  const placed = await session.run(`${FIND_VIEW}
    if (!view) return 'no view'
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: arguments[0] } })
    await new Promise(r => setTimeout(r, 1000))
    const middle = view.state.doc.line(Math.floor(view.state.doc.lines / 2)).to
    view.focus()
    view.dispatch({ selection: { anchor: middle }, scrollIntoView: true })
    await new Promise(r => setTimeout(r, 300))
    window.__paint = []
    addEventListener('keydown', () => {
      const start = performance.now()
      // A task queued from the next frame's callbacks runs once that frame has been rendered.
      requestAnimationFrame(() => setTimeout(() => __paint.push(performance.now() - start), 0))
    }, true)
    return view.state.doc.length`, text)
  if (typeof placed !== 'number') throw new Error(`could not place the document: ${JSON.stringify(placed)}`)
}

async function type(session, count) {
  const letters = 'abcdefghijklmnopqrstuvwxyz'
  for (let i = 0; i < count; i++) {
    const before = await session.run('return __paint.length')
    await session.keys([letters[i % letters.length]])
    await waitFor(session, `__paint.length > ${before}`, 'the keystroke to be painted')
  }
}

async function measure(session, text, keys) {
  await prepare(session, text)
  await type(session, WARM_UP)
  await session.run('__paint.length = 0')
  await type(session, keys)
  return session.run('return __paint')
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = sorted.length >> 1
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}
const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))]
const mean = (values) => values.reduce((sum, v) => sum + v, 0) / values.length
const summary = (paint) => ({ median: median(paint), mean: mean(paint), p90: percentile(paint, 0.9), keys: paint.length })

async function hidePreview(session) {
  const hidden = await session.run(`
    const titles = ['预览', 'Preview']
    const button = [...document.querySelectorAll('button')].find(b => titles.includes(b.title))
    if (!button) return false
    const before = document.querySelectorAll('.preview-panel, .preview-container').length
    button.click()
    await new Promise(r => setTimeout(r, 300))
    return before > 0 && document.querySelectorAll('.preview-panel, .preview-container').length === 0`)
  if (!hidden) console.warn('warning: could not confirm that the preview is hidden')
}

const text = markdownDocument()
const loadAtStart = loadavg()[0]
const driver = await startDriver()
const servers = []
const samples = { bare: [], program: [] }

let editorSize = null

async function openBare(url) {
  const session = await Session.start(driver.base)
  // The same editor area as the program's, so that both lay out and paint as many lines.
  await session.go(`${url}/?width=${editorSize.width}&height=${editorSize.height}&extensions=${options.bare}`)
  return session
}

async function openProgram(url) {
  let session
  if (options.program) {
    // The program keeps its web data under XDG_DATA_HOME; give it a fresh one each time.
    process.env.XDG_DATA_HOME = mkdtempSync(join(tmpdir(), 'bench-data-'))
    session = await Session.start(driver.base, { binary: resolve(options.program), args: ['--automation'], browserName: 'TolvaneMD' })
  } else {
    session = await Session.start(driver.base)
    await session.go(`${url}/`)
  }
  await waitFor(session, `document.querySelector('.cm-content')`, "the program's editor")
  await hidePreview(session)
  return session
}

try {
  const bare = await serve({ '/': await buildBarePage() })
  servers.push(bare)
  let programUrl = null
  if (!options.program) {
    const page = await serve({ '/': options.page ? resolve(options.page) : await buildProgramPage() })
    servers.push(page)
    programUrl = page.url
  }
  const probe = await openProgram(programUrl)
  editorSize = await probe.run(`const box = document.querySelector('.cm-editor').getBoundingClientRect()
    return { width: Math.round(box.width), height: Math.round(box.height) }`)
  await probe.end()

  // Rounds alternate between the two sides, so that a busy machine weighs on both alike.
  const perRound = Math.ceil(KEYS / ROUNDS)
  for (let round = 0; round < ROUNDS; round++) {
    for (const side of round % 2 ? ['program', 'bare'] : ['bare', 'program']) {
      const session = side === 'bare' ? await openBare(bare.url) : await openProgram(programUrl)
      try {
        samples[side].push(...(await measure(session, text, perRound)))
      } finally {
        await session.end().catch(() => {})
      }
    }
  }
} finally {
  for (const server of servers) server.close()
  driver.stop()
}

const results = { bare: summary(samples.bare), program: summary(samples.program) }
const ratio = (key) => results.program[key] / results.bare[key]
console.log(JSON.stringify({ documentBytes: Buffer.byteLength(text), editorSize, bareExtensions: options.bare, ...results, loadAverage: { start: loadAtStart, end: loadavg()[0] } }, null, 2))
console.log(`keystroke to paint (ms), program / bare: median ${ratio('median').toFixed(2)}x, mean ${ratio('mean').toFixed(2)}x (target <= 1.2x)`)
