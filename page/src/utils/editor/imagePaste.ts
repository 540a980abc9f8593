import type { EditorView } from '@codemirror/view'
import { mainSelectionReplacement } from './mainSelection'

/** Inserts a picture reference at the main selection; the caret lands after "![". */
export function insertImageReference(view: EditorView, dataUrl: string): void {
  view.dispatch({ ...mainSelectionReplacement(view, `![image](${dataUrl})`, 2), scrollIntoView: true, userEvent: 'input.paste' })
}

/** Reads a picture as a data URL and inserts its reference, when the editor still exists by then. */
function insertPicture(picture: Blob, currentView: () => EditorView | null): void {
  const reader = new FileReader()
  reader.onload = () => {
    const view = currentView()
    if (view && typeof reader.result === 'string') insertImageReference(view, reader.result)
  }
  try {
    reader.readAsDataURL(picture)
  } catch {
    // An unreadable picture inserts nothing.
  }
}

/** The pictures of the clipboard itself, each inserted as it is read; nothing when it can't be read. */
async function insertClipboardPictures(currentView: () => EditorView | null): Promise<void> {
  try {
    for (const item of await navigator.clipboard.read()) {
      const type = item.types.find((candidate) => candidate.startsWith('image/'))
      if (type) insertPicture(await item.getType(type), currentView)
    }
  } catch {
    // A clipboard that can't be read inserts nothing.
  }
}

/**
 * Turns every picture on the clipboard into a data-URL reference. The text part of the
 * paste is the library's, which has already run; `currentView` says whether the editor
 * still exists when a read finishes.
 */
export function pasteImages(event: ClipboardEvent, currentView: () => EditorView | null): void {
  const data = event.clipboardData
  if (!currentView() || !data) return
  const pictures = Array.from(data.items ?? []).filter((item) => item.type.startsWith('image/'))
  if (pictures.length > 0) {
    event.preventDefault()
    for (const item of pictures) {
      const file = item.getAsFile()
      if (file) insertPicture(file, currentView)
    }
    return
  }
  // WebKitGTK leaves a copied picture out of the paste's record; the clipboard still hands it
  // over while the paste runs. A paste that brings plain text is left alone.
  if (!data.types.includes('text/plain') && typeof navigator.clipboard?.read === 'function') {
    event.preventDefault()
    void insertClipboardPictures(currentView)
  }
}
