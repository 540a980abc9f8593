import type { ChangeDesc, Text } from '@codemirror/state'
import { countText, withReadingTime } from '../../composables/useWordCount'
import type { WordCountStats } from '../../types'

type LineCounts = Pick<WordCountStats, 'charactersNoSpaces' | 'words' | 'chineseChars' | 'paragraphs'>

/** Adds `sign` times the counts of lines `first`..`last` of `doc` to `into`; no count crosses a line feed. */
function addLines(into: LineCounts, doc: Text, first: number, last: number, sign: 1 | -1): void {
  for (let number = first; number <= last; number++) {
    const line = countText(doc.line(number).text)
    into.charactersNoSpaces += sign * line.charactersNoSpaces
    into.words += sign * line.words
    into.chineseChars += sign * line.chineseChars
    into.paragraphs += sign * line.paragraphs
  }
}

/**
 * The counts of `after` from those of `before` and the changes between them, counting only the
 * lines the changes touch: a keystroke in a large document recounts one line, not the document.
 */
export function countEdit(counts: WordCountStats, before: Text, after: Text, changes: ChangeDesc): WordCountStats {
  const lineCounts: LineCounts = {
    charactersNoSpaces: counts.charactersNoSpaces,
    words: counts.words,
    chineseChars: counts.chineseChars,
    paragraphs: counts.paragraphs,
  }
  // The last lines already recounted: changes on one line recount it once.
  let doneBefore = 0
  let doneAfter = 0
  changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    const firstBefore = Math.max(before.lineAt(fromA).number, doneBefore + 1)
    const firstAfter = Math.max(after.lineAt(fromB).number, doneAfter + 1)
    doneBefore = Math.max(doneBefore, before.lineAt(toA).number)
    doneAfter = Math.max(doneAfter, after.lineAt(toB).number)
    addLines(lineCounts, before, firstBefore, doneBefore, -1)
    addLines(lineCounts, after, firstAfter, doneAfter, 1)
  })
  return withReadingTime({ ...lineCounts, characters: after.length, lines: after.lines })
}
