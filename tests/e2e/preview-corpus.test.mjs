// The preview on a corpus of real documents nobody here wrote: the Markdown files that ship with
// the page's own npm dependencies, rendered one after another in the real program (one session).
// No error box, no console error, and the words, links, images, code blocks and table cells of
// each file match a plain markdown-it rendering with the same options (raw HTML and formulas
// aside). TOLVANE_CORPUS_LIMIT=n renders an evenly spaced sample of n files (150 by default,
// 0 for all of them) and the run says which; TOLVANE_CORPUS_MATCH=regex keeps the files it matches.
// A second round exports files through the toolbar to HTML (opened in Chromium) and DOCX (read
// by python-docx): every word of the preview is in both, no two words run together, and the page
// never scrolls sideways. It takes a sample of 8 files by default, or as many as the variable says.
// Web addresses go to a local server that refuses them, so nothing leaves the machine.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'
import { execFileSync } from 'node:child_process'
import { createServer } from 'node:http'
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs'
import { join, relative } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { editorShown, setEditorText } from './lib/editor.mjs'
import { exportDocxThroughToolbar, exportThroughToolbar, overlayGone, pageDrawn } from './lib/export-html.mjs'
import { startChromium } from './lib/chromium.mjs'

const PAGE = join(import.meta.dirname, '../../page')
const pageRequire = createRequire(join(PAGE, 'package.json'))
const MarkdownIt = pageRequire('markdown-it')
const taskLists = pageRequire('markdown-it-task-lists')
const footnote = pageRequire('markdown-it-footnote')
const container = pageRequire('markdown-it-container')
const { Window } = await import(join(PAGE, 'node_modules/happy-dom/lib/index.js'))

/** Every Markdown file under the page's node_modules, in a stable order. */
function corpusFiles(dir = join(PAGE, 'node_modules'), found = []) {
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name)
    const info = statSync(path, { throwIfNoEntry: false })
    if (!info) continue
    if (info.isDirectory()) corpusFiles(path, found)
    else if (info.isFile() && /\.md$/i.test(name)) found.push(path)
  }
  return found
}

// All files take about eight minutes on this machine; by default an evenly spaced sample of 150.
function sample(files, byDefault = 150) {
  const limit = Number(process.env.TOLVANE_CORPUS_LIMIT ?? byDefault)
  if (!limit || limit >= files.length) return files
  return Array.from({ length: limit }, (_, i) => files[Math.floor((i * files.length) / limit)])
}

/** The corpus files that TOLVANE_CORPUS_MATCH keeps. */
function matchingFiles() {
  const only = process.env.TOLVANE_CORPUS_MATCH ? new RegExp(process.env.TOLVANE_CORPUS_MATCH) : null
  return corpusFiles().filter((file) => !only || only.test(file))
}

// The plain renderer: the preview's options and the plugins that add no syntax of their own
// that could remove words; no attributes plugin, no rules of the program's own.
const plain = new MarkdownIt({ html: false, linkify: true, typographer: true })
  .use(taskLists, { enabled: true, label: true })
  .use(footnote)
  .use(container, 'spoiler', { render: (tokens, idx) => (tokens[idx].nesting === 1 ? '<details class="spoiler">\n' : '</details>\n') })


/**
 * In a page or in the test's own document: what a reader gets from a rendered document. The
 * preview's own additions (code headers, table buttons, drawings) are left out, formulas too.
 */
