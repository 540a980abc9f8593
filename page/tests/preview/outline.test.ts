import './pageEnvironment'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { EditorState } from '@codemirror/state'
import { EditorView } from '@codemirror/view'
import { ref } from 'vue'
import { buildTocTree, useTableOfContents } from '../../src/composables/useTableOfContents'
import TableOfContents from '../../src/components/TableOfContents.vue'
import { i18n } from '../../src/i18n'
import type { HeadingItem, TocItem } from '../../src/types'
import { fixture, renderText } from './harness'

vi.mock('mermaid', async () => ({ default: (await import('./libraryMocks')).mermaid }))

const headingsOf = (levels: number[]): HeadingItem[] =>
  levels.map((level, i) => ({ id: `heading-${i}`, level, title: `h${i}` }))

/** The tree as nested ids: "heading-0(heading-1(heading-2))". */
const shape = (items: TocItem[]): string =>
  items.map((item) => (item.children ? `${item.id}(${shape(item.children)})` : item.id)).join(' ')

describe('buildTocTree', () => {
  it.each([
    [[1, 2, 3, 2, 1], 'heading-0(heading-1(heading-2) heading-3) heading-4'],
    [[2, 3, 1], 'heading-0(heading-1) heading-2'],
    [[3, 2], 'heading-0 heading-1'],
    [[1, 3, 2], 'heading-0(heading-1 heading-2)'],
    [[], ''],
  ])('levels %j give %s', (levels, expected) => {
    expect(shape(buildTocTree(headingsOf(levels)))).toBe(expected)
  })

  it('gives children only to entries that have some, and copies id, level and title', () => {
    const [root] = buildTocTree([{ id: 'heading-0', level: 1, title: 'Only', line: 3 } as HeadingItem])
    expect(root).toEqual({ id: 'heading-0', level: 1, title: 'Only' })
  })
})

describe('the outline after each report', () => {
  it.each([
    ['the same headings', (h: HeadingItem[]) => h.map((item) => ({ ...item })), true],
    ['a title changed', (h: HeadingItem[]) => h.map((item, i) => (i === 2 ? { ...item, title: 'changed' } : { ...item })), false],
    ['a level changed', (h: HeadingItem[]) => h.map((item, i) => (i === 1 ? { ...item, level: 3 } : { ...item })), false],
    ['a heading added', (h: HeadingItem[]) => [...h, { id: 'heading-4', level: 2, title: 'h4' }], false],
  ])('after a report of %s, keeps the tree only when nothing changed', (_name, next, kept) => {
    const outline = useTableOfContents({ activeDocumentId: () => 'tab-1' })
    const headings = headingsOf([1, 2, 2, 1])
    outline.handleHeadingsUpdated(headings, 'first text')
    const tree = outline.tocItems.value
    outline.handleHeadingsUpdated(next(headings), 'second text')
    expect(outline.tocItems.value === tree).toBe(kept)
    expect(outline.tocItems.value).toEqual(buildTocTree(next(headings)))
  })
})

