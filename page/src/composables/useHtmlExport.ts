import { message } from '../shell'
import { exportFileName } from '../utils/exportName'
import { exportToHtml } from '../utils/htmlExporter'

export interface HtmlExportOptions {
  /** The preview's rendered element; none while no preview is shown. */
  previewElement: () => HTMLElement | null | undefined
  /** Resolves once the preview shows the current text whole; a long document goes in step by step. */
  previewSettled?: () => Promise<void> | undefined
  /** The active document's path; none for a new document or when none is open. */
  filePath: () => string | null | undefined
  t: (key: string, values?: Record<string, unknown>) => string
}

/** A failure's own text, as the failing facility gave it. */
function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  const text = (error as { message?: unknown } | null)?.message
  return typeof text === 'string' ? text : String(error)
}

/** The toolbar's Export → HTML: the active document as one page that stands alone. */
export function useHtmlExport({ previewElement, previewSettled, filePath, t }: HtmlExportOptions) {
  async function show(text: string): Promise<void> {
    try {
      await message(text)
    } catch {
      // no message box to show it in
    }
  }

  async function exportHtml(): Promise<void> {
    const element = previewElement()
    if (!element) return show(t('messages.previewNotReady'))
    let path: string | null
    try {
      await previewSettled?.()
      path = await exportToHtml(element, exportFileName(filePath(), '.html'))
    } catch (error) {
      return show(t('messages.htmlExportFailed', { error: errorText(error) }))
    }
    if (path) await show(t('messages.htmlExportSuccess'))
  }

  return { exportHtml }
}
