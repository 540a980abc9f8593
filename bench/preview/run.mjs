// Preview benchmarks in WebKitGTK (MiniBrowser under WebKitWebDriver), ratios measured in one run:
//  1. one render pass of a 1 MB mixed Markdown document against markdown-it plus DOMPurify alone
//     on the same text (target: at most 1.5);
//  2. the pass after a one-character edit in a document with 100 diagrams and 20 charts against
//     the same pass on the document without them (target: at most 1.5).
//
// Usage, under Xvfb: xvfb-run -a -s "-screen 0 1280x800x24" node bench/preview/run.mjs [--rounds n]
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { parseArgs } from 'node:util'
import { Session, serve, startDriver } from '../editor/webdriver.mjs'
import { drawingDocument, mixedDocument, oneCharacterEdit } from './documents.mjs'

const here = import.meta.dirname
const pageRoot = resolve(here, '../../page')
const { values: options } = parseArgs({ options: { rounds: { type: 'string', default: '10' }, profile: { type: 'boolean', default: false } } })
const ROUNDS = Number(options.rounds)

const { build } = await import(pathToFileURL(join(pageRoot, 'node_modules/vite/dist/node/index.js')).href)

async function buildBenchPage() {
  const outDir = mkdtempSync(join(tmpdir(), 'bench-preview-'))
  await build({
    root: join(here, 'page'),
    base: './',
    logLevel: 'warn',
    configFile: false,
    // The bench has no packages of its own; it uses the page's.
    resolve: { alias: [{ find: /^(markdown-it|dompurify|katex)(\/.*)?$/, replacement: join(pageRoot, 'node_modules/$1$2') }] },
    build: {
      outDir,
      emptyOutDir: true,
      target: 'es2022',
      chunkSizeWarningLimit: 8000,
      // diagrams are drawn in a frame of their own page, as in the program
      rollupOptions: { input: { main: join(here, 'page/index.html'), diagrams: join(here, 'page/diagram-frame.html') } },
    },
  })
  return outDir
}

// The fastest of several runs is the one least disturbed by the rest of the machine.
const fastest = (values) => Math.min(...values)
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = sorted.length >> 1
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}

async function benchPage(session, url) {
  await session.cmd('POST', '/timeouts', { script: 600000 })
  await session.go(`${url}/`)
  const ready = await session.run('for (let i = 0; i < 200 && !window.previewBench; i++) await new Promise(r => setTimeout(r, 50)); await window.previewBench.ready; return true')
  if (ready !== true) throw new Error(`the bench page did not start: ${JSON.stringify(ready)}`)
}

const pass = (session, side, text) => session.run(`return window.previewBench.${side}(arguments[0])`, text)

async function largeDocument(session) {
  const texts = [mixedDocument(), null]
  texts[1] = oneCharacterEdit(texts[0])
  const cold = { preview: await pass(session, 'preview', texts[0]), baseline: await pass(session, 'baseline', texts[0]) }
  const samples = { preview: [], baseline: [] }
  for (let round = 0; round < ROUNDS; round++) {
    const text = texts[round % 2]
    for (const side of round % 2 ? ['preview', 'baseline'] : ['baseline', 'preview']) samples[side].push(await pass(session, side, text))
  }
  return {
    bytes: Buffer.byteLength(texts[0]),
    cold,
    median: { preview: median(samples.preview), baseline: median(samples.baseline) },
    fastest: { preview: fastest(samples.preview), baseline: fastest(samples.baseline) },
  }
}

async function drawings(session) {
  const sides = { with: drawingDocument(), without: drawingDocument({ withDrawings: false }) }
  const samples = { with: [], without: [] }
  let full = null
  for (let round = 0; round < 2; round++) {
    for (const side of ['without', 'with']) {
      const text = sides[side]
      const first = await pass(session, 'preview', text)
      if (side === 'with') {
        const counts = await session.run('return window.previewBench.counts()')
        if (counts.diagrams !== 100 || counts.charts !== 20) throw new Error(`not every drawing was made: ${JSON.stringify(counts)}`)
        full ??= first
      }
      for (let i = 0; i < ROUNDS / 2; i++) {
        samples[side].push(await pass(session, 'preview', oneCharacterEdit(text)))
        samples[side].push(await pass(session, 'preview', text))
      }
    }
  }
  return {
    fullDraw: full,
    median: { with: median(samples.with), without: median(samples.without) },
    fastest: { with: fastest(samples.with), without: fastest(samples.without) },
  }
}

const driver = await startDriver()
let server = null
let session = null
try {
  server = await serve({ '/': await buildBenchPage() })
  session = await Session.start(driver.base)
  if (options.profile) {
    // Each side cold in a page of its own: neither warms the other's shared libraries.
    const text = mixedDocument()
    const sides = {}
    await benchPage(session, server.url)
    sides.preview = await session.run('return window.previewBench.profile(arguments[0])', text)
    await benchPage(session, server.url)
    sides.baseline = await session.run('return window.previewBench.profileBaseline(arguments[0])', text)
    await benchPage(session, server.url)
    sides.firstPreviewPass = await pass(session, 'preview', text)
    await benchPage(session, server.url)
    sides.firstBaselinePass = await pass(session, 'baseline', text)
    console.log(JSON.stringify(sides, (key, value) => (typeof value === 'number' ? Math.round(value) : value), 2))
    console.log(`first pass, each side in a fresh page: ${(sides.firstPreviewPass / sides.firstBaselinePass).toFixed(2)}x`)
  }
  await benchPage(session, server.url)
  const large = await largeDocument(session)
  const drawn = await drawings(session)
  console.log(JSON.stringify({ largeDocument: large, drawings: drawn }, null, 2))
  const ratio = (a, b) => (a / b).toFixed(2)
  console.log(
    `1 MB pass, preview / markdown-it + DOMPurify: fastest ${ratio(large.fastest.preview, large.fastest.baseline)}x, ` +
      `median ${ratio(large.median.preview, large.median.baseline)}x, first pass ${ratio(large.cold.preview, large.cold.baseline)}x (target <= 1.5x)`,
  )
  console.log(
    `pass after a one-character edit, 100 diagrams + 20 charts / none: fastest ${ratio(drawn.fastest.with, drawn.fastest.without)}x, ` +
      `median ${ratio(drawn.median.with, drawn.median.without)}x (target <= 1.5x)`,
  )
} finally {
  await session?.end().catch(() => {})
  server?.close()
  driver.stop()
}
