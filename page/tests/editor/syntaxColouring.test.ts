import { afterEach, describe, expect, it } from 'vitest'
import { EditorState, type ChangeSpec } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { markdown, markdownLanguage } from '@codemirror/lang-markdown'
import { forceParsing, syntaxTree } from '@codemirror/language'
import { oneDarkHighlightStyle } from '@codemirror/theme-one-dark'
import type { Tree } from '@lezer/common'
import { highlightTree, type Highlighter } from '@lezer/highlight'
import { lightHighlightStyle } from '../../src/utils/editor/editorTheme'
import { colourSyntax, syntaxColourer, treeAround } from '../../src/utils/editor/syntaxColouring'

type Span = [from: number, to: number, classes: string]

const SECTION = [
  '## Section',
  '',
  'Text with **strong**, *emphasis*, `code` and a [link](https://example.com "title").',
  '',
  '- item',
  '  - nested [ ] item',
  '1. ordered',
  '',
  '> quoted *remark*',
  '',
  '```js',
  'let x = 1',
  '```',
  '',
  '| a | b |',
  '| - | - |',
  '| ~~c~~ | <b>d</b> |',
  '',
  '---',
].join('\n')

// Long enough that the parser groups the top-level blocks under unnamed nodes.
const LONG = Array.from({ length: 400 }, () => SECTION).join('\n\n')

function spans(tree: Tree, from: number, to: number, styles: Highlighter[] = [lightHighlightStyle, oneDarkHighlightStyle]): Span[] {
  const found: Span[] = []
  highlightTree(tree, styles, (start, end, classes) => found.push([start, end, classes]), from, to)
  return found
}

describe('the top node cut to a stretch', () => {
  const tree = markdownLanguage.parser.parse(LONG)
  const middle = LONG.length >> 1
  const blockStart = LONG.indexOf('```js', middle)
  it.each([
    ['the start', 0, 200],
    ['the middle', middle, middle + 2_000],
    ['the end', LONG.length - 500, LONG.length],
    ['the whole text', 0, LONG.length],
    ['an empty stretch', middle, middle],
    ['a stretch inside one block', blockStart + 2, blockStart + 8],
    ['a stretch from a block boundary', blockStart, blockStart + 30],
    ['a stretch up to a block boundary', blockStart - 40, blockStart],
  ])('colours %s as the whole tree does', (_name, from, to) => {
    expect(tree.children.some((child) => 'type' in child && child.type.isAnonymous)).toBe(true)
    const expected = spans(tree, from, to)
    expect(spans(treeAround(tree, from, to), from, to)).toEqual(expected)
    if (to - from > 100) expect(expected.length).toBeGreaterThan(5)
  })

  it('keeps only the blocks that reach into the stretch', () => {
    const cut = treeAround(tree, middle, middle + 300)
    expect(cut.children.length).toBeGreaterThan(0)
    expect(cut.children.length).toBeLessThan(30)
    cut.children.forEach((child, i) => {
      expect(cut.positions[i] + child.length).toBeGreaterThanOrEqual(middle)
      expect(cut.positions[i]).toBeLessThanOrEqual(middle + 300)
    })
  })
})

