// The preview's hostile documents exported to HTML through the real program and opened in
// headless Chromium with every request that leaves the page refused: the page holds no script,
// handler, script address or form of the document, and clicking everything in it runs no script
// of the document and moves nowhere.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, readdirSync } from 'node:fs'
import { basename, join } from 'node:path'
import { PAGE_FIXTURES, openDocument, previewDrawn } from './lib/preview.mjs'
import { exportThroughToolbar, pageDrawn, startExportRun } from './lib/export-html.mjs'

const HOSTILE = join(PAGE_FIXTURES, 'hostile')

describe('hostile documents exported to HTML', () => {
  let run
  let session
  let docs
  let browser
  before(async () => {
    run = await startExportRun()
    ;({ session, docs, browser } = run)
  })
  after(() => run?.close())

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

      const shown = await browser.open(written)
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
          await clickable.nth(i).click({ timeout: 1000, force: true, noWaitAfter: true }).catch(() => {})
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

})
