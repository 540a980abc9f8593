import { describe, expect, it } from 'vitest'
import { EditorState } from '@codemirror/state'
import { markSelection } from '../../src/utils/editor/formatMarks'

/** The text after bold marks over `selected`, the first occurrence of it in `doc`. */
function bold(doc: string, selected: string): string {
  const from = doc.indexOf(selected)
  const state = EditorState.create({ doc, selection: { anchor: from, head: from + selected.length } })
  return markSelection(state, { before: '**', after: '**', placeholder: '' }).changes.apply(state.doc).toString()
}

describe('marks over a selection', () => {
  it.each([
    ['a task item', '- [ ] todo\n- [x] done', '- [ ] **todo**\n- [x] **done**'],
    ['a list inside a quote', '> - one\n> 2) two', '> - **one**\n> 2) **two**'],
    ['indented and tabbed lines', '  lead\n\ttab\t', '  **lead**\n\t**tab**\t'],
    ['empty markers', '-\n>\n#\nword', '-\n>\n#\n**word**'],
    ['a heading underline and a table delimiter row', 'Title\n===\n| --- | :-: |', '**Title**\n===\n| --- | :-: |'],
    ['code fences', '```js\ncode\n~~~', '```js\n**code**\n~~~'],
    ['emphasis at a line start is text, not a marker', '*a* b\n**c**', '***a* b**\n****c****'],
    ['a number without its dot is text', '2024 was\n#tag', '**2024 was**\n**#tag**'],
  ])('%s', (_name, doc, expected) => {
    expect(bold(doc, doc)).toBe(expected)
  })

  it('marks only the selected part of a line with markers, behind them', () => {
    expect(bold('- one two', '- one')).toBe('- **one** two')
    expect(bold('- one two', ' two')).toBe('- one **two**')
  })

  it('puts the inner span from the first opening mark to the last closing one', () => {
    const state = EditorState.create({ doc: '- a\n\n- bc\n', selection: { anchor: 0, head: 10 } })
    const { changes, inner } = markSelection(state, { before: '~~', after: '~~', placeholder: 'x' })
    const text = changes.apply(state.doc).toString()
    expect(text).toBe('- ~~a~~\n\n- ~~bc~~\n')
    expect(text.slice(inner.from, inner.to)).toBe('a~~\n\n- ~~bc')
  })
})
