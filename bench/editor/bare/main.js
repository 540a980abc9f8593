// The baseline: a plain CodeMirror editor with Markdown support, line numbers, history and
// wrapping, and nothing around it. With ?extensions=library it also has the rest of the library's
// extensions that the program uses (its syntax highlighter, bracket and selection matching, the
// caret line's gutter, the search keys), so that the library's own share of a keystroke shows.
// The benchmark puts its document in through `view`.
import { EditorState } from '@codemirror/state'
import { EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from '@codemirror/view'
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands'
import { bracketMatching, defaultHighlightStyle, syntaxHighlighting } from '@codemirror/language'
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search'
import { markdown, markdownLanguage } from '@codemirror/lang-markdown'

const query = new URLSearchParams(location.search)
const library = query.get('extensions') === 'library'

const state = EditorState.create({
  doc: '',
  extensions: [
    lineNumbers(),
    library ? highlightActiveLineGutter() : [],
    highlightActiveLine(),
    history(),
    library ? bracketMatching() : [],
    markdown({ base: markdownLanguage }),
    library ? [syntaxHighlighting(defaultHighlightStyle), highlightSelectionMatches()] : [],
    keymap.of([...defaultKeymap, ...historyKeymap, ...(library ? searchKeymap : [])]),
    EditorView.lineWrapping,
  ],
})

const parent = document.getElementById('editor')
if (query.has('width')) parent.style.width = `${query.get('width')}px`
if (query.has('height')) parent.style.height = `${query.get('height')}px`
new EditorView({ state, parent })
