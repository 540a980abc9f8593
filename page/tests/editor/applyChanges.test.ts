import { describe, expect, it } from 'vitest'
import { ChangeSet, Text } from '@codemirror/state'
import { applyChanges } from '../../src/utils/editor/applyChanges'

// A small seeded generator, so that a failure can be replayed.
function random(seed: number) {
  return () => {
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed / 2147483648
  }
}

const PIECES = ['a', 'bc', '\n', '\r\n', '中文', '\u{1F600}', ' ', '#', '']

describe('applyChanges', () => {
  it.each(Array.from({ length: 40 }, (_, i) => i + 1))('matches the editor document (seed %i)', (seed) => {
    const next = random(seed)
    const pick = () => PIECES[Math.floor(next() * PIECES.length)]
    const piece = (n: number) => Array.from({ length: n }, pick).join('')

    let doc = Text.of(piece(30).split(/\r\n?|\n/))
    let text = doc.toString()
    for (let round = 0; round < 20; round++) {
      const specs = []
      let from = 0
      while (from <= doc.length && next() < 0.7) {
        from += Math.floor(next() * 5)
        if (from > doc.length) break
        const to = Math.min(doc.length, from + Math.floor(next() * 4))
        specs.push({ from, to, insert: piece(Math.floor(next() * 4)) })
        from = to + 1
      }
      const changes = ChangeSet.of(specs, doc.length)
      doc = changes.apply(doc)
      text = applyChanges(text, changes)
      expect(text).toBe(doc.toString())
    }
  })
})
