import type { Command, EditorView, KeyBinding } from '@codemirror/view'
import { LINK_MARKS, markSelection, type FormatMarks } from './formatMarks'
import { mainSelectionReplacement, runCommandEdit } from './mainSelection'
import { TABLE_TEXT } from './templates'

/** Replaces the main selection and leaves one caret at `caret` code units from its start. */
function replaceWithCaret(view: EditorView, text: string, caret: number): boolean {
  runCommandEdit(view, mainSelectionReplacement(view, text, caret))
  return true
}

/** Marks the selection and leaves one caret `past` code units beyond the end of the marked text. */
function markWithCaret(view: EditorView, marks: FormatMarks, past = 0): boolean {
  const { changes, inner } = markSelection(view.state, marks)
  runCommandEdit(view, { changes, selection: { anchor: inner.to + past } })
  return true
}

/** Wraps the selected text (nothing when empty) and puts the caret after it, inside the marks. */
export const wrapSelection =
  (mark: string): Command =>
  (view) =>
    markWithCaret(view, { before: mark, after: mark, placeholder: '' })

// Caret between "]" and "(".
export const insertLink: Command = (view) => markWithCaret(view, LINK_MARKS, 1)

export const insertImage: Command = (view) => replaceWithCaret(view, '![图片描述](https://)', 4)

export const insertCodeBlock: Command = (view) => replaceWithCaret(view, '```\n\n```', 4)

export const insertTable: Command = (view) => replaceWithCaret(view, TABLE_TEXT, TABLE_TEXT.indexOf('内容1'))

/**
 * The editor's own formatting keys. They answer without Shift, as the toolbar's tooltips
 * name them, and must stand ahead of the library's maps (its Ctrl+I selects the syntax node).
 */
export const editorKeymap: readonly KeyBinding[] = [
  { key: 'Mod-b', run: wrapSelection('**') },
  { key: 'Mod-i', run: wrapSelection('*') },
  { key: 'Mod-k', run: insertLink },
  { key: 'Mod-Alt-i', run: insertImage },
  { key: 'Mod-Alt-c', run: insertCodeBlock },
  { key: 'Mod-Alt-t', run: insertTable },
]
