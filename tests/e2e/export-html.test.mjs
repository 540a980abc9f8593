// Export → HTML on the real program: a document exported through the toolbar and the save
// dialog, then the written file opened in headless Chromium with every request that leaves the
// page refused: it stands alone, draws its diagrams and charts, shows formulas in KaTeX's fonts,
// folds its outline and copies code.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { chooseMenuItem, editorShown } from './lib/editor.mjs'
import { openDocument, previewDrawn } from './lib/preview.mjs'
import { EXPORT_HTML, dialogsUntil, exportThroughToolbar, pageDrawn } from './lib/export-html.mjs'
import { openStandalonePage } from './lib/chromium.mjs'

const FIXTURES = join(import.meta.dirname, 'fixtures/export-html')
const SCREENSHOTS = process.env.TOLVANE_E2E_SCREENSHOTS ?? join(tmpdir(), 'tolvane-export-html-screenshots')

/** In the exported page: what it shows, read as the tests need it. */
function pageContents() {
  const inked = (canvas) => {
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height)
    let coloured = 0
    for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 0 && (data[i] < 200 || data[i + 1] < 200 || data[i + 2] < 200)) coloured++
    return coloured
  }
  const loadedFonts = [...document.fonts].filter((font) => font.status === 'loaded').map((font) => font.family.replace(/"/g, ''))
  return {
    title: document.title,
    toc: [...document.querySelectorAll('.toc li')].map((li) => `${li.className} ${li.textContent}`),
    diagrams: [...document.querySelectorAll('.mermaid')].map((d) => d.querySelector('svg')?.getAttribute('aria-roledescription') ?? d.textContent),
    charts: [...document.querySelectorAll('.chart-container')].map((c) => {
      const canvas = c.querySelector('canvas')
      return { width: Math.round(c.getBoundingClientRect().width), height: c.offsetHeight, inked: canvas ? inked(canvas) > 500 : false }
    }),
    chartBlocksLeft: document.querySelectorAll('code.language-chart, code.language-mermaid').length,
    mathBlocks: [...document.querySelectorAll('.katex-display')].length,
    inlineFormulas: [...document.querySelectorAll('p > .katex, p > span > .katex')].length,
    formulaInCode: document.querySelector('p code')?.textContent,
    codeHeaders: [...document.querySelectorAll('.code-block-wrapper > .code-header')].map((h) => [h.querySelector('.code-lang')?.textContent ?? null, h.querySelector('.code-copy-btn').textContent]),
    tableButtons: document.querySelectorAll('.table-export-container, .export-excel-btn').length,
    katexFonts: [...new Set(loadedFonts.filter((family) => family.startsWith('KaTeX_')))].sort(),
    mainFontMeasured: document.fonts.check('16px KaTeX_Main'),
  }
}

describe('HTML export', () => {
  let profile
  let session
  let docs
  before(async () => {
    profile = makeProfile({ lang: 'zh_CN.UTF-8' })
    docs = join(profile.root, 'docs')
    mkdirSync(docs)
    mkdirSync(SCREENSHOTS, { recursive: true })
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  test('the exported page stands alone: outline, code, diagrams, charts and formulas with no request', async () => {
    await openDocument(session, join(FIXTURES, 'standalone.md'))
    await previewDrawn(session, 'Standalone page')
    const written = join(docs, 'chosen page.html')
    const dialogs = await exportThroughToolbar(session, written)
    assert.deepEqual(dialogs.map((d) => d.kind), ['save', 'message'])
    assert.deepEqual(dialogs[0].args.options, { defaultPath: 'standalone.html', filters: [{ name: 'HTML', extensions: ['html'] }] })
    assert.equal(dialogs[1].args.message, 'HTML 导出成功！')

    const html = readFileSync(written, 'utf8')
    assert.equal(html.match(/<script>/g).length, 5, 'the five scripts, each ended where it should')
    assert.doesNotMatch(html, /url\(fonts\//, 'no font refers to a folder beside the page')

    const shown = await openStandalonePage(written)
    try {
      const { page } = shown
      await page.waitForFunction(pageDrawn, null, { timeout: 30000 })
      await page.evaluate(() => document.fonts.ready)
      const contents = await page.evaluate(pageContents)
      await page.screenshot({ path: join(SCREENSHOTS, 'standalone.png'), fullPage: true })
      assert.deepEqual(shown.refused, [], 'no request left the page')
      assert.deepEqual(shown.errors, [], 'no page error')
      assert.equal(contents.title, 'standalone')
      assert.deepEqual(contents.toc, [
        'toc-level-1 Standalone page',
        'toc-level-2 Code & <Chips>',
        'toc-level-3 Diagrams',
        'toc-level-3 Chart',
        'toc-level-2 Formulas',
      ])
      assert.deepEqual(contents.diagrams, ['flowchart-v2', 'sequence'])
      assert.equal(contents.charts.length, 1)
      assert.equal(contents.charts[0].height, 400)
      assert.ok(contents.charts[0].width > 600, `the chart spans the text column: ${contents.charts[0].width}`)
      assert.ok(contents.charts[0].inked, 'the chart is drawn')
      assert.equal(contents.chartBlocksLeft, 0)
      assert.equal(contents.mathBlocks, 0, 'the formula block was typeset by the preview')
      assert.equal(contents.inlineFormulas, 1)
      assert.equal(contents.formulaInCode, 'inline code \\(x^2\\)', 'a formula inside code stays as written')
      assert.deepEqual(contents.codeHeaders, [['js', '📋 复制'], [null, '📋 复制'], ['math', '📋 复制']])
      assert.equal(contents.tableButtons, 0)
      assert.ok(contents.katexFonts.includes('KaTeX_Main'), `KaTeX's fonts are loaded: ${contents.katexFonts}`)
      assert.ok(contents.mainFontMeasured)

      // The chart follows the window's size.
      const canvasWidth = () => document.querySelector('.chart-container canvas').getBoundingClientRect().width
      const wide = await page.evaluate(canvasWidth)
      await page.setViewportSize({ width: 600, height: 900 })
      await page.waitForFunction(`(${canvasWidth})() < ${wide - 100}`)

      // The outline folds and unfolds.
      await page.click('.toc-header')
      await page.waitForFunction(() => document.querySelector('.toc ul').getBoundingClientRect().height === 0)
      assert.equal(await page.evaluate(() => document.querySelector('.toc-toggle').classList.contains('collapsed')), true)
      await page.click('.toc-header')
      await page.waitForFunction(() => document.querySelector('.toc ul').getBoundingClientRect().height > 50)

      // A copy button copies its block, the preview's and the page's own alike.
      const buttons = page.locator('.code-copy-btn')
      await buttons.nth(0).click()
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'const answer = 6 * 7 // "</script>"\n')
      assert.equal(await buttons.nth(0).textContent(), '✅ 已复制')
      await buttons.nth(1).click()
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'indented block\n')
      await page.waitForFunction(() => document.querySelector('.code-copy-btn').textContent === '📋 复制', null, { timeout: 5000 })
      assert.deepEqual(shown.errors, [])
      assert.deepEqual(shown.refused, [])
    } finally {
      await shown.close()
    }
  })

  test('a cancelled save dialog writes nothing and shows nothing', async () => {
    await openDocument(session, join(FIXTURES, 'standalone.md'))
    await previewDrawn(session, 'Standalone page')
    const before = readdirSync(docs)
    await session.automationLog()
    await session.answerDialogs([{ kind: 'save', value: null }])
    await chooseMenuItem(session, 'export', EXPORT_HTML)
    assert.deepEqual((await dialogsUntil(session, 'save')).map((d) => d.kind), ['save'])
    await new Promise((r) => setTimeout(r, 500))
    assert.deepEqual((await session.automationLog()).dialogs, [])
    assert.deepEqual(readdirSync(docs), before)
  })

  test('from the dark theme the page is light, its diagrams keep their dark drawing and pictures are written in', async () => {
    await openDocument(session, join(FIXTURES, 'dark-with-picture.md'))
    await previewDrawn(session, 'Dark theme export')
    await session.click('[data-action="theme"]')
    await session.waitFor(() => document.documentElement.dataset.theme === 'dark')
    await session.waitFor(() => !!document.querySelector('.preview-container.preview-dark'))
    // The diagram is drawn again in the dark theme: its drawing has a new id.
    const lightId = await session.execute(() => document.querySelector('.preview-container .mermaid > svg')?.id ?? '')
    await session.waitFor((old) => {
      const svg = document.querySelector('.preview-container .mermaid > svg')
      return !!svg && svg.id !== old
    }, { args: [lightId], timeout: 30000 })
    await previewDrawn(session, 'Dark theme export')
    const written = join(docs, 'dark.html')
    const dialogs = await exportThroughToolbar(session, written)
    assert.equal(dialogs.at(-1).args.message, 'HTML 导出成功！')
    await session.click('[data-action="theme"]')

    const shown = await openStandalonePage(written, { width: 800, height: 700 })
    try {
      const { page } = shown
      await page.waitForFunction(pageDrawn, null, { timeout: 30000 })
      await page.waitForFunction(() => document.querySelector('img').complete)
      const look = await page.evaluate(() => {
        const luminance = (colour) => {
          const [r, g, b] = colour.match(/[\d.]+/g).map(Number)
          return (0.299 * r + 0.587 * g + 0.114 * b) / 255
        }
        const image = document.querySelector('img')
        const node = document.querySelector('.mermaid svg .node rect, .mermaid svg .node polygon')
        return {
          page: luminance(getComputedStyle(document.querySelector('.container')).backgroundColor),
          node: luminance(getComputedStyle(node).fill),
          picture: [image.getAttribute('src').slice(0, 22), image.naturalWidth > 0],
        }
      })
      await page.screenshot({ path: join(SCREENSHOTS, 'dark-with-picture.png'), fullPage: true })
      assert.deepEqual(shown.refused, [])
      assert.deepEqual(shown.errors, [])
      assert.ok(look.page > 0.9, `the page is light: ${look.page}`)
      assert.ok(look.node < 0.5, `the diagram keeps its dark drawing: ${look.node}`)
      assert.deepEqual(look.picture, ['data:image/png;base64,', true])
    } finally {
      await shown.close()
    }
  })

  test('with no document open the export says the preview is not ready', async () => {
    while (await session.execute(() => document.querySelectorAll('.tab').length > 0)) {
      await session.execute(() => document.querySelector('.tab.active .tab-close, .tab .tab-close')?.click())
      await session.execute(() => new Promise((r) => setTimeout(r, 100)))
      const { dialogs } = await session.automationLog()
      if (dialogs.length) throw new Error(`unexpected dialog ${JSON.stringify(dialogs)}`)
    }
    await session.automationLog()
    await chooseMenuItem(session, 'export', EXPORT_HTML)
    const dialogs = await dialogsUntil(session, 'message')
    assert.deepEqual(dialogs.map((d) => [d.kind, d.args.message]), [['message', '预览区域未就绪，请稍后再试']])
    assert.ok(!existsSync(join(docs, 'document.html')))
  })
})