function features(root, isPreview) {
  const copy = root.cloneNode(true)
  const drop = (css) => copy.querySelectorAll(css).forEach((element) => element.remove())
  const drawings = isPreview ? copy.querySelectorAll('.mermaid, .chart-container').length : 0
  const formulaBlocks = isPreview ? copy.querySelectorAll('.code-block-wrapper > div:not(.code-header)').length : 0
  if (isPreview) drop('.code-header, .table-export-container, .mermaid, .chart-container, .katex')
  const codes = [...copy.querySelectorAll('pre code')].map((code) => code.textContent)
  const codeBlocks = codes.length + drawings + formulaBlocks
  drop('pre')
  // Formulas are the formula step's; a kept attribute list becomes attributes in the preview.
  const keptAttributes = /\{\s*(?:(?:\.[A-Za-z_-][\w-]*|#[^\s#.{}"'=]+|(?:title|style|target|rel|width|height|data-[\w-]+)=(?:"[^"]*"|'[^']*'|[^\s"'=}]+))\s*)+\}/g
  const text = (element) => {
    const shown = (element.textContent ?? '').replace(/\\\(.*?\\\)/g, ' ')
    return isPreview ? shown : shown.replace(keptAttributes, ' ')
  }
  return {
    words: text(copy).split(/\s+/).filter(Boolean),
    links: [...copy.querySelectorAll('a')].map((a) => a.getAttribute('href') ?? ''),
    images: [...copy.querySelectorAll('img')].map((img) => img.getAttribute('alt') ?? ''),
    codeBlocks,
    codes,
    cells: [...copy.querySelectorAll('th, td')].map((cell) => text(cell).trim().split(/\s+/).join(' ')),
  }
}

function reference(markdown) {
  const window = new Window()
  const root = window.document.createElement('div')
  root.innerHTML = plain.render(markdown)
  // A mermaid, chart or math block is drawn by the preview: it counts as a code block only.
  const result = features(root, false)
  window.close()
  return result
}

/** What one list has that the other lacks, as "word ×n" texts, at most `max` of them. */
function difference(expected, actual, max = 8) {
  const counts = new Map()
  for (const item of expected) counts.set(item, (counts.get(item) ?? 0) + 1)
  for (const item of actual) counts.set(item, (counts.get(item) ?? 0) - 1)
  const missing = [...counts].filter(([, n]) => n > 0).map(([item, n]) => `${JSON.stringify(item)}×${n}`)
  const extra = [...counts].filter(([, n]) => n < 0).map(([item, n]) => `${JSON.stringify(item)}×${-n}`)
  return { missing: missing.slice(0, max), extra: extra.slice(0, max), count: missing.length + extra.length }
}

/** In the page: the preview shows the document that begins with `marker` and has drawn it all. */
function shows(marker) {
  const preview = document.querySelector('.preview-container')
  if (!preview || preview.hasAttribute('aria-busy')) return false
  const first = preview.querySelector('h1')
  if (!first || first.textContent.trim() !== marker) return false
  if (preview.querySelector(':is(pre, .code-block-wrapper) code:is(.language-mermaid, .language-chart)')) return false
  return [...preview.querySelectorAll('div.mermaid')].every((d) => d.querySelector(':scope > svg, :scope > div')) &&
    [...preview.querySelectorAll('div.chart-container')].every((c) => c.children.length > 0)
}

const DOCX_TEXT = join(import.meta.dirname, 'lib/docx_text.py')

/** A proxy on 127.0.0.1 that refuses every web address at once. */
function startRefusingProxy() {
  const server = createServer((request, response) => response.writeHead(404).end())
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)))
}

// A word as the round compares it: without the punctuation around it.
const bare = (word) => word.replace(/^[\p{P}\p{S}]+|[\p{P}\p{S}]+$/gu, '')
const bareWords = (words) => words.map(bare).filter(Boolean)

/**
 * Words of the preview missing from an export, and export words that are two preview words run
 * together (a word of the preview's code blocks, which the export writes as well, is none).
 */
function exportFaults({ words: shownWords, codes }, exported) {
  const missing = difference(bareWords(shownWords), bareWords(exported)).missing
  const known = new Set(bareWords([...shownWords, ...codes.join(' ').split(/\s+/)]))
  const pairs = new Set()
  const words = bareWords(shownWords)
  for (let i = 1; i < words.length; i++) pairs.add(words[i - 1] + words[i])
  const runTogether = [...new Set(bareWords(exported).filter((word) => !known.has(word) && pairs.has(word)))]
  return { missing, runTogether: runTogether.slice(0, 8) }
}

/** The words of a DOCX file as python-docx reads them: every paragraph, in tables and links too. */
function docxWords(path) {
  const paragraphs = JSON.parse(execFileSync('/usr/bin/python3', [DOCX_TEXT, path], { encoding: 'utf8', maxBuffer: 256 << 20 }))
  return paragraphs.join(' ').split(/\s+/).filter(Boolean)
}

/** An exported page in Chromium: its words as the preview's are read, and the widths it scrolls sideways at. */
async function readPage(browser, file) {
  const page = await browser.open(file)
  try {
    await page.page.waitForFunction(pageDrawn, null, { timeout: 60000 })
    const words = await page.page.evaluate(`(() => {
      const container = document.querySelector('.container').cloneNode(true)
      container.querySelector('.toc')?.remove()
      return (${features})(container, true).words
    })()`)
    const sideways = []
    for (const width of [800, 1100]) {
      await page.page.setViewportSize({ width, height: 800 })
      const [window, content] = await page.page.evaluate(() => [innerWidth, document.documentElement.scrollWidth])
      if (content > window) sideways.push(`${content} px in ${window} px`)
    }
    return { words, sideways }
  } finally {
    await page.close()
  }
}

