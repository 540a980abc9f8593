import type { Extension } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { HighlightStyle, defaultHighlightStyle } from '@codemirror/language'
import { oneDarkHighlightStyle, oneDarkTheme } from '@codemirror/theme-one-dark'
import type { EffectiveTheme, Theme } from '../../composables/useTheme'
import { colourSyntax } from './syntaxColouring'

const caretColor = 'var(--cursor-color, #569cd6)'
/** The tint of the caret's line, laid over the page's background. */
export const ACTIVE_LINE_TINT = 'rgba(86, 156, 214, 0.1)'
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
  '.cm-activeLine': { backgroundColor: ACTIVE_LINE_TINT },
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

// Colours of the library's default style that fall short of 4.5:1 on the light page or its
// caret line, each given a darker shade of its own hue.
const DARKER_SHADES: Readonly<Record<string, string>> = { '#085': '#074', '#e40': '#b30', '#f00': '#c00' }

/** The library's default highlight style, every colour readable on the light page. */
export const lightHighlightStyle = HighlightStyle.define(
  defaultHighlightStyle.specs.map((spec) =>
    typeof spec.color === 'string' && DARKER_SHADES[spec.color] ? { ...spec, color: DARKER_SHADES[spec.color] } : spec,
  ),
)

const lightSyntax = colourSyntax(lightHighlightStyle)
const darkSyntax = [oneDarkTheme, colourSyntax(oneDarkHighlightStyle)]

/**
 * The syntax colouring: One Dark for the stored choice "dark"; the light style while the page is
 * light; none under "system" on a dark page, where the light style's colours would not show.
 */
export function syntaxTheme(choice: Theme, effective: EffectiveTheme): Extension {
  if (choice === 'dark') return darkSyntax
  return effective === 'light' ? lightSyntax : []
}
