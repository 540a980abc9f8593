import { describe, expect, it } from 'vitest'
import { sidewaysShift, type ScrollStrategy, type Span } from '../../src/utils/editor/sidewaysScroll'

// The text shows between 100 and 500, the view scrolled 1000 px from the lines' start;
// scrolled-to stretches keep 5 px from its edges.
const VISIBLE: Span = { left: 100, right: 500 }

describe('sidewaysShift', () => {
  it.each([
    ['a caret in view stays', { left: 300, right: 300 }, 'nearest', 1, 0],
    ['a caret past the right edge', { left: 1047, right: 1047 }, 'nearest', 1, 552],
    ['a caret under the gutter', { left: 60, right: 60 }, 'nearest', -1, -45],
    ['a caret that shows with the lines\' start', { left: -880, right: -880 }, 'nearest', -1, -1000],
    ['a match past the right edge', { left: 3600, right: 3650 }, 'nearest', 1, 3155],
    ['a selection wider than the view, head on the right', { left: 50, right: 900 }, 'nearest', 1, 405],
    ['a selection wider than the view, head on the left', { left: 50, right: 900 }, 'nearest', -1, -55],
    ['to the start', { left: 700, right: 710 }, 'start', 1, 595],
    ['to the end', { left: 700, right: 710 }, 'end', 1, 215],
    ['to the centre', { left: 700, right: 710 }, 'center', 1, 405],
  ] as [string, Span, ScrollStrategy, -1 | 1, number][])('%s', (_name, target, strategy, side, shift) => {
    expect(sidewaysShift(target, VISIBLE, 1000, 5, strategy, side)).toBe(shift)
  })
})