describe('the preview on a corpus of real documents', () => {
  let profile
  let session
  let proxy
  before(async () => {
    proxy = await startRefusingProxy()
    profile = makeProfile()
    profile.env.TOLVANE_PROXY = `http://127.0.0.1:${proxy.address().port}`
    session = await Session.start(profile)
    await editorShown(session)
    await session.execute(() => {
      window.__corpusErrors = []
      const keep = (text) => window.__corpusErrors.push(String(text).slice(0, 300))
      const original = console.error
      console.error = (...args) => {
        keep(args.map(String).join(' '))
        original.apply(console, args)
      }
      window.addEventListener('error', (event) => keep(event.message))
      window.addEventListener('unhandledrejection', (event) => keep(event.reason?.message ?? event.reason))
    })
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
    proxy?.close()
  })

  test('renders every file with its words, links, images, code blocks and cells and no error', async () => {
    const all = matchingFiles()
    const files = sample(all)
    const totals = { files: 0, words: 0, links: 0, images: 0, codeBlocks: 0, cells: 0, errorBoxes: 0, consoleErrors: 0 }
    const faults = []
    const started = Date.now()
    for (const [n, file] of files.entries()) {
      const marker = `CORPUS-DOCUMENT-${n}`
      const markdown = `# ${marker}\n\n${readFileSync(file, 'utf8')}`
      await setEditorText(session, markdown, 0)
      await session.waitFor(shows, { args: [marker], timeout: 60000 })
      const shown = await session.execute(`function () { return (${features})(document.querySelector('.preview-container'), true) }`)
      const boxes = await session.execute(() =>
        [...document.querySelectorAll('.preview-container div')]
          .filter((d) => /^(red|rgb\(211, 47, 47\))$/.test(d.style.color))
          .map((d) => d.textContent.slice(0, 120)),
      )
      const errors = await session.execute(() => window.__corpusErrors.splice(0))
      const expected = reference(markdown)
      const name = relative(join(PAGE, 'node_modules'), file)
      const compare = {
        words: difference(expected.words, shown.words),
        links: difference(expected.links, shown.links),
        images: difference(expected.images, shown.images),
        // Code the preview shows that the plain rendering lacks; blocks it draws instead count below.
        codes: (({ extra }) => ({ missing: [], extra, count: extra.length }))(difference(expected.codes, shown.codes)),
        cells: difference(expected.cells, shown.cells),
      }
      const codeCountOk = shown.codeBlocks === expected.codeBlocks
      const wrong = Object.entries(compare).filter(([, d]) => d.count > 0)
      if (wrong.length || !codeCountOk || boxes.length || errors.length) {
        faults.push({ name, differences: Object.fromEntries(wrong), codeBlocks: codeCountOk ? undefined : [shown.codeBlocks, expected.codeBlocks], boxes, errors })
      }
      totals.files++
      totals.words += shown.words.length
      totals.links += shown.links.length
      totals.images += shown.images.length
      totals.codeBlocks += shown.codeBlocks
      totals.cells += shown.cells.length
      totals.errorBoxes += boxes.length
      totals.consoleErrors += errors.length
    }
    const seconds = ((Date.now() - started) / 1000).toFixed(0)
    const scope = files.length === all.length ? `all ${all.length} files` : `a sample of ${files.length} of ${all.length} files`
    console.log(`corpus: ${scope} in ${seconds} s: ${JSON.stringify(totals)}; files that differ: ${faults.length}`)
    for (const fault of faults.slice(0, 40)) console.log(JSON.stringify(fault))
    assert.equal(totals.errorBoxes, 0, 'no error box')
    assert.equal(totals.consoleErrors, 0, 'no console error')
    assert.deepEqual(faults, [])
  })

  test('exports every file to HTML and DOCX with every word of the preview and no page that scrolls sideways', async () => {
    const all = matchingFiles()
    const files = sample(all, 8)
    const out = join(profile.root, 'exports')
    mkdirSync(out, { recursive: true })
    const browser = await startChromium()
    const faults = []
    const started = Date.now()
    try {
      for (const [n, file] of files.entries()) {
        const marker = `CORPUS-EXPORT-${n}`
        await setEditorText(session, `# ${marker}\n\n${readFileSync(file, 'utf8')}`, 0)
        await session.waitFor(shows, { args: [marker], timeout: 60000 })
        const shown = await session.execute(`function () { return (${features})(document.querySelector('.preview-container'), true) }`)
        const name = relative(join(PAGE, 'node_modules'), file)

        // The page is read in Chromium while the program writes the DOCX file.
        await overlayGone(session)
        const html = join(out, `${n}.html`)
        await exportThroughToolbar(session, html)
        assert.ok(existsSync(html), `${name}: the page is written`)
        const reading = readPage(browser, html)
        const docx = join(out, `${n}.docx`)
        await exportDocxThroughToolbar(session, docx, { overlay: false })
        const fromDocx = docxWords(docx)
        const { words: fromPage, sideways } = await reading

        const inPage = exportFaults(shown, fromPage)
        const inDocx = exportFaults(shown, fromDocx)
        if (inPage.missing.length || inPage.runTogether.length || inDocx.missing.length || inDocx.runTogether.length || sideways.length) {
          faults.push({ name, html: inPage, docx: inDocx, sideways })
        }
      }
    } finally {
      await browser.close()
    }
    const seconds = ((Date.now() - started) / 1000).toFixed(0)
    const scope = files.length === all.length ? `all ${all.length} files` : `a sample of ${files.length} of ${all.length} files`
    console.log(`corpus exports: ${scope} in ${seconds} s; files that differ: ${faults.length}`)
    for (const fault of faults.slice(0, 40)) console.log(JSON.stringify(fault))
    assert.deepEqual(faults, [])
  })
})
