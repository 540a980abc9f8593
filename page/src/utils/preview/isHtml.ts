const PAGE_STARTS = ['<!DOCTYPE', '<html', '<HTML']

/** Whether a document is shown as a web page rather than rendered as Markdown. */
export function isHtml(fileName: string | undefined, text: string): boolean {
  const name = fileName ?? ''
  const extension = name.slice(name.lastIndexOf('.') + 1).toLowerCase()
  if (extension === 'html' || extension === 'htm') return true
  const start = text.trim()
  return PAGE_STARTS.some((prefix) => start.startsWith(prefix))
}
