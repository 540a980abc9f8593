import { EditorView } from '@codemirror/view'
import MarkdownIt from 'markdown-it'
import { computed, shallowRef } from 'vue'
import type { HeadingItem, TocItem } from '../types'
import { revealAndScroll } from '../utils/preview/anchors'
import type { SourceHeading } from '../utils/preview/headings'

/** Each heading becomes a child of the nearest earlier heading of a lower level, else a root. */
export function buildTocTree(headings: HeadingItem[]): TocItem[] {
  const roots: TocItem[] = []
  const open: TocItem[] = []
  for (const { id, level, title } of headings) {
    const entry: TocItem = { id, level, title }
    if (open.length === 0 || level === 1) {
      open.length = 0
      roots.push(entry)
    } else {
      while (open.length > 0 && open[open.length - 1].level >= level) open.pop()
      const parent = open[open.length - 1]
      if (parent) (parent.children ??= []).push(entry)
      else roots.push(entry)
    }
    open.push(entry)
  }
  return roots
}

/** One drawn row of the outline: an entry, how deep it is nested, and whether it is set in bold. */
export interface OutlineRow {
  item: TocItem
  depth: number
  /** A level-1 entry and every entry nested below one are bold. */
  strong: boolean
}

/** The tree as rows in reading order, parents before their children. */
export function outlineRows(items: TocItem[]): OutlineRow[] {
  const rows: OutlineRow[] = []
  const walk = (entries: TocItem[], depth: number, strong: boolean) => {
    for (const item of entries) {
      const bold = strong || item.level === 1
      rows.push({ item, depth, strong: bold })
      if (item.children) walk(item.children, depth + 1, bold)
    }
  }
  walk(items, 0, false)
  return rows
}

export interface OutlineSources {
  /** The editor view whose caret follows the outline, when an editor is shown. */
  getEditorView?: () => EditorView | null | undefined
  /** The document the preview shows; an outline of another document is never shown. */
  activeDocumentId?: () => string | null | undefined
  /** The active document's text now; the report may be older (the preview hidden, or not yet rendered). */
  activeText?: () => string
}

interface OutlineReport {
  documentId: string | null | undefined
  items: TocItem[]
  lines: Map<string, number>
  /** The text the report was rendered from, when the preview said. */
  source?: string
  headings?: HeadingItem[]
}

function sameHeadings(a: HeadingItem[] | undefined, b: HeadingItem[]): boolean {
  return !!a && a.length === b.length && a.every((h, i) => h.id === b[i].id && h.level === b[i].level && h.title === b[i].title)
}

const HEADING_ID = /^heading-(\d+)$/
let blockParser: MarkdownIt | null = null

/** The first line of each heading of the text, in order (block structure only). */
export function headingLinesOf(text: string): number[] {
  blockParser ??= new MarkdownIt()
  const tokens: ReturnType<MarkdownIt['parse']> = []
  blockParser.block.parse(text, blockParser, {}, tokens)
  return tokens.filter((token) => token.type === 'heading_open' && token.map).map((token) => token.map![0])
}

/** The workbench's outline: the tree of the preview's last report and the navigation to a heading. */
export function useTableOfContents(sources: OutlineSources = {}) {
  const activeDocumentId = sources.activeDocumentId ?? (() => undefined)
  const report = shallowRef<OutlineReport>({ documentId: undefined, items: [], lines: new Map() })

  const current = () => (report.value.documentId === activeDocumentId() ? report.value : null)
  const tocItems = computed<TocItem[]>(() => current()?.items ?? [])

  function handleHeadingsUpdated(headings: HeadingItem[], source?: string): void {
    const lines = new Map<string, number>()
    for (const heading of headings as SourceHeading[]) {
      if (heading.line !== undefined) lines.set(heading.id, heading.line)
    }
    const documentId = activeDocumentId()
    const last = report.value
    // The same headings keep the same tree, so the outline is not drawn again on every edit.
    const items = documentId === last.documentId && sameHeadings(last.headings, headings) ? last.items : buildTocTree(headings)
    report.value = { documentId, items, lines, source, headings }
  }

  /** The heading's line in the text as it is now: the report's, or found again in newer text. */
  function lineOf(id: string): number | undefined {
    const shown = current()
    if (!shown) return undefined
    const text = sources.activeText?.()
    if (shown.source === undefined || text === undefined || text === shown.source) return shown.lines.get(id)
    const numbered = HEADING_ID.exec(id)
    return numbered ? headingLinesOf(text)[Number(numbered[1])] : undefined
  }

  /** Puts the caret at the start of the heading's own source line and shows it at the top. */
  function moveCaret(id: string): void {
    const line = lineOf(id)
    const view = sources.getEditorView?.()
    // A hidden editor panel leaves a view that is no longer in the page.
    if (line === undefined || !view || !view.dom.isConnected) return
    if (line < 0 || line >= view.state.doc.lines) return
    const position = view.state.doc.line(line + 1).from
    view.dispatch({ selection: { anchor: position }, effects: EditorView.scrollIntoView(position, { y: 'start' }) })
    view.focus()
  }

  function scrollToHeading(id: string): void {
    const heading = document.getElementById(id)
    if (heading) revealAndScroll(heading)
    moveCaret(id)
  }

  return { tocItems, handleHeadingsUpdated, scrollToHeading }
}
