import { isolateHistory } from '@codemirror/commands'
import type { TransactionSpec } from '@codemirror/state'
import type { EditorView } from '@codemirror/view'

/**
 * The change that replaces the main selection by the text and selects from `anchor` to `head`,
 * both counted in code units from where the selection started; a single caret when `head` is left out.
 */
export function mainSelectionReplacement(view: EditorView, text: string, anchor: number, head = anchor): TransactionSpec {
  const { from, to } = view.state.selection.main
  return { changes: { from, to, insert: text }, selection: { anchor: from + anchor, head: from + head } }
}

/** Runs an editing command's change as an undo step of its own, which typing right after it does not join. */
export function runCommandEdit(view: EditorView, spec: TransactionSpec): void {
  view.dispatch({ ...spec, scrollIntoView: true, userEvent: 'input', annotations: isolateHistory.of('full') })
}
