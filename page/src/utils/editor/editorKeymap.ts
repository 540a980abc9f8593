import type { Command, EditorView, KeyBinding } from '@codemirror/view'
import { TABLE_TEXT } from './templates'

/** Replaces the main selection by the text and leaves one caret at `caret` code units from its start. */
function replaceMainSelection(view: EditorView, text: string, caret: number): boolean {
  const { from, to } = view.state.selection.main
  view.dispatch({
    changes: { from, to, insert: text },
    selection: { anchor: from + caret },
    scrollIntoView: true,
    userEvent: 'input',
  })
  return true
}

function selection(view: EditorView): string {
  const { from, to } = view.state.selection.main
  return view.state.sliceDoc(from, to)
}

/** Wraps the selected text (nothing when empty) and puts the caret after it, inside the marks. */
export const wrapSelection =
  (mark: string): Command =>
  (view) => {
    const inner = selection(view)
    return replaceMainSelection(view, mark + inner + mark, mark.length + inner.length)
  }

export const insertLink: Command = (view) => {
  const linkText = selection(view) || '链接文本'
  // Caret between "]" and "(".
  return replaceMainSelection(view, `[${linkText}](https://)`, linkText.length + 2)
}

export const insertImage: Command = (view) => replaceMainSelection(view, '![图片描述](https://)', 4)

export const insertCodeBlock: Command = (view) => replaceMainSelection(view, '```\n\n```', 4)

export const insertTable: Command = (view) => replaceMainSelection(view, TABLE_TEXT, TABLE_TEXT.indexOf('内容1'))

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
