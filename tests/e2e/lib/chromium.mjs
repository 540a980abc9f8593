// Exported pages opened in headless Chromium (Debian's package, driven by playwright-core) as a
// user would open the file, with every request that leaves the page refused and recorded.
import { mkdtempSync, rmSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { pathToFileURL } from 'node:url'

const { chromium } = createRequire(import.meta.url)(resolve(import.meta.dirname, '../../../page/node_modules/playwright-core'))

const FLAGS = [
  '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-quic',
]

/** One browser with a fresh profile, for the pages of a test file; `close` ends it. */
export async function startChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'tolvane-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
  })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'])
  // Nothing of the browser reaches a network: what a page opened asks for is refused too.
  const elsewhere = []
  await context.route('**/*', (route) => {
    elsewhere.push(route.request().url())
    return route.abort()
  })
  return {
    /** Requests refused that came from no page opened here (pop-ups, the browser itself). */
    elsewhere,
    /**
     * Opens the file in a page of its own and waits for its load. The result holds the page,
     * the requests refused, the page's errors, the pages it opened and every address it moved
     * to; `close` closes the page.
     */
    async open(file, { width = 1100, height = 900 } = {}) {
      const page = await context.newPage()
      await page.setViewportSize({ width, height })
      const address = pathToFileURL(file).href
      const refused = []
      const errors = []
      const popups = []
      const addresses = []
      await page.route('**/*', (route) => {
        if (route.request().url() === address) return route.continue()
        refused.push(route.request().url())
        return route.abort()
      })
      page.on('pageerror', (error) => errors.push(String(error)))
      page.on('framenavigated', (frame) => frame === page.mainFrame() && addresses.push(frame.url()))
      page.on('popup', (other) => popups.push(other))
      page.on('dialog', (dialog) => {
        errors.push(`dialog: ${dialog.message()}`)
        void dialog.dismiss()
      })
      await page.goto(address, { waitUntil: 'load' })
      return { page, address, refused, errors, popups, addresses, close: () => page.close() }
    },
    async close() {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

/** Opens one file in a browser of its own; `close` ends the browser. */
export async function openStandalonePage(file, options) {
  const browser = await startChromium()
  try {
    const shown = await browser.open(file, options)
    return { ...shown, close: () => browser.close() }
  } catch (error) {
    await browser.close()
    throw error
  }
}
