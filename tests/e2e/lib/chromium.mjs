// An exported page opened in headless Chromium (Debian's package, driven by playwright-core)
// as a user would open the file, with every request that leaves the page refused and recorded.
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

/**
 * Opens the file in a fresh profile and waits for its load. The result holds the page, the
 * requests refused, the page's errors, the pages opened besides it and every address the page
 * moved to; `close` ends the browser.
 */
export async function openStandalonePage(file, { width = 1100, height = 900 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'tolvane-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    viewport: { width, height },
  })
  await context.grantPermissions(['clipboard-read', 'clipboard-write'])
  const address = pathToFileURL(file).href
  const refused = []
  await context.route('**/*', (route) => {
    if (route.request().url() === address) return route.continue()
    refused.push(route.request().url())
    return route.abort()
  })
  const page = context.pages()[0] ?? (await context.newPage())
  const errors = []
  const popups = []
  const addresses = []
  page.on('pageerror', (error) => errors.push(String(error)))
  page.on('framenavigated', (frame) => frame === page.mainFrame() && addresses.push(frame.url()))
  context.on('page', (other) => popups.push(other))
  page.on('dialog', (dialog) => {
    errors.push(`dialog: ${dialog.message()}`)
    void dialog.dismiss()
  })
  await page.goto(address, { waitUntil: 'load' })
  return {
    page,
    address,
    refused,
    errors,
    popups,
    addresses,
    async close() {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}
