// Exports as the end-to-end tests drive them: through the toolbar's Export menu with a scripted
// save answer, and the wait for an exported page to have drawn everything.
import { existsSync, mkdirSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { chooseMenuItem, editorShown } from './editor.mjs'
import { startChromium } from './chromium.mjs'
import { Session, makeProfile } from './webdriver.mjs'

export const EXPORT_HTML = '.dropdown-item:nth-child(2)'
export const EXPORT_DOCX = '.dropdown-item:nth-child(1)'

/** The dialogs of the log up to and including the first of `kind`. */
export async function dialogsUntil(session, kind, { timeout = 30000 } = {}) {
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
export async function exportThroughToolbar(session, path, { timeout = 30000 } = {}) {
  await session.automationLog()
  await session.answerDialogs([{ kind: 'save', value: path }])
  await chooseMenuItem(session, 'export', EXPORT_HTML)
  return dialogsUntil(session, 'message', { timeout })
}

/** In the exported page: whether every diagram and chart has been drawn. */
export function pageDrawn() {
  const diagrams = [...document.querySelectorAll('.mermaid')]
  const charts = [...document.querySelectorAll('.chart-container')]
  return diagrams.every((d) => d.querySelector('svg') || d.textContent.includes('渲染失败')) && charts.every((c) => c.querySelector('canvas'))
}

/** Waits until a file has been written and its size has stopped changing. */
export async function writtenFile(path, { timeout = 120000 } = {}) {
  let last = -1
  for (const end = Date.now() + timeout; Date.now() < end; await new Promise((r) => setTimeout(r, 250))) {
    if (!existsSync(path)) continue
    const size = statSync(path).size
    if (size > 0 && size === last) return
    last = size
  }
  throw new Error(`${path} was not written`)
}

/** Waits until the export's progress overlay has gone. */
export const overlayGone = (session) => session.waitFor(() => !document.querySelector('.export-progress-overlay'), { timeout: 120000 })

/**
 * Exports the active document to DOCX through the toolbar into `path` and waits for the file,
 * and for the overlay to go unless `overlay` is false.
 */
export async function exportDocxThroughToolbar(session, path, { overlay = true } = {}) {
  await session.answerDialogs([{ kind: 'save', value: path }])
  await chooseMenuItem(session, 'export', EXPORT_DOCX)
  await writtenFile(path)
  if (overlay) await overlayGone(session)
}

/**
 * The program in Chinese with a documents folder, and one Chromium for the exported pages; gives
 * them with `close`, which ends both.
 */
export async function startExportRun() {
  const browser = await startChromium()
  const profile = makeProfile({ lang: 'zh_CN.UTF-8' })
  const docs = join(profile.root, 'docs')
  mkdirSync(docs)
  let session
  try {
    session = await Session.start(profile)
    await editorShown(session)
  } catch (error) {
    await browser.close()
    profile.dispose()
    throw error
  }
  return {
    browser, profile, session, docs,
    async close() {
      await browser.close()
      await session.close()
      profile.dispose()
    },
  }
}
