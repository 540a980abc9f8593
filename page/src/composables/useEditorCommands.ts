import type { TransactionSpec } from '@codemirror/state'
import type { EditorView } from '@codemirror/view'
import { LINK_MARKS, markSelection, type FormatMarks } from '../utils/editor/formatMarks'
import { mainSelectionReplacement, runCommandEdit } from '../utils/editor/mainSelection'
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

/** The toolbar's insert and format commands, acting on the registered editor view. */
export function useEditorCommands() {
  let editorView: EditorView | null = null

  const setEditorView = (view: EditorView | null) => {
    editorView = view
  }

  const getEditorView = () => editorView

  /** Runs a command's change on the registered editor, then gives the editor the focus. */
  function runOnEditor(change: (view: EditorView) => TransactionSpec): boolean {
    const view = editorView
    // The editor of a hidden panel or a closed last tab is gone from the page; it takes no edits.
    if (!view || !view.dom.isConnected) return false
    runCommandEdit(view, change(view))
    view.focus()
    return true
  }

  const insertAtCursor = (text: string) => runOnEditor((view) => mainSelectionReplacement(view, text, text.length))

  /** Marks the selection line by line; the marked text ends up selected. */
  const applyMarks = (marks: FormatMarks) =>
    runOnEditor((view) => {
      const { changes, inner } = markSelection(view.state, marks)
      return { changes, selection: { anchor: inner.from, head: inner.to } }
    })

  const wrapSelection = (before: string, after: string) => applyMarks({ before, after, placeholder: EMPHASIS_PLACEHOLDER })

  const insertHeading = (level: number) => insertAtCursor(`\n${'#'.repeat(level)} `)
  const insertBold = () => wrapSelection('**', '**')
  const insertItalic = () => wrapSelection('*', '*')

  const insertLink = () => applyMarks(LINK_MARKS)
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
