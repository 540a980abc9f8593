// The baseline: a plain CodeMirror editor with Markdown support, line numbers, history and
// wrapping, and nothing around it. The benchmark puts its document in through `view`.
import { EditorState } from '@codemirror/state'
import { EditorView, highlightActiveLine, keymap, lineNumbers } from '@codemirror/view'
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands'
import { markdown, markdownLanguage } from '@codemirror/lang-markdown'

const state = EditorState.create({
  doc: '',
  extensions: [
    lineNumbers(),
    highlightActiveLine(),
    history(),
    markdown({ base: markdownLanguage }),
    keymap.of([...defaultKeymap, ...historyKeymap]),
    EditorView.lineWrapping,
  ],
})

const parent = document.getElementById('editor')
const size = new URLSearchParams(location.search)
if (size.has('width')) parent.style.width = `${size.get('width')}px`
if (size.has('height')) parent.style.height = `${size.get('height')}px`
new EditorView({ state, parent })
