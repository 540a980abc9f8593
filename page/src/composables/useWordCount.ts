import { computed, shallowRef, toValue, watch, type ComputedRef, type MaybeRefOrGetter } from 'vue'
import type { WordCountStats } from '../types'
import { afterNextPaint } from '../utils/editor/reportAfterPaint'

const LINE_FEED = 0x0a

/** The whitespace that `charactersNoSpaces` leaves out and that makes a line blank. */
function isWhitespace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d)
  if (code < 0xa0) return false
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  )
}

function isAsciiLetter(code: number): boolean {
  return (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a)
}

// Basic CJK ideographs up to U+9FA5 only, as the reading-time rate counts them.
function isChineseChar(code: number): boolean {
  return code >= 0x4e00 && code <= 0x9fa5
}

/** Counts the text in one pass over its UTF-16 code units; the status bar calls this per keystroke. */
export function countText(text: string): WordCountStats {
  let whitespace = 0
  let words = 0
  let chineseChars = 0
  let paragraphs = 0
  let lineFeeds = 0
  let inWord = false
  let lineHasText = false

  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i)
    if (isAsciiLetter(code)) {
      if (!inWord) words++
      inWord = true
      lineHasText = true
      continue
    }
    inWord = false
    if (code === LINE_FEED) {
      whitespace++
      lineFeeds++
      if (lineHasText) paragraphs++
      lineHasText = false
    } else if (isWhitespace(code)) {
      whitespace++
    } else {
      lineHasText = true
      if (isChineseChar(code)) chineseChars++
    }
  }
  if (lineHasText) paragraphs++

  return withReadingTime({
    characters: text.length,
    charactersNoSpaces: text.length - whitespace,
    words,
    chineseChars,
    paragraphs,
    lines: lineFeeds + 1,
  })
}

/** The counts with the reading time they make. */
export function withReadingTime(counts: Omit<WordCountStats, 'readingTime'>): WordCountStats {
  return { ...counts, readingTime: Math.max(1, Math.ceil(counts.chineseChars / 400 + counts.words / 200)) }
}

// The counts of the last text counted or reported with its counts (by the editor, from its edits).
let known: { text: string; stats: WordCountStats } = { text: '', stats: countText('') }

/** Takes `stats` as the counts of `text`, so that counting `text` again costs nothing. */
export function rememberCounts(text: string, stats: WordCountStats): void {
  known = { text, stats }
}

/** The counts of `text`, when they are known without counting. */
export function knownCounts(text: string): WordCountStats | undefined {
  return known.text === text ? known.stats : undefined
}

/** The counts of `text`: the known ones, or counted now. */
export function countsOf(text: string): WordCountStats {
  const stats = knownCounts(text) ?? countText(text)
  rememberCounts(text, stats)
  return stats
}

// Above this length a keystroke's counts wait until the keystroke has been painted.
export const LARGE_TEXT = 200_000

/**
 * The counts of the text. A short text is counted whenever it is read; a long one is counted
 * at once when it first appears and, while it stays long, again after each change has been
 * painted, so that typing into a large document does not wait for the whole-text pass. Counts
 * that came with the text (the editor's, from the lines an edit changed) are taken at once.
 */
export function useWordCount(text: MaybeRefOrGetter<string>): { stats: ComputedRef<WordCountStats> } {
  const largeStats = shallowRef<WordCountStats>(countText(''))
  let latest = ''
  let scheduled = false

  watch(
    () => toValue(text),
    (value, previous) => {
      if (value.length <= LARGE_TEXT) return
      latest = value
      const known = knownCounts(value)
      if (known || previous === undefined || previous.length <= LARGE_TEXT) {
        largeStats.value = known ?? countsOf(value)
        return
      }
      if (scheduled) return
      scheduled = true
      afterNextPaint(() => {
        scheduled = false
        largeStats.value = countsOf(latest)
      })
    },
    { immediate: true, flush: 'sync' },
  )

  return {
    stats: computed(() => {
      const value = toValue(text)
      return value.length <= LARGE_TEXT ? countsOf(value) : largeStats.value
    }),
  }
}