describe('the outline of the active document', () => {
  let view: EditorView | null = null
  afterEach(() => {
    view?.destroy()
    view = null
    document.body.replaceChildren()
  })

  function editorWith(text: string): EditorView {
    view = new EditorView({ state: EditorState.create({ doc: text }), parent: document.body })
    return view
  }

  async function outlineOf(text: string) {
    const activeId = ref<string | null>('tab-1')
    const editor = editorWith(text)
    const outline = useTableOfContents({ getEditorView: () => editor, activeDocumentId: () => activeId.value })
    const { headings } = await renderText(text)
    outline.handleHeadingsUpdated(headings)
    const caretLineAfter = (id: string) => {
      outline.scrollToHeading(id)
      return editor.state.doc.lineAt(editor.state.selection.main.head).text
    }
    return { outline, activeId, editor, caretLineAfter }
  }

  it.each([
    ['a "#" line inside a code fence', '```sh\n# not a heading\n```\n\n# Real\n', 'heading-0', '# Real'],
    ['a setext heading', 'Intro\n\nUnderlined\n==========\n\n## Next\n', 'heading-1', '## Next'],
    ['an indented heading', '   # Indented\n\ntext\n\n## Second\n', 'heading-0', '   # Indented'],
    ['a heading made of hash signs alone', '#\n\n# Named\n', 'heading-1', '# Named'],
  ])('puts the caret on the heading\'s own line after %s', async (_name, text, id, line) => {
    const { caretLineAfter } = await outlineOf(text)
    expect(caretLineAfter(id)).toBe(line)
  })

  it('finds the line of a heading below converted box art', async () => {
    const text = `# Top\n\n${fixture('box-art/tree.md')}\n## Below the tree\n`
    const { caretLineAfter } = await outlineOf(text)
    expect(caretLineAfter('heading-1')).toBe('## Below the tree')
  })

  it('scrolls the preview to the heading and shows the caret\'s line at the top of the editor', async () => {
    const { caretLineAfter, editor } = await outlineOf('# One\n\n# Two\n')
    const scrolled = vi.fn()
    document.getElementById('heading-1')!.scrollIntoView = scrolled
    const dispatch = vi.spyOn(editor, 'dispatch')
    expect(caretLineAfter('heading-1')).toBe('# Two')
    expect(scrolled).toHaveBeenCalledWith({ behavior: 'smooth', block: 'start' })
    expect(dispatch.mock.calls[0][0]).toMatchObject({ selection: { anchor: 7 } })
    expect(document.activeElement).toBe(editor.contentDOM)
  })

  it('leaves the editor alone when its panel is hidden', async () => {
    const { outline, editor } = await outlineOf('# One\n\n# Two\n')
    editor.dom.remove()
    outline.scrollToHeading('heading-1')
    expect(editor.state.selection.main.head).toBe(0)
  })

  it('never shows another document\'s headings', async () => {
    const { outline, activeId } = await outlineOf('# One\n')
    expect(outline.tocItems.value.map((item) => item.title)).toEqual(['One'])
    activeId.value = 'tab-2'
    expect(outline.tocItems.value).toEqual([])
    activeId.value = 'tab-1'
    expect(outline.tocItems.value.map((item) => item.title)).toEqual(['One'])
  })

  it('does not move the caret from the headings of another document', async () => {
    const { outline, activeId, editor } = await outlineOf('x\n\n# One\n')
    activeId.value = 'tab-2'
    outline.scrollToHeading('heading-0')
    expect(editor.state.selection.main.head).toBe(0)
  })
})

