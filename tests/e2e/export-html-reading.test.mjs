// Exported pages read as the preview does, through the real program and Chromium: nothing moves
// the page sideways, Latin punctuation keeps Latin widths, the outline lists formulas by their
// TeX source and reaches every heading, and formulas keep their MathML with its TeX annotation.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { openDocument, previewDrawn } from './lib/preview.mjs'
import { exportThroughToolbar, pageDrawn, startExportRun } from './lib/export-html.mjs'

const FIXTURES = join(import.meta.dirname, 'fixtures/export-html')

describe('exported pages read as the preview', () => {
  let run
  before(async () => {
    run = await startExportRun()
  })
  after(() => run?.close())

  /** Opens the fixture, exports it and opens the page; `read` runs with the page shown. */
  async function exported(name, heading, read, { width = 1100 } = {}) {
    const { session, browser, docs } = run
    await openDocument(session, join(FIXTURES, name))
    if (name.endsWith('.html')) {
      await session.waitFor((h) => document.querySelector('.preview-iframe')?.contentDocument?.querySelector('h1')?.textContent === h, { args: [heading] })
    } else {
      await previewDrawn(session, heading)
    }
    const page = join(docs, `${name}.html`)
    const dialogs = await exportThroughToolbar(session, page)
    assert.equal(dialogs.at(-1).args.message, 'HTML 导出成功！')
    const shown = await browser.open(page, { width })
    try {
      await shown.page.waitForFunction(pageDrawn, null, { timeout: 30000 })
      await shown.page.evaluate(() => document.fonts.ready)
      const result = await read(shown.page)
      assert.deepEqual(shown.errors, [])
      assert.deepEqual(shown.refused, [])
      return result
    } finally {
      await shown.close()
    }
  }

  test('wide tables and long words stay within the page at 800 and 1,100 pixels', async () => {
    const widths = await exported('wide-blocks.md', 'Wide blocks', async (page) => {
      const seen = []
      for (const width of [800, 1100]) {
        await page.setViewportSize({ width, height: 800 })
        seen.push(await page.evaluate(() => [innerWidth, document.documentElement.scrollWidth]))
      }
      return seen
    })
    for (const [window, content] of widths) assert.ok(content <= window, `the page scrolls sideways: ${content} px in ${window} px`)
  })

  test('Latin quotes and apostrophes keep Latin widths; Chinese text keeps its own', async () => {
    const widths = await exported('latin-quotes.md', 'Quotes', (page) =>
      page.evaluate(() => {
        const widthOf = (paragraph, character) => {
          const text = paragraph.firstChild
          const range = document.createRange()
          const at = text.data.indexOf(character)
          range.setStart(text, at)
          range.setEnd(text, at + 1)
          return range.getBoundingClientRect().width / parseFloat(getComputedStyle(paragraph).fontSize)
        }
        const [latin, chinese] = document.querySelectorAll('.container > p')
        return { apostrophe: widthOf(latin, '’'), open: widthOf(latin, '‘'), han: widthOf(chinese, '中') }
      }),
    )
    assert.ok(widths.apostrophe < 0.5 && widths.open < 0.5, `Latin punctuation at Latin widths: ${JSON.stringify(widths)}`)
    assert.ok(widths.han > 0.9, `Chinese at full width: ${JSON.stringify(widths)}`)
  })

  test('a heading with a formula is listed by its TeX source, and formulas keep their MathML annotation', async () => {
    const read = await exported('formula-heading.md', 'Formulas in headings', (page) =>
      page.evaluate(() => ({
        toc: [...document.querySelectorAll('.toc li')].map((li) => li.textContent),
        formulas: document.querySelectorAll('.katex').length,
        annotated: [...document.querySelectorAll('.katex math semantics > annotation[encoding="application/x-tex"]')].map((a) => a.textContent),
      })),
    )
    assert.deepEqual(read.toc, ['Formulas in headings', 'Energy E=mc^2 title'])
    assert.equal(read.formulas, 2)
    assert.deepEqual(read.annotated, ['E=mc^2', 'a^2+b^2=c^2'])
  })

  test('every outline entry of a page without heading ids reaches its heading', async () => {
    const entries = await exported('headings-without-id.html', 'First heading', async (page) => {
      const found = []
      for (const link of await page.locator('.toc a').all()) {
        const href = await link.getAttribute('href')
        await link.click()
        found.push(await page.evaluate((h) => {
          const target = document.getElementById(decodeURIComponent(h.slice(1)))
          return [h !== '#', location.hash === h, target?.textContent ?? null, target ? Math.round(target.getBoundingClientRect().top) : null]
        }, href))
      }
      return found
    })
    assert.deepEqual(entries.map(([linked, moved, text]) => [linked, moved, text]), [
      [true, true, 'First heading'],
      [true, true, 'Second heading'],
      [true, true, 'Third heading'],
      [true, true, 'Fourth heading'],
      [true, true, 'Last heading'],
    ])
    // The last heading, far below, was scrolled to the top of the window.
    assert.ok(Math.abs(entries.at(-1)[3]) < 50, `the last heading is at the top: ${entries.at(-1)[3]}`)
  })
})
