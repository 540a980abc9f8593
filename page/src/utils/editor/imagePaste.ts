import type { EditorView } from '@codemirror/view'
import { replaceMainSelection } from './mainSelection'

/** Inserts a picture reference at the main selection; the caret lands after "![". */
export function insertImageReference(view: EditorView, dataUrl: string): void {
  replaceMainSelection(view, `![image](${dataUrl})`, 2, 2, 'input.paste')
}

/**
 * Turns every picture on the clipboard into a data-URL reference. The text part of the
 * paste is the library's, which has already run; `currentView` says whether the editor
 * still exists when a read finishes.
 */
export function pasteImages(event: ClipboardEvent, currentView: () => EditorView | null): void {
  const items = event.clipboardData?.items
  if (!currentView() || !items?.length) return
  for (const item of Array.from(items)) {
    if (!item.type.startsWith('image/')) continue
    event.preventDefault()
    const file = item.getAsFile()
    if (!file) continue
    const reader = new FileReader()
    reader.onload = () => {
      const view = currentView()
      if (view && typeof reader.result === 'string') insertImageReference(view, reader.result)
    }
    try {
      reader.readAsDataURL(file)
    } catch {
      // An unreadable picture inserts nothing.
    }
  }
}
