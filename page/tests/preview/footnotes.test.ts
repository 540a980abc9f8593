import { describe, expect, it } from 'vitest'
import MarkdownIt from 'markdown-it'
import footnote from 'markdown-it-footnote'
import { linearFootnoteTail } from '../../src/utils/preview/footnoteTail'

const notes = [
  'One[^a] and two[^b] and one again[^a], inline^[an *inline* note].',
  '',
  '[^a]: First note',
  '    with a second paragraph.',
  '',
  '    > and a quote',
  '',
  '[^b]: Second note.',
  '',
  '[^unused]: Never referenced.',
  '',
  'After the notes[^b].',
].join('\n')

describe('footnotes appended in linear time', () => {
  it.each([
    ['notes of every kind', notes],
    ['many notes', Array.from({ length: 300 }, (_, i) => `Text ${i}[^n${i}].\n\n[^n${i}]: Note ${i}.\n`).join('\n')],
    ['no notes', '# Title\n\nPlain text.\n'],
  ])('render %s exactly as the plugin alone does', (_name, text) => {
    const plugin = new MarkdownIt().use(footnote as never)
    const linear = new MarkdownIt().use(footnote as never)
    linearFootnoteTail(linear)
    expect(linear.render(text)).toBe(plugin.render(text))
  })
})