describe('TableOfContents', () => {
  const items = buildTocTree([
    { id: 'heading-0', level: 2, title: 'Preface' },
    { id: 'heading-1', level: 3, title: 'Thanks' },
    { id: 'heading-2', level: 1, title: 'Guide' },
    { id: 'heading-3', level: 2, title: 'Install' },
    { id: 'heading-4', level: 3, title: 'Linux' },
    { id: 'heading-5', level: 2, title: 'Use' },
  ])

  const mountOutline = (entries: TocItem[]) => mount(TableOfContents, { props: { items: entries }, global: { plugins: [i18n] } })

  it('shows the outline title and one row per entry, indented by nesting, with bullets from level 2', () => {
    const wrapper = mountOutline(items)
    expect(wrapper.find('.toc-header h3').text()).toBe(i18n.global.t('sidebar.outline'))
    const rows = wrapper.findAll('.toc-item').map((item) => [
      item.classes().find((c) => c.startsWith('toc-level-')),
      item.find(':scope > .toc-link').attributes('title'),
      item.find(':scope > .toc-link .toc-bullet').exists(),
      (item.element as HTMLElement).style.paddingLeft || '0px',
      item.classes('toc-strong'),
    ])
    // A level-1 entry and everything nested below it are bold; the level-2 root before it is not.
    expect(rows).toEqual([
      ['toc-level-2', 'Preface', true, '0px', false],
      ['toc-level-3', 'Thanks', true, '16px', false],
      ['toc-level-1', 'Guide', false, '0px', true],
      ['toc-level-2', 'Install', true, '16px', true],
      ['toc-level-3', 'Linux', true, '32px', true],
      ['toc-level-2', 'Use', true, '16px', true],
    ])
  })

  it('passes a click on a nested row on as its heading id', async () => {
    const wrapper = mountOutline(items)
    await wrapper.find('.toc-link[title="Linux"]').trigger('click')
    await wrapper.find('.toc-level-1 > .toc-link').trigger('click')
    expect(wrapper.emitted('click')).toEqual([['heading-4'], ['heading-2']])
  })

  describe('of thousands of headings', () => {
    const ROW = 31.5
    const VIEW = 600
    // Chapters of one level-1 heading and nine level-2 headings each.
    const many = buildTocTree(headingsOf(Array.from({ length: 3300 }, (_, i) => (i % 10 === 0 ? 1 : 2))))
    afterEach(() => vi.restoreAllMocks())

    function withSizes() {
      vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
        return this.classList.contains('toc-content') ? VIEW : 0
      })
      vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
        return { height: this.classList.contains('toc-item') ? ROW : 0 } as DOMRect
      })
    }

    const titles = (wrapper: ReturnType<typeof mountOutline>) => wrapper.findAll('.toc-text').map((e) => e.text())

    it('draws only the rows near the view, and the rows of wherever the list is scrolled to', async () => {
      withSizes()
      const wrapper = mountOutline(many)
      await flushPromises()
      expect(titles(wrapper).slice(0, 2)).toEqual(['h0', 'h1'])
      expect(titles(wrapper).length).toBeLessThan(100)

      const list = wrapper.find('.toc-content').element as HTMLElement
      list.scrollTop = 3000 * ROW
      list.dispatchEvent(new Event('scroll'))
      await flushPromises()
      const drawn = titles(wrapper)
      expect(drawn.length).toBeLessThan(100)
      const first = Number(drawn[0].slice(1))
      expect(drawn).toEqual(Array.from({ length: drawn.length }, (_, i) => `h${first + i}`))
      expect(drawn).toContain('h3000')
      // The spacers keep the list as tall as all its rows.
      const spacer = (wrapper.find('.toc-rows').element as HTMLElement).style
      expect(parseFloat(spacer.paddingTop)).toBe(first * ROW)
      expect(parseFloat(spacer.paddingBottom)).toBe((3300 - first - drawn.length) * ROW)

      await wrapper.findAll('.toc-link').find((row) => row.text() === 'h3005')!.trigger('click')
      expect(wrapper.emitted('click')).toEqual([['heading-3005']])
    })

    it('shrinks to the rows of a shorter outline that replaces a long one scrolled far down', async () => {
      withSizes()
      const wrapper = mountOutline(many)
      const list = wrapper.find('.toc-content').element as HTMLElement
      list.scrollTop = 3000 * ROW
      list.dispatchEvent(new Event('scroll'))
      await flushPromises()
      await wrapper.setProps({ items: buildTocTree(headingsOf([1, 2, 2])) })
      await flushPromises()
      // No taller than its three rows, so the page brings the scroll position back within them.
      const spacer = (wrapper.find('.toc-rows').element as HTMLElement).style
      expect(parseFloat(spacer.paddingTop)).toBeLessThanOrEqual(3 * ROW)
      expect(parseFloat(spacer.paddingBottom)).toBe(0)
    })
  })
})

describe('the outline after the text moved on', () => {
  afterEach(() => document.body.replaceChildren())

  it.each([
    ['heading-0', '# One'],
    ['heading-1', '## Two'],
  ])('puts the caret on %s\'s line in the current text when the last report is older', async (id, line) => {
    const first = '# One\n\n## Two\n'
    const { headings } = await renderText(first)
    // The preview was hidden after this report: the text changed and no new report came.
    const text = 'Intro line\n\nmore\n\n# One\n\n```\n# not a heading\n```\n\n## Two\n'
    const editor = new EditorView({ state: EditorState.create({ doc: text }), parent: document.body })
    const outline = useTableOfContents({ getEditorView: () => editor, activeDocumentId: () => 'tab-1', activeText: () => text })
    outline.handleHeadingsUpdated(headings, first)
    outline.scrollToHeading(id)
    expect(editor.state.doc.lineAt(editor.state.selection.main.head).text).toBe(line)
    editor.destroy()
  })

  it('opens the closed spoilers around a heading before it scrolls there', async () => {
    const { root, headings } = await renderText('# Top\n\n::: spoiler\n## Hidden\n:::\n')
    const outline = useTableOfContents({ activeDocumentId: () => 'tab-1' })
    outline.handleHeadingsUpdated(headings)
    const details = root.querySelector('details')!
    expect(details.open).toBe(false)
    const scrolled = vi.fn(() => expect(details.open).toBe(true))
    document.getElementById('heading-1')!.scrollIntoView = scrolled
    outline.scrollToHeading('heading-1')
    expect(scrolled).toHaveBeenCalled()
  })
})
