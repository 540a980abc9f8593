import type { ChangeSet, EditorState, Text } from '@codemirror/state'

/** A pair of inline marks and the text they get when the selection holds none. */
export interface FormatMarks {
  before: string
  after: string
  placeholder: string
}

export const LINK_MARKS: FormatMarks = { before: '[', after: '](https://)', placeholder: '链接文本' }

/** A stretch of the document, from one position to another. */
export interface Span {
  from: number
  to: number
}

// What stands in front of a line's text: indentation, quote markers, list markers (with a task
// box) and a heading's hashes. Marks put before these would end the block they open.
const LINE_MARKERS = /^(?:[ \t]*(?:>|(?:[-+*]|\d{1,9}[.)])(?:[ \t]+\[[ xX]\])?(?=[ \t]|$)|#{1,6}(?=[ \t]|$)))*/

// Lines of block syntax alone (rules, heading underlines, table delimiter rows, code fences),
// which marks would turn into text.
const SYNTAX_ONLY_LINE = /^[ \t]*(?:[-*_=|: \t]+|(?:`{3,}|~{3,}).*)$/

const isBlank = (char: string) => char === ' ' || char === '\t'

/** A line of the selection: its text, where it starts, and the offsets in it of the text that takes marks. */
interface SelectedLine {
  text: string
  from: number
  piece: [number, number] | null
}

/** The part of `text` between `start` and `end` without blanks at its ends, or null when nothing is left. */
function trimmedPiece(text: string, start: number, end: number): [number, number] | null {
  while (start < end && isBlank(text[start])) start++
  while (end > start && isBlank(text[end - 1])) end--
  return start < end ? [start, end] : null
}

/**
 * The lines of `from`..`to`, each with the piece of it that takes marks: the selected text
 * without line breaks, blanks at its ends and the markers in front of the line. Lines of block
 * syntax alone take none.
 */
function selectedLines(doc: Text, from: number, to: number): SelectedLine[] {
  const lines: SelectedLine[] = []
  const first = doc.lineAt(from)
  let lineFrom = first.from
  // One walk over the lines: a whole large document is thousands of them.
  for (const iter = doc.iterLines(first.number, doc.lineAt(to).number + 1); !iter.next().done; ) {
    const text = iter.value
    const piece = SYNTAX_ONLY_LINE.test(text)
      ? null
      : trimmedPiece(text, Math.max(from - lineFrom, LINE_MARKERS.exec(text)![0].length), Math.min(to - lineFrom, text.length))
    lines.push({ text, from: lineFrom, piece })
    lineFrom += text.length + 1
  }
  return lines
}

/** The text from the first piece's start to the last piece's end, each piece between the marks. */
function markedText(lines: SelectedLine[], before: string, after: string): string {
  const parts: string[] = []
  lines.forEach(({ text, piece }, i) => {
    const start = i === 0 ? piece![0] : 0
    const end = i === lines.length - 1 ? piece![1] : text.length
    if (i > 0) parts.push('\n')
    if (piece) parts.push(text.slice(start, piece[0]), before, text.slice(piece[0], piece[1]), after, text.slice(piece[1], end))
    else parts.push(text.slice(start, end))
  })
  return parts.join('')
}

/** The marks' change, and the span from just inside the first opening mark to just inside the last closing one. */
export interface MarkedSelection {
  changes: ChangeSet
  inner: Span
}

/**
 * Puts the marks around the text of each line of the main selection, in one replacement; a
 * selection without text (a caret, or blanks and line breaks only) gets the marks around the
 * placeholder at its start.
 */
export function markSelection(state: EditorState, { before, after, placeholder }: FormatMarks): MarkedSelection {
  const { from, to } = state.selection.main
  const lines = selectedLines(state.doc, from, to)
  const first = lines.findIndex((line) => line.piece)
  if (first < 0) {
    const changes = state.changes({ from, insert: before + placeholder + after })
    return { changes, inner: { from: from + before.length, to: from + before.length + placeholder.length } }
  }
  let last = lines.length - 1
  while (!lines[last].piece) last--
  const marked = lines.slice(first, last + 1)
  const start = marked[0].from + marked[0].piece![0]
  const end = marked[marked.length - 1].from + marked[marked.length - 1].piece![1]
  const text = markedText(marked, before, after)
  return { changes: state.changes({ from: start, to: end, insert: text }), inner: { from: start + before.length, to: start + text.length - after.length } }
}
