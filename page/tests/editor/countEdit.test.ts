import { describe, expect, it } from 'vitest'
import { ChangeSet, EditorState, type ChangeSpec } from '@codemirror/state'
import { countEdit } from '../../src/utils/editor/countEdit'
import { countText } from '../../src/composables/useWordCount'

const BASE = 'alpha beta\n\n中文 段落\n   \nlast line'

/** Applies the edits one after another, as transactions, and gives the whole change. */
function edited(text: string, edits: ChangeSpec[]) {
  const start = EditorState.create({ doc: text })
  let state = start
  let changes = ChangeSet.empty(start.doc.length)
  for (const spec of edits) {
    const transaction = state.update({ changes: spec })
    changes = changes.compose(transaction.changes)
    state = transaction.state
  }
  return { before: start.doc, after: state.doc, changes }
}

describe('countEdit', () => {
  const cases: [string, string, ChangeSpec[]][] = [
    ['a letter inside a word', BASE, [{ from: 2, insert: 'x' }]],
    ['a space splits a word', BASE, [{ from: 2, insert: ' ' }]],
    ['deleting a space joins two words', BASE, [{ from: 5, to: 6 }]],
    ['a line feed splits a line', BASE, [{ from: 3, insert: '\n' }]],
    ['deleting line feeds joins lines', BASE, [{ from: 10, to: 12 }]],
    ['a blank line gets text', BASE, [{ from: 11, insert: 'x' }]],
    ['a line loses all its text', BASE, [{ from: BASE.length - 9, to: BASE.length }]],
    ['text in a line of spaces', BASE, [{ from: 20, insert: '字' }]],
    ['two changes on one line', BASE, [[{ from: 0, insert: 'x ' }, { from: 10, insert: ' y' }]]],
    ['changes on lines far apart', BASE, [[{ from: 0, to: 5, insert: '文' }, { from: BASE.length, insert: '\nmore words' }]]],
    ['a paste of several lines', BASE, [{ from: 6, to: 10, insert: 'one\n\ntwo 三\n' }]],
    ['replacing everything', BASE, [{ from: 0, to: BASE.length, insert: 'new text\nhere' }]],
    ['deleting everything', BASE, [{ from: 0, to: BASE.length }]],
    ['typing into an empty text', '', [{ from: 0, insert: 'a' }, { from: 1, insert: 'b c' }, { from: 4, insert: '\n' }]],
    ['edits composed over several keystrokes', BASE, [{ from: 2, insert: 'x' }, { from: 12, insert: '\n\nnew' }, { from: 0, to: 3 }]],
    ['exotic spaces and letters beyond ASCII', BASE, [{ from: 6, insert: '\u3000naïve\u00a0' }]],
  ]

  it.each(cases)('%s: equals a full count of the new text', (_name, text, edits) => {
    const { before, after, changes } = edited(text, edits)
    expect(countEdit(countText(before.toString()), before, after, changes)).toEqual(countText(after.toString()))
  })

  it('carries over counts it was given for the lines it does not touch', () => {
    const { before, after, changes } = edited(BASE, [{ from: 0, insert: 'x' }])
    const given = { ...countText(BASE), words: 1000 }
    expect(countEdit(given, before, after, changes).words).toBe(1000)
  })
})