describe('the editor colouring', () => {
  const views: EditorView[] = []
  afterEach(() => views.splice(0).forEach((view) => view.destroy()))

  function editor(doc: string): EditorView {
    const extensions = [markdown({ base: markdownLanguage }), colourSyntax(lightHighlightStyle)]
    const view = new EditorView({ state: EditorState.create({ doc, extensions }), parent: document.body })
    views.push(view)
    parsed(view)
    return view
  }

  /** Lets the parser finish the text in view, which a busy machine may leave for later. */
  function parsed(view: EditorView): void {
    expect(forceParsing(view, view.viewport.to, 10_000)).toBe(true)
  }

  function edit(view: EditorView, change: (text: string) => ChangeSpec): void {
    view.dispatch({ changes: change(view.state.doc.toString()) })
    parsed(view)
  }

  function colours(view: EditorView): Span[] {
    const found: Span[] = []
    const iter = view.plugin(syntaxColourer)!.decorations.iter()
    for (; iter.value; iter.next()) found.push([iter.from, iter.to, iter.value.spec.class])
    return found
  }

  // Short enough that the whole of it is in view.
  const doc = SECTION + '\n\n# Last\n\nend *here*'
  // Each edit finds its place in the text the edits before it left.
  const EDITS: [string, (text: string) => ChangeSpec][] = [
    ['typing in a paragraph', (t) => ({ from: t.indexOf('Text') + 4, insert: 'x' })],
    ['opening a code fence above the rest', (t) => ({ from: t.indexOf('> quoted'), insert: '```\n' })],
    ['closing it again', (t) => ({ from: t.indexOf('> quoted'), insert: '```\n' })],
    ['turning a heading into text', (t) => ({ from: t.indexOf('# Last'), to: t.indexOf('# Last') + 2 })],
    ['starting emphasis that closes further on', (t) => ({ from: t.indexOf('Text'), insert: '*' })],
    ['pasting several blocks', (t) => ({ from: t.indexOf('---'), insert: '# Title\n> a\n    code\n' })],
    ['deleting across blocks', (t) => ({ from: t.indexOf('- item'), to: t.indexOf('| a |') })],
    ['replacing everything', (t) => ({ from: 0, to: t.length, insert: '*one* **two**' })],
  ]

  it('after each of a row of edits is that of a new editor on the same text', () => {
    const view = editor(doc)
    for (const [name, change] of EDITS) {
      edit(view, change)
      const text = view.state.doc.toString()
      const freshView = editor(text)
      expect(freshView.visibleRanges, name).toEqual([{ from: 0, to: text.length }])
      const fresh = colours(freshView)
      expect(fresh.length, name).toBeGreaterThan(0)
      expect(colours(view), name).toEqual(fresh)
    }
  })

  /** The visible lines coloured afresh from the whole syntax tree. */
  function recoloured(view: EditorView): Span[] {
    return view.visibleRanges.flatMap(({ from, to }) => spans(syntaxTree(view.state), from, to, [lightHighlightStyle]))
  }

  const TOP_EDITS: [string, (text: string) => ChangeSpec][] = [
    ['typing in the first paragraph', (t) => ({ from: t.indexOf('Text') + 4, insert: 'x' })],
    ['opening a code fence above the rest of the view', (t) => ({ from: t.indexOf('- item'), insert: '```\n' })],
    ['typing inside the open fence', (t) => ({ from: t.indexOf('> quoted'), insert: '**' })],
    ['closing the fence', (t) => ({ from: t.indexOf('> quoted'), insert: '```\n' })],
    ['editing far below the view', (t) => ({ from: t.length - 10, insert: '# far' })],
    ['turning a list item into a heading, length kept', (t) => ({ from: t.indexOf('- item'), to: t.indexOf('- item') + 1, insert: '#' })],
    ['turning code into emphasis, length kept', (t) => ({ from: t.indexOf('`code`'), to: t.indexOf('`code`') + 6, insert: '*code*' })],
    ['deleting the first heading mark', (t) => ({ from: 0, to: 3 })],
    ['starting emphasis that closes further on', (t) => ({ from: t.indexOf('Text'), insert: '*' })],
  ]

  it('of a long document after each of a row of edits is the visible lines coloured afresh', () => {
    const view = editor(LONG.slice(0, 20_000))
    for (const [name, change] of TOP_EDITS) {
      edit(view, change)
      expect(view.viewport.to, name).toBeLessThan(view.state.doc.length / 2)
      const expected = recoloured(view)
      expect(expected.length, name).toBeGreaterThan(5)
      expect(colours(view), name).toEqual(expected)
    }
  })

  it('covers the whole text of a short document', () => {
    const view = editor(doc)
    expect(view.visibleRanges).toEqual([{ from: 0, to: doc.length }])
    expect(colours(view).at(-1)![1]).toBeGreaterThan(doc.lastIndexOf('*'))
  })
})
