import { describe, expect, it } from 'vitest'
import { columnNeeds, columnWidthsByContent } from '../../src/utils/docx/columns'

const sum = (values: number[]) => values.reduce((a, b) => a + b, 0)

describe('column widths by content', () => {
  it.each([
    ['equal columns share the width equally', [['a', 'b', 'c']], 9026, [3008, 3008, 3008]],
    ['a column of long text gets more room', [['id', 'a much longer description of the entry']], 9026, null],
  ])('%s', (_, rows, total, expected) => {
    const widths = columnWidthsByContent(rows, rows[0].length, total)
    if (expected) expect(widths).toEqual(expected)
    expect(sum(widths)).toBeLessThanOrEqual(total)
    expect(sum(widths)).toBeGreaterThan(total - rows[0].length)
    expect(widths[0]).toBeLessThanOrEqual(widths[widths.length - 1])
  })

  it('gives every column at least its longest word when the words fit', () => {
    const rows = [['x', 'generateKey', 'y', 'a few short words here and there to fill the line', 'z']]
    const needs = columnNeeds(rows, 5)
    const widths = columnWidthsByContent(rows, 5, 9026)
    widths.forEach((width, i) => expect(width).toBeGreaterThanOrEqual(Math.floor(needs[i].least)))
  })

  it('takes a wide wordy table into the margins, up to the page, before breaking a word', () => {
    const rows = [Array.from({ length: 10 }, (_, i) => `identifier${i}`)]
    const words = sum(columnNeeds(rows, 10).map((need) => need.least))
    expect(words).toBeGreaterThan(9026)
    const widths = columnWidthsByContent(rows, 10, 9026, 20000)
    expect(sum(widths)).toBeGreaterThanOrEqual(Math.floor(words) - 10)
    expect(sum(columnWidthsByContent(rows, 10, 9026, 10466))).toBeLessThanOrEqual(10466)
  })

  it('breaks letters of wide scripts, not their whole run', () => {
    const [cjk] = columnNeeds([['这是一段没有空格的中文文字']], 1)
    const [latin] = columnNeeds([['thisisonelongwordwithoutspaces']], 1)
    expect(cjk.least).toBeLessThan(cjk.most)
    expect(latin.least).toBe(latin.most)
  })
})
