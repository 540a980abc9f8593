import type { Command, EditorView, KeyBinding } from '@codemirror/view'
import { mainSelectionText, replaceMainSelection } from './mainSelection'
import { TABLE_TEXT } from './templates'

/** Replaces the main selection and leaves one caret at `caret` code units from its start. */
function replaceWithCaret(view: EditorView, text: string, caret: number): boolean {
  replaceMainSelection(view, text, caret)
  return true
}

/** Wraps the selected text (nothing when empty) and puts the caret after it, inside the marks. */
export const wrapSelection =
  (mark: string): Command =>
  (view) => {
    const inner = mainSelectionText(view)
    return replaceWithCaret(view, mark + inner + mark, mark.length + inner.length)
  }

export const insertLink: Command = (view) => {
  const linkText = mainSelectionText(view) || '链接文本'
  // Caret between "]" and "(".
  return replaceWithCaret(view, `[${linkText}](https://)`, linkText.length + 2)
}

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
