// DOCX export of a heavy document on the real program, against the preview's own drawing time
// in the same run: 100 flowcharts of 40 nodes and 20 charts, already drawn, exported with the
// save dialog answered at once. Prints the ratio (goal: at most 1×), checks that every picture
// came from its SVG or canvas (none from the html2canvas fallback, whose pictures carry the
// container's padding), and prints the web process's peak memory.
//
// Usage, after building: xvfb-run -a -s "-screen 0 1280x800x24" node bench/docx/run.mjs
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { Session, makeProfile } from '../../tests/e2e/lib/webdriver.mjs'
import { editorShown } from '../../tests/e2e/lib/editor.mjs'

const FLOWCHARTS = Number(process.env.FLOWCHARTS ?? 100)
const NODES = 40
const CHARTS = Math.ceil(FLOWCHARTS / 5)

function flowchart(n) {
  const lines = ['```mermaid', 'graph TD']
  for (let i = 1; i < NODES; i++) lines.push(`  N${n}_${Math.floor((i - 1) / 2)}[Step ${i} of chart ${n}] --> N${n}_${i}[Node ${i}]`)
  lines.push('```')
  return lines.join('\n')
}

function chart(n) {
  const days = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri']
  return ['```chart', JSON.stringify({ xAxis: { type: 'category', data: days }, yAxis: { type: 'value' }, series: [{ type: 'bar', data: days.map((_, i) => (n * 7 + i * 13) % 100) }] }), '```'].join('\n')
}

function documentText() {
  const parts = ['# Heavy document']
  for (let i = 0; i < FLOWCHARTS; i++) {
    parts.push(`Paragraph before flowchart ${i}.`, flowchart(i))
    if (i % 5 === 0) parts.push(chart(i / 5))
  }
  return parts.join('\n\n')
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function waitFor(session, fn, timeout = 1500000) {
  const end = Date.now() + timeout
  for (;;) {
    try {
      if (await session.execute(fn)) return
    } catch (error) {
      // the page may be busy drawing for longer than one request waits
      if (!String(error?.cause ?? error).includes('Timeout')) throw error
    }
    if (Date.now() > end) {
      const counts = await session.execute(() => ({ svg: document.querySelectorAll('.mermaid svg').length, boxes: document.querySelectorAll('.mermaid > div').length, canvas: document.querySelectorAll('.chart-container canvas').length }))
      throw new Error(`timed out (${JSON.stringify(counts)}): ${fn}`)
    }
    await sleep(25)
  }
}

function webProcessPeak(programPid) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      if (Number(fields[1]) !== programPid || !stat.includes('WebKitWebProces')) continue
      const status = readFileSync(`/proc/${entry}/status`, 'utf8')
      return Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024
    } catch {
      // gone meanwhile
    }
  }
  return NaN
}

/** Pixel sizes of the PNG pictures in a DOCX file, in document order of their part names. */
function pictureSizes(file, dir) {
  execFileSync('unzip', ['-o', '-q', file, 'word/media/*', '-d', dir])
  const media = join(dir, 'word/media')
  return readdirSync(media)
    .sort((a, b) => Number(/\d+/.exec(a)[0]) - Number(/\d+/.exec(b)[0]))
    .map((name) => readFileSync(join(media, name)))
    .map((png) => [png.readUInt32BE(16), png.readUInt32BE(20)])
}

const profile = makeProfile({ lang: 'zh_CN.UTF-8' })
const docs = join(profile.root, 'docs')
mkdirSync(docs)
const path = join(docs, 'heavy.md')
writeFileSync(path, documentText())
const session = await Session.start(profile)
try {
  await editorShown(session)
  await session.answerDialogs([{ kind: 'open', value: path }])
  const openedAt = Date.now()
  await session.click('.file-buttons .btn:nth-child(2)')
  await waitFor(session, `function () {
    const p = document.querySelector('.preview-container')
    return !!p && p.querySelectorAll('.mermaid svg').length === ${FLOWCHARTS} && p.querySelectorAll('.chart-container canvas').length === ${CHARTS}
  }`)
  const drawMs = Date.now() - openedAt
  console.log(`drawn in ${drawMs} ms`)
  await sleep(1000)

  const expected = await session.execute(() =>
    [...document.querySelectorAll('.preview-container :is(.mermaid, .chart-container)')].map((element) => {
      const canvas = element.querySelector('canvas')
      if (canvas) return [canvas.width, canvas.height]
      const box = element.querySelector('svg').getBoundingClientRect()
      return [Math.round(Math.max(box.width, 50) * 2), Math.round(Math.max(box.height, 50) * 2)]
    }),
  )

  const file = join(docs, 'heavy.docx')
  await session.answerDialogs([{ kind: 'save', value: file }])
  const exportAt = Date.now()
  await session.click('.toolbar-menu[data-menu="export"] > .btn')
  await session.click('.toolbar-menu[data-menu="export"] .dropdown .dropdown-item:nth-child(1)')
  await waitFor(session, () => document.querySelector('.export-progress-percent')?.textContent === '100%')
  const exportMs = Date.now() - exportAt
  const logs = await session.execute(() => [...document.querySelectorAll('.export-log-item')].map((item) => item.textContent))

  const sizes = pictureSizes(file, join(docs, 'unpacked'))
  const fallbacks = sizes.filter((size, i) => !expected[i] || size[0] !== expected[i][0] || size[1] !== expected[i][1]).length
  console.log(`diagrams and charts drawn by the preview: ${drawMs} ms`)
  console.log(`DOCX export, save answered at once:      ${exportMs} ms`)
  console.log(`ratio export / drawing: ${(exportMs / drawMs).toFixed(2)}× (goal: at most 1×)`)
  console.log(`pictures: ${sizes.length} of ${expected.length}; not from their SVG or canvas: ${fallbacks}`)
  console.log(`failed captures in the log: ${logs.filter((line) => line.includes('渲染失败')).length}`)
  console.log(`web process peak memory (VmHWM): ${webProcessPeak(session.pid).toFixed(0)} MB`)
} finally {
  await session.close()
  profile.dispose()
}
