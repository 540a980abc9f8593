import { describe, expect, it } from 'vitest'
import { isHtml } from '../../src/utils/preview/isHtml'

describe('isHtml', () => {
  it.each([
    ['page.html', '# text', true],
    ['PAGE.HTM', '', true],
    ['archive.html.md', '', false],
    ['html', '', true],
    ['notes.md', '  \n<!DOCTYPE html><p>x', true],
    ['notes.md', '<html>', true],
    ['notes.md', '<HTML>', true],
    ['notes.md', '<!doctype html>', false],
    ['notes.md', '<Html>', false],
    ['notes.md', 'text <html>', false],
    [undefined, '<!DOCTYPE html>', true],
    [undefined, '# x', false],
  ])('%s with %j → %s', (fileName, text, expected) => {
    expect(isHtml(fileName, text)).toBe(expected)
  })
})
