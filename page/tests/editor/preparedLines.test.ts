import { describe, expect, it } from 'vitest'
import { Text } from '@codemirror/state'
import { prepareLines, takeLines } from '../../src/utils/preparedLines'

describe('prepared lines', () => {
  it('gives the lines prepared for a text once, split as the editor splits it', () => {
    const text = 'a\r\nb\rc\nd'
    prepareLines(text)
    const lines = takeLines(text)
    expect(lines).toBeInstanceOf(Text)
    expect((lines as Text).toJSON()).toEqual(['a', 'b', 'c', 'd'])
    expect(takeLines(text)).toBe(text)
  })

  it('gives another text back as it is and lets the prepared lines go', () => {
    prepareLines('first')
    expect(takeLines('second')).toBe('second')
    expect(takeLines('first')).toBe('first')
  })
})
