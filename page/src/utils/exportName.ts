import { lastPathPiece } from '../composables/useFileSystem'

/**
 * The file name an export proposes for the active document: the document's own name with its
 * last extension replaced by `extension` (".docx", ".html"), or "document" + `extension` for a
 * document that has no path yet. A name without an extension gets `extension` appended, so an
 * export of README never offers to overwrite README itself.
 */
export function exportFileName(filePath: string | null | undefined, extension: string): string {
  if (!filePath) return `document${extension}`
  const name = lastPathPiece(filePath) || 'document'
  const stem = name.replace(/\.[^.]+$/, '')
  return stem === name ? `${name}${extension}` : `${stem}${extension}`
}
