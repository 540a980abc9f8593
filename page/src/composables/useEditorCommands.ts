import type { EditorView } from '@codemirror/view'
import { mainSelectionText, replaceMainSelection } from '../utils/editor/mainSelection'
import {
  CHART_TEMPLATES,
  DEFAULT_CHART_TYPE,
  DEFAULT_MATH_TYPE,
  DEFAULT_MERMAID_TYPE,
  MATH_TEMPLATES,
  MERMAID_TEMPLATES,
  TABLE_TEXT,
  fencedBlock,
  templateBody,
} from '../utils/editor/templates'

const EMPHASIS_PLACEHOLDER = '文本'
const LINK_PLACEHOLDER = '链接文本'

/** The toolbar's insert and format commands, acting on the registered editor view. */
export function useEditorCommands() {
  let editorView: EditorView | null = null

  const setEditorView = (view: EditorView | null) => {
    editorView = view
  }

  const getEditorView = () => editorView

  /** Replaces the registered editor's main selection, then gives the editor the focus. */
  function replaceSelection(text: string, anchor: number, head = anchor): boolean {
    const view = editorView
    // The editor of a hidden panel or a closed last tab is gone from the page; it takes no edits.
    if (!view || !view.dom.isConnected) return false
    replaceMainSelection(view, text, anchor, head)
    view.focus()
    return true
  }

  const selectedText = (): string => (editorView ? mainSelectionText(editorView) : '')

  const insertAtCursor = (text: string) => replaceSelection(text, text.length)

  const wrapSelection = (before: string, after: string) => {
    const inner = selectedText() || EMPHASIS_PLACEHOLDER
    return replaceSelection(before + inner + after, before.length, before.length + inner.length)
  }

  const insertHeading = (level: number) => insertAtCursor(`\n${'#'.repeat(level)} `)
  const insertBold = () => wrapSelection('**', '**')
  const insertItalic = () => wrapSelection('*', '*')

  const insertLink = () => {
    const linkText = selectedText() || LINK_PLACEHOLDER
    return replaceSelection(`[${linkText}](https://)`, 1, 1 + linkText.length)
  }

  const insertImage = () => insertAtCursor('![图片描述](https://)')
  const insertCode = () => insertAtCursor('\n```\n\n```\n')
  const insertTable = () => insertAtCursor(`\n${TABLE_TEXT}\n`)

  const insertMermaidDiagram = (type: string) =>
    insertAtCursor(fencedBlock('mermaid', templateBody(MERMAID_TEMPLATES, type, DEFAULT_MERMAID_TYPE)))
  const insertChartType = (type: string) =>
    insertAtCursor(fencedBlock('chart', templateBody(CHART_TEMPLATES, type, DEFAULT_CHART_TYPE)))
  const insertMathType = (type: string) =>
    insertAtCursor(fencedBlock('math', templateBody(MATH_TEMPLATES, type, DEFAULT_MATH_TYPE)))

  return {
    setEditorView,
    getEditorView,
    insertAtCursor,
    wrapSelection,
    insertHeading,
    insertBold,
    insertItalic,
    insertLink,
    insertImage,
    insertCode,
    insertTable,
    insertMermaidDiagram,
    insertChartType,
    insertMathType,
    insertMermaid: () => insertMermaidDiagram(DEFAULT_MERMAID_TYPE),
    insertChart: () => insertChartType(DEFAULT_CHART_TYPE),
    insertMath: () => insertMathType(DEFAULT_MATH_TYPE),
  }
}

export type EditorCommands = ReturnType<typeof useEditorCommands>
