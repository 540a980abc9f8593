import { EditorView } from '@codemirror/view'

const caretColor = 'var(--cursor-color, #569cd6)'
const selectionColor = 'var(--selection-bg, #264f78)'

/**
 * The editor's own look. Caret and selection follow the colour variables of the effective
 * theme, so they stay visible when the page is dark but the syntax theme is light ("system").
 */
export const editorTheme = EditorView.theme({
  '&': { width: '100%', height: '100%', border: 'none' },
  '.cm-content': { padding: '16px 0', caretColor },
  '.cm-line': { padding: '0 16px' },
  '.cm-gutters': {
    backgroundColor: 'var(--gutter-bg, #252526)',
    borderRight: '1px solid var(--border-color, #404040)',
    color: 'var(--gutter-color, #606060)',
  },
  '.cm-activeLineGutter': { backgroundColor: 'var(--active-color, #2d2d30)' },
  '.cm-activeLine': { backgroundColor: 'rgba(86, 156, 214, 0.1)' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: caretColor },
  // The library's light base theme paints a focused selection with a higher-ranked rule.
  '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground': {
    background: selectionColor,
  },
  // Without a drawn selection layer the browser's own selection shows; this rule outranks
  // the One Dark theme's, whose selection is hard to see on its background.
  '&.cm-editor .cm-content ::selection, &.cm-editor .cm-content::selection': { backgroundColor: selectionColor },
  '&.cm-focused': { outline: 'none' },
})
