// Inserts every diagram, chart and formula template of the toolbar's menus into an empty
// document and reports the ones the preview draws as an error, in WebKitGTK.
// Usage (under Xvfb): node templates-render.mjs --page <built page directory> | --program <binary>
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { parseArgs } from 'node:util'
import { Session, serve, startDriver } from './webdriver.mjs'

const { values: options } = parseArgs({ options: { page: { type: 'string' }, program: { type: 'string' } } })
if (!options.page && !options.program) {
  console.error('usage: node templates-render.mjs --page <built page directory> | --program <binary>')
  process.exit(2)
}

const driver = await startDriver()
let server = null
let session
if (options.program) {
  process.env.XDG_DATA_HOME = mkdtempSync(join(tmpdir(), 'templates-data-'))
  session = await Session.start(driver.base, { binary: resolve(options.program), args: ['--automation'], browserName: 'TolvaneMD' })
} else {
  server = await serve({ '/': resolve(options.page) })
  session = await Session.start(driver.base)
  await session.go(`${server.url}/`)
}

// Runs in the page: the editor view, and whether the preview shows an error of any kind.
const PAGE_HELPERS = `
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  const editorView = () => { const c = document.querySelector('.cm-content'); const t = c && (c.cmTile || c.cmView); return t && (t.root ? t.root.view : t.view) }
  const errors = () => {
    const preview = document.querySelector('.preview-panel') || document.body
    const red = [...preview.querySelectorAll('div')].filter((d) => /^(red|rgb\\(211, 47, 47\\))$/.test(d.style.color))
    const mermaid = [...preview.querySelectorAll('svg')].filter((s) =>
      s.getAttribute('aria-roledescription') === 'error' || s.querySelector('.error-icon, .error-text'))
    const katex = [...preview.querySelectorAll('.katex-error')]
    return [...red, ...mermaid, ...katex].map((e) => e.textContent.trim().slice(0, 160))
  }
  const drawn = () => {
    const preview = document.querySelector('.preview-panel') || document.body
    return preview.querySelectorAll('.mermaid svg, .chart-container canvas, .chart-container svg, .katex').length
  }`

const results = []
try {
  await session.run(`for (let i = 0; i < 200 && !document.querySelector('.cm-content'); i++) await new Promise(r => setTimeout(r, 50))`)
  const menus = await session.run(`const menus = []
    for (const menu of ['mermaid', 'echarts', 'math']) {
      document.querySelector('[data-menu="' + menu + '"] > button').click()
      await new Promise((r) => setTimeout(r, 50))
      const types = [...document.querySelectorAll('[data-menu="' + menu + '"] [data-type]')].map((item) => item.dataset.type)
      document.body.click()
      menus.push({ menu, types })
    }
    return menus`)
  for (const { menu, types } of menus) {
    for (const type of types) {
      const outcome = await session.run(`${PAGE_HELPERS}
        const view = editorView()
        view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: '' } })
        await sleep(600)
        document.querySelector('[data-menu="${menu}"] > button').click()
        await sleep(50)
        document.querySelector('[data-menu="${menu}"] [data-type="${type}"]').click()
        for (let i = 0; i < 60 && drawn() === 0 && errors().length === 0; i++) await sleep(100)
        await sleep(300)
        return { drawn: drawn(), errors: errors() }`)
      results.push({ menu, type, ...outcome })
    }
  }
} finally {
  await session.end().catch(() => {})
  server?.close()
  driver.stop()
}

const failed = results.filter((r) => r.errors.length > 0 || r.drawn === 0)
for (const r of results) console.log(`${r.errors.length || !r.drawn ? 'FAIL' : 'ok  '} ${r.menu}/${r.type} drawn=${r.drawn} ${r.errors.join(' | ')}`)
console.log(`${results.length - failed.length} of ${results.length} templates render without an error`)
process.exit(failed.length ? 1 : 0)
