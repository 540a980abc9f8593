import { EditorSelection, EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'

/**
 * An editor on `text` in the page, where "|" marks the caret, or "[" and "]" the selection.
 */
export function viewWith(marked: string): EditorView {
  const anchor = marked.indexOf('[') >= 0 ? marked.indexOf('[') : marked.indexOf('|')
  const doc = marked.replace(/[[\]|]/g, '')
  const head = marked.indexOf(']') >= 0 ? marked.indexOf(']') - 1 : anchor
  const state = EditorState.create({ doc, selection: EditorSelection.single(anchor, head) })
  return new EditorView({ state, parent: document.body })
}

/** The document with its main selection marked the same way. */
export function marked(view: EditorView): string {
  const { from, to, empty } = view.state.selection.main
  const doc = view.state.doc.toString()
  if (empty) return `${doc.slice(0, from)}|${doc.slice(from)}`
  return `${doc.slice(0, from)}[${doc.slice(from, to)}]${doc.slice(to)}`
}
