import type { EditorView } from '@codemirror/view'

/**
 * Replaces the main selection by the text and selects from `anchor` to `head`, both counted
 * in code units from where the selection started; a single caret when `head` is left out.
 */
export function replaceMainSelection(view: EditorView, text: string, anchor: number, head = anchor, userEvent = 'input'): void {
  const { from, to } = view.state.selection.main
  view.dispatch({
    changes: { from, to, insert: text },
    selection: { anchor: from + anchor, head: from + head },
    scrollIntoView: true,
    userEvent,
  })
}

/** The text of the main selection, empty for a caret. */
export function mainSelectionText(view: EditorView): string {
  const { from, to } = view.state.selection.main
  return view.state.sliceDoc(from, to)
}
