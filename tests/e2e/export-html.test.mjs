// Export → HTML on the real program: a document exported through the toolbar and the save
// dialog, then the written file opened in headless Chromium with every request that leaves the
// page refused: it stands alone, draws its diagrams and charts, shows formulas in KaTeX's fonts,
// folds its outline and copies code. The preview's hostile documents exported the same way run
// no script of theirs and move nowhere.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { chooseMenuItem, editorShown } from './lib/editor.mjs'
import { PAGE_FIXTURES, openDocument, previewDrawn } from './lib/preview.mjs'
import { openStandalonePage } from './lib/chromium.mjs'

const FIXTURES = join(import.meta.dirname, 'fixtures/export-html')
const HOSTILE = join(PAGE_FIXTURES, 'hostile')
const SCREENSHOTS = process.env.TOLVANE_E2E_SCREENSHOTS ?? join(tmpdir(), 'tolvane-export-html-screenshots')
const EXPORT_HTML = '.dropdown-item:nth-child(2)'

/** The dialogs of the log up to and including the first of `kind`. */
async function dialogsUntil(session, kind, { timeout = 30000 } = {}) {
  const seen = []
  const end = Date.now() + timeout
  while (!seen.some((d) => d.kind === kind)) {
    if (Date.now() > end) throw new Error(`no ${kind} dialog: ${JSON.stringify(seen)}`)
    seen.push(...(await session.automationLog()).dialogs)
    await new Promise((r) => setTimeout(r, 100))
  }
  return seen
}

/** Exports the active document through the toolbar into `path`; gives the dialogs shown. */
async function exportThroughToolbar(session, path) {
  await session.automationLog()
  await session.answerDialogs([{ kind: 'save', value: path }])
  await chooseMenuItem(session, 'export', EXPORT_HTML)
  return dialogsUntil(session, 'message')
}

/** In the exported page: whether every diagram and chart has been drawn. */
function pageDrawn() {
  const diagrams = [...document.querySelectorAll('.mermaid')]
  const charts = [...document.querySelectorAll('.chart-container')]
  return diagrams.every((d) => d.querySelector('svg') || d.textContent.includes('渲染失败')) && charts.every((c) => c.querySelector('canvas'))
}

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

  const hostile = readdirSync(HOSTILE).filter((name) => /\.(md|html)$/.test(name)).sort()
  for (const name of hostile) {
    test(`${name}: the exported page runs no script of the document and moves nowhere`, async () => {
      await openDocument(session, join(HOSTILE, name))
      if (name.endsWith('.md')) {
        const heading = readFileSync(join(HOSTILE, name), 'utf8').split('\n')[0].replace(/^# /, '').split(' ').slice(0, 2).join(' ')
        await previewDrawn(session, heading)
      } else {
        await session.waitFor(() => !!document.querySelector('.preview-iframe')?.contentDocument?.querySelector('h1'))
      }
      const written = join(docs, `${basename(name)}.html`)
      const dialogs = await exportThroughToolbar(session, written)
      assert.equal(dialogs.at(-1).args.message, 'HTML 导出成功！')
      const html = readFileSync(written, 'utf8')

      const shown = await openStandalonePage(written)
      try {
        const { page } = shown
        await page.waitForFunction(pageDrawn, null, { timeout: 30000 })
        // Nothing but the page's own five scripts, and no handler but the copy buttons' one.
        const markup = await page.evaluate(() => ({
          scripts: document.scripts.length,
          handlers: [...document.querySelectorAll('*')].flatMap((e) => [...e.attributes].filter((a) => a.name.startsWith('on')).map((a) => `${e.tagName}.${a.name}=${a.value}`)),
          scriptAddresses: [...document.querySelectorAll('[href], [src], [action], [formaction]')].flatMap((e) => ['href', 'src', 'action', 'formaction', 'xlink:href'].map((n) => e.getAttribute(n) ?? '')).filter((v) => /^\s*(javascript|vbscript|data:text\/html)/i.test(v)),
          forms: document.querySelectorAll('form, iframe, object, embed, meta[http-equiv], base').length,
        }))
        assert.equal(markup.scripts, 5)
        assert.deepEqual(markup.handlers.filter((h) => h !== 'BUTTON.onclick=copyCode(this)'), [])
        assert.deepEqual(markup.scriptAddresses, [])
        assert.equal(markup.forms, 0)

        // Every link is a plain one: its click would leave the page as any link's does.
        const links = await page.evaluate(() => [...document.querySelectorAll('a[href]')].map((a) => a.getAttribute('href')))
        for (const href of links) assert.doesNotMatch(href, /^\s*(javascript|vbscript|data):/i)
        // Everything else that reacts to a click is clicked; charts are clicked all over.
        const clickable = page.locator('a[href^="#"], a:not([href]), button, summary, input, label, .mermaid svg g.node, .mermaid svg a, .chart-container')
        const count = await clickable.count()
        for (let i = 0; i < count; i++) {
          await clickable.nth(i).click({ timeout: 2000, force: true, noWaitAfter: true }).catch(() => {})
        }
        for (const chart of await page.locator('.chart-container').all()) {
          const box = await chart.boundingBox()
          for (let x = 0.1; x < 1; x += 0.2) for (let y = 0.05; y < 1; y += 0.15) await page.mouse.click(box.x + box.width * x, box.y + box.height * y)
        }
        await page.waitForTimeout(300)
        const state = await page.evaluate(() => ({ canary: window.__tolvaneCanary ?? null, polluted: ({}).polluted ?? null, address: location.href.replace(/#.*/, '') }))
        assert.deepEqual(state, { canary: null, polluted: null, address: shown.address })
        assert.deepEqual(shown.errors, [])
        assert.deepEqual(shown.popups.map((p) => p.url()).filter((u) => !/^https?:/.test(u)), [], 'no page opened but web pages')
        assert.ok(shown.addresses.every((a) => a.replace(/#.*/, '') === shown.address), `the page stayed: ${shown.addresses}`)
        assert.ok(!/<script[^>]*>[^<]*__tolvaneCanary/i.test(html.replace(/<script>[\s\S]*?<\/script>/g, '')), 'no script of the document in the file')
      } finally {
        await shown.close()
      }
    })
  }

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
