// A look at the preview in WebKitGTK (MiniBrowser under WebKitWebDriver) with the program's own
// page: every construct drawn in both themes (screenshots to look at), a broken diagram among
// good ones, and the hostile documents with a canary global and a recording bridge. Not a test
// of the real program: its end-to-end suite does that; this catches engine-specific surprises.
//
// Usage, under Xvfb: xvfb-run -a -s "-screen 0 1280x800x24" node bench/preview/check.mjs [--out dir]
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'
import { parseArgs } from 'node:util'
import { Session, serve, startDriver } from '../editor/webdriver.mjs'

const here = import.meta.dirname
const pageRoot = resolve(here, '../../page')
const fixtures = join(pageRoot, 'tests/fixtures')
const { values: options } = parseArgs({ options: { out: { type: 'string', default: join(tmpdir(), 'preview-check') } } })
mkdirSync(options.out, { recursive: true })

const { build } = await import(pathToFileURL(join(pageRoot, 'node_modules/vite/dist/node/index.js')).href)

const FIND_VIEW = `const content = document.querySelector('.cm-content')
  const tile = content && (content.cmTile || content.cmView)
  const view = tile && (tile.root ? tile.root.view : tile.view)`

async function waitFor(session, condition, what) {
  const ok = await session.run(`for (let i = 0; i < 400; i++) { if (${condition}) return true; await new Promise(r => setTimeout(r, 50)) } return false`)
  if (ok !== true) throw new Error(`timed out waiting for ${what}`)
}

/** Puts a document into the editor and waits for the preview's pass and drawings. */
async function show(session, text, settled = `true`) {
  const placed = await session.run(`${FIND_VIEW}
    if (!view) return 'no editor'
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: arguments[0] } })
    return true`, text)
  if (placed !== true) throw new Error(String(placed))
  await session.run('await new Promise(r => setTimeout(r, 800)); return true')
  await waitFor(session, settled, 'the preview to settle')
}

async function open(session, url, theme) {
  await session.cmd('POST', '/timeouts', { script: 120000 })
  await session.go(`${url}/`)
  await session.run(`localStorage.setItem('scrivla-theme', arguments[0]); return true`, theme)
  await session.go(`${url}/`)
  await waitFor(session, `document.querySelector('.cm-content') && document.querySelector('.preview-container')`, 'the workbench')
}

const everything = [
  readFileSync(join(fixtures, 'every-construct.md'), 'utf8'),
  readFileSync(join(fixtures, 'box-art/layered.md'), 'utf8'),
  readFileSync(join(fixtures, 'box-art/tree.md'), 'utf8'),
  '```mermaid\nsequenceDiagram\n  Alice->>Bob: Hello\n  Bob-->>Alice: Hi\n```\n',
  '```mermaid\ngraph TD\n  A -->\n```\n',
  '```mermaid\npie title Pets\n  "Dogs" : 3\n  "Cats" : 2\n```\n',
  '```chart\n{"series": [{"type": "pie", "data": [{"name": "a", "value": 1}, {"name": "b", "value": 2}]}]}\n```\n',
].join('\n\n')

const report = {}
const driver = await startDriver()
let server = null
try {
  const outDir = mkdtempSync(join(tmpdir(), 'check-page-'))
  await build({ root: pageRoot, logLevel: 'warn', build: { outDir, emptyOutDir: true } })
  server = await serve({ '/': outDir })

  for (const theme of ['light', 'dark']) {
    const session = await Session.start(driver.base)
    try {
      await open(session, server.url, theme)
      await show(session, everything, `document.querySelectorAll('.mermaid svg').length >= 5 && document.querySelectorAll('.chart-container canvas').length >= 2`)
      report[theme] = await session.run(`const root = document.querySelector('.preview-container')
        return {
          diagrams: [...root.querySelectorAll('.mermaid')].map(d => d.querySelector('svg') ? 'drawn' : d.textContent.slice(0, 40)),
          svgText: root.querySelectorAll('.mermaid svg text').length,
          foreignObjects: root.querySelectorAll('.mermaid svg foreignObject').length,
          charts: root.querySelectorAll('.chart-container canvas').length,
          formulas: root.querySelectorAll('.katex').length,
          highlighted: root.querySelectorAll('.hljs-keyword').length,
          tables: root.querySelectorAll('table + .table-export-container').length,
          dark: root.classList.contains('preview-dark'),
        }`)
      for (const part of [0, 1, 2, 3, 4]) {
        await session.run(`const root = document.querySelector('.preview-container')
          root.scrollTop = (root.scrollHeight - root.clientHeight) * arguments[0] / 4
          await new Promise(r => setTimeout(r, 300)); return true`, part)
        writeFileSync(join(options.out, `preview-${theme}-${part}.png`), await session.screenshot())
      }
    } finally {
      await session.end().catch(() => {})
    }
  }

  const session = await Session.start(driver.base)
  try {
    await open(session, server.url, 'light')
    await session.run(`window.__bridgeCalls = []
      window.__TOLVANE_IPC__ = {
        invoke: (cmd, args) => { window.__bridgeCalls.push(cmd === 'plugin:opener|open_url' ? args.url : cmd); return Promise.resolve(null) },
        invokeBytes: (cmd) => { window.__bridgeCalls.push(cmd); return Promise.resolve(new ArrayBuffer(0)) },
        listen: () => () => {},
      }
      window.__startUrl = location.href
      return true`)
    report.hostile = {}
    for (const name of readdirSync(join(fixtures, 'hostile'))) {
      const text = readFileSync(join(fixtures, 'hostile', name), 'utf8')
      await show(session, text)
      report.hostile[name] = await session.run(`
        const root = document.querySelector('.preview-container')
        // dispatched rather than click(): links inside drawings are SVG elements
        const click = (el) => el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }))
        if (root) root.querySelectorAll('a, button:not(.export-excel-btn), summary, input').forEach(click)
        const frame = document.querySelector('iframe.preview-iframe')
        if (frame && frame.contentDocument) frame.contentDocument.querySelectorAll('a, button').forEach(click)
        await new Promise(r => setTimeout(r, 1500))
        return {
          canary: window.__tolvaneCanary ?? null,
          navigated: location.href !== window.__startUrl,
          bridge: window.__bridgeCalls.splice(0),
          sandbox: frame ? frame.getAttribute('sandbox') : null,
        }`)
    }
  } finally {
    await session.end().catch(() => {})
  }
} finally {
  server?.close()
  driver.stop()
}
console.log(JSON.stringify(report, null, 2))
console.log(`screenshots in ${options.out}`)
