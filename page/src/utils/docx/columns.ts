// Column widths of a written table, shared out by content the way a browser lays out a table:
// every column first gets room for its longest word, then what is left goes to the columns
// whose text is longer, so a word that fits the page is never broken letter by letter.

/** Twips of a cell's left and right margins together (the word processors' default). */
const CELL_MARGINS = 2 * 108
/** Twips of one em: the header's 12 pt and the other rows' 11 pt, rounded up. */
const EM = 240
/** Width of a Latin letter in ems: generous, since the reader may substitute a wider font. */
const LATIN_EM = 0.62
// Letters that take a whole em and may break between any two of them (CJK and full-width forms).
const WIDE = /[\u1100-\u115F\u2E80-\uA4CF\uAC00-\uD7A3\uF900-\uFAFF\uFE30-\uFE4F\uFF00-\uFF60\uFFE0-\uFFE6]/u

function charWidth(char: string): number {
  return (WIDE.test(char) ? 1 : LATIN_EM) * EM
}

function textWidth(text: string): number {
  let width = 0
  for (const char of text) width += charWidth(char)
  return width
}

/** The widest piece of the text that may not be broken: a word, or one wide letter. */
function longestUnbreakable(text: string): number {
  let longest = 0
  let run = 0
  for (const char of text) {
    if (/\s/.test(char) || WIDE.test(char)) {
      longest = Math.max(longest, run, WIDE.test(char) ? EM : 0)
      run = 0
    } else {
      run += charWidth(char)
    }
  }
  return Math.max(longest, run)
}

export interface ColumnNeeds {
  /** Room for the longest word, in twips. */
  least: number
  /** Room for the longest text on one line, in twips. */
  most: number
}

/** What each column needs, from the texts of its cells. */
export function columnNeeds(rows: string[][], columns: number): ColumnNeeds[] {
  return Array.from({ length: columns }, (_, c) => {
    const cells = rows.map((cells) => cells[c] ?? '')
    const least = Math.max(0, ...cells.map(longestUnbreakable)) + CELL_MARGINS
    const most = Math.max(least, ...cells.map((text) => textWidth(text) + CELL_MARGINS))
    return { least, most }
  })
}

const sum = (values: number[]) => values.reduce((total, value) => total + value, 0)

/**
 * Widths in twips that fill `total`: in proportion to each column's text when all of it fits on
 * one line, else each longest word first and the rest by the text still to place; when not even
 * the words fit, in proportion to them.
 */
export function shareWidths(needs: ColumnNeeds[], total: number): number[] {
  const least = needs.map((need) => need.least)
  const most = needs.map((need) => need.most)
  let widths: number[]
  if (sum(most) <= total) widths = most.map((width) => (width * total) / sum(most))
  else if (sum(least) <= total) {
    const share = (total - sum(least)) / (sum(most) - sum(least))
    widths = needs.map((need) => need.least + (need.most - need.least) * share)
  } else widths = least.map((width) => (width * total) / sum(least))
  return widths.map(Math.floor)
}

/**
 * Column widths in twips for a table on a text column `textWidth` wide: within it when every
 * column's longest word fits there, else as wide as the words need up to `pageWidth` (the table
 * then reaches into the margins).
 */
export function columnWidthsByContent(rows: string[][], columns: number, textWidth: number, pageWidth = textWidth): number[] {
  const needs = columnNeeds(rows, columns)
  const words = sum(needs.map((need) => need.least))
  return shareWidths(needs, words <= textWidth ? textWidth : Math.min(Math.ceil(words), pageWidth))
}
