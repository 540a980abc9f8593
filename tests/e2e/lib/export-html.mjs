// Export → HTML as the end-to-end tests drive it: through the toolbar's Export menu with a
// scripted save answer, and the wait for an exported page to have drawn everything.
import { chooseMenuItem } from './editor.mjs'

export const EXPORT_HTML = '.dropdown-item:nth-child(2)'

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
export async function exportThroughToolbar(session, path) {
  await session.automationLog()
  await session.answerDialogs([{ kind: 'save', value: path }])
  await chooseMenuItem(session, 'export', EXPORT_HTML)
  return dialogsUntil(session, 'message')
}

/** In the exported page: whether every diagram and chart has been drawn. */
export function pageDrawn() {
  const diagrams = [...document.querySelectorAll('.mermaid')]
  const charts = [...document.querySelectorAll('.chart-container')]
  return diagrams.every((d) => d.querySelector('svg') || d.textContent.includes('渲染失败')) && charts.every((c) => c.querySelector('canvas'))
}
