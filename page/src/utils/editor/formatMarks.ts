import type { ChangeSet, EditorState, Text } from '@codemirror/state'

/** A pair of inline marks and the text they get when the selection holds none. */
export interface FormatMarks {
  before: string
  after: string
  placeholder: string
}

export const LINK_MARKS: FormatMarks = { before: '[', after: '](https://)', placeholder: '链接文本' }

/** A stretch of the document that takes one pair of marks. */
export interface MarkedPiece {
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

/** The part of `line` between `start` and `end` (offsets in the line) without blanks at its ends. */
function trimmedPiece(line: { from: number; text: string }, start: number, end: number): MarkedPiece | null {
  while (start < end && isBlank(line.text[start])) start++
  while (end > start && isBlank(line.text[end - 1])) end--
  return start < end ? { from: line.from + start, to: line.from + end } : null
}

/**
 * The pieces of `from`..`to` that take marks, one per line holding selected text: line breaks,
 * blanks at a piece's ends and the markers in front of a line stay outside the marks.
 */
export function markedPieces(doc: Text, from: number, to: number): MarkedPiece[] {
  const pieces: MarkedPiece[] = []
  for (let number = doc.lineAt(from).number, last = doc.lineAt(to).number; number <= last; number++) {
    const line = doc.line(number)
    if (SYNTAX_ONLY_LINE.test(line.text)) continue
    const textStart = LINE_MARKERS.exec(line.text)![0].length
    const piece = trimmedPiece(line, Math.max(from - line.from, textStart), Math.min(to, line.to) - line.from)
    if (piece) pieces.push(piece)
  }
  return pieces
}

/** The marks' changes, and the span from just inside the first opening mark to just inside the last closing one. */
export interface MarkedSelection {
  changes: ChangeSet
  inner: MarkedPiece
}

/**
 * Puts the marks around every piece of the main selection; a selection without text (a caret,
 * or blanks and line breaks only) gets the marks around the placeholder at its start.
 */
export function markSelection(state: EditorState, { before, after, placeholder }: FormatMarks): MarkedSelection {
  const { from, to } = state.selection.main
  const pieces = markedPieces(state.doc, from, to)
  if (pieces.length === 0) {
    const changes = state.changes({ from, insert: before + placeholder + after })
    return { changes, inner: { from: from + before.length, to: from + before.length + placeholder.length } }
  }
  const changes = state.changes(pieces.flatMap((piece) => [{ from: piece.from, insert: before }, { from: piece.to, insert: after }]))
  return { changes, inner: { from: changes.mapPos(pieces[0].from, 1), to: changes.mapPos(pieces[pieces.length - 1].to, -1) } }
}
