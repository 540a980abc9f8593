import './pageEnvironment'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { RenderedBlocks, renderMarkdownBlocks } from '../../src/utils/preview/blocks'
import { shownBlocks } from '../../src/utils/preview/blockGroups'
import { createPreviewSanitizer } from '../../src/utils/preview/sanitize'
import { initMarkdownIt } from '../../src/utils/preview/parser'
import { createPreviewRenderer } from '../../src/utils/preview/renderPass'
import { fixture, shownMarkup } from './harness'
import { charts, echarts, mermaid, resetLibraryMocks } from './libraryMocks'

vi.mock('mermaid', async () => ({ default: (await import('./libraryMocks')).mermaid }))
vi.mock('echarts', async () => (await import('./libraryMocks')).echarts)

const fence = (language: string, body: string) => `\`\`\`${language}\n${body}\n\`\`\`\n`

function preview(theme: { value: 'default' | 'dark' } = { value: 'default' }) {
  const root = document.body.appendChild(document.createElement('div'))
  const renderer = createPreviewRenderer({ diagramTheme: () => theme.value, onHeadings: () => {}, openLink: () => {} })
  const show = async (text: string) => {
    await renderer.ready
    await renderer.render(root, text, true)
    await flushPromises()
    return root
  }
  return { root, show }
}

// Drawings get a fresh library id each time they are drawn.
const comparable = (root: HTMLElement) => shownMarkup(root).replace(/tolvane-diagram-\d+/g, 'drawing')

beforeEach(() => {
  resetLibraryMocks()
  document.body.replaceChildren()
})

describe('RenderedBlocks', () => {
  it('takes out with a block what the steps put in its place or after it', () => {
    const root = document.createElement('div')
    const blocks = new RenderedBlocks()
    const sanitize = createPreviewSanitizer()
    const { added } = blocks.update(root, ['<p>keep</p>', '<table></table>', '<pre>code</pre>'], sanitize)
    const [, table, pre] = added
    blocks.insertAfter(table, document.createElement('nav'))
    blocks.replace(pre, document.createElement('aside'))
    const { removed } = blocks.update(root, ['<p>keep</p>', '<h1>new</h1>'], sanitize)
    expect(shownMarkup(root)).toBe('<p>keep</p><h1>new</h1>')
    expect(removed.map((node) => node.nodeName)).toEqual(['TABLE', 'NAV', 'ASIDE'])
  })
})

describe('the boxes that group the blocks', () => {
  const paragraphs = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `<p>${from + i}</p>\n`)
  /**
   * The boxes' sizes in nodes, each box on a shelf that holds a few dozen boxes, none empty; the
   * first and last shelves marked as such, and the end of the shelves after them.
   */
  const boxSizes = (root: Element) => {
    const end = root.lastElementChild!
    expect([end.className, end.childNodes.length]).toEqual(['block-shelves-end', 0])
    const shelves = [...root.childNodes].slice(0, -1) as Element[]
    expect(shelves.map((shelf) => [shelf.classList.contains('first-shelf'), shelf.classList.contains('last-shelf')])).toEqual(
      shelves.map((_shelf, i) => [i === 0, i === shelves.length - 1]),
    )
    return shelves.flatMap(shelfSizes)
  }
  const shelfSizes = (shelf: Element) => {
    expect(shelf.classList.contains('block-shelf')).toBe(true)
    expect(shelf.childNodes.length).toBeGreaterThan(0)
    expect(shelf.childNodes.length).toBeLessThanOrEqual(64)
    return [...shelf.childNodes].map((box) => {
      expect((box as Element).className).toBe('block-group')
      return box.childNodes.length
    })
  }
  const boxCount = (root: Element) => root.querySelectorAll('.block-group').length

  function stepped(root: Element, blocks: RenderedBlocks, html: string[], budget: number): void {
    const update = blocks.begin(root, html)
    const sanitize = createPreviewSanitizer()
    while (!update.done) {
      update.next(sanitize, budget)
      update.show()
    }
  }

  it.each([
    ['in one step', Infinity],
    ['a few blocks a step', 40],
  ])('hold a long document %s in boxes of a few hundred nodes', (_name, budget) => {
    const root = document.createElement('div')
    const html = paragraphs(0, 3000)
    stepped(root, new RenderedBlocks(), html, budget)
    const sizes = boxSizes(root)
    expect(sizes.length).toBeGreaterThan(10)
    expect(Math.max(...sizes)).toBeLessThanOrEqual(400)
    expect(shownMarkup(root)).toBe(html.join(''))
  })

  it.each([
    ['a few blocks in the middle of a box', 1500, 1500, 5],
    ['many blocks in the middle of a box', 1501, 1501, 2000],
    ['many blocks at the start', 0, 0, 2000],
    ['many blocks at the end', 3000, 3000, 2000],
    ['many blocks in place of a few', 1490, 1510, 2000],
    ['a few blocks in place of many across boxes', 500, 2500, 3],
    ['more blocks in the middle of a box than a shelf holds boxes', 1501, 1501, 9000],
  ])('stay small and in order when an edit puts in %s', (_name, from, to, count) => {
    const root = document.createElement('div')
    const blocks = new RenderedBlocks()
    const html = paragraphs(0, 3000)
    stepped(root, blocks, html, Infinity)
    const kept = shownBlocks(root).filter((_node, i) => i < from || i >= to)
    const edited = [...html.slice(0, from), ...Array.from({ length: count }, (_, i) => `<h2>new ${i}</h2>\n`), ...html.slice(to)]
    stepped(root, blocks, edited, 200)
    expect(shownMarkup(root)).toBe(edited.join(''))
    const sizes = boxSizes(root)
    expect(Math.max(...sizes)).toBeLessThanOrEqual(400)
    expect(Math.min(...sizes)).toBeGreaterThan(0)
    // The blocks kept are the same elements, moved at most.
    expect(shownBlocks(root).filter((element) => element.tagName === 'P')).toEqual(kept)
  })

  it('never split a block between two boxes, so a changed block leaves nothing of itself behind', () => {
    const root = document.createElement('div')
    const blocks = new RenderedBlocks()
    // A footnotes block is four nodes; here it straddles the 200th node.
    const notes = (text: string) => `<hr class="footnotes-sep">\n<section class="footnotes"><p>${text}</p></section>\n`
    const html = [...paragraphs(0, 99), notes('first'), ...paragraphs(99, 300)]
    stepped(root, blocks, html, Infinity)
    const edited = [...paragraphs(0, 99), notes('second'), ...paragraphs(99, 300)]
    stepped(root, blocks, edited, Infinity)
    expect(shownMarkup(root)).toBe(edited.join(''))
    expect(root.querySelectorAll('section.footnotes')).toHaveLength(1)
  })

  it('cut a box short after a few very long blocks', () => {
    const root = document.createElement('div')
    const html = Array.from({ length: 12 }, (_, i) => `<p>${`${i} `.repeat(6000)}</p>\n`)
    stepped(root, new RenderedBlocks(), html, Infinity)
    expect(boxCount(root)).toBeGreaterThanOrEqual(4)
    expect(shownMarkup(root)).toBe(html.join(''))
  })

  it('are taken out with their last block, and a page changed by another hand is shown afresh', () => {
    const root = document.createElement('div')
    const blocks = new RenderedBlocks()
    stepped(root, blocks, paragraphs(0, 1000), Infinity)
    const boxes = boxCount(root)
    stepped(root, blocks, paragraphs(0, 50), Infinity)
    expect(boxCount(root)).toBe(1)
    expect(root.querySelectorAll('.block-shelf')).toHaveLength(1)
    expect(boxes).toBeGreaterThan(1)
    root.firstElementChild!.remove()
    root.append(Object.assign(document.createElement('p'), { textContent: 'stray' }))
    stepped(root, blocks, paragraphs(0, 100), Infinity)
    expect(shownMarkup(root)).toBe(paragraphs(0, 100).join(''))
  })
})

describe('rendering block by block', () => {
  it.each(['every-construct.md', 'hostile/script-tags.md', 'hostile/event-handler-attributes.md'])('joins to the whole rendering of %s', async (name) => {
    const md = await initMarkdownIt()
    const text = fixture(name)
    expect(renderMarkdownBlocks(md, text).blocks.join('')).toBe(md.render(text, { headingCount: 0, headingLines: [] }))
  })

  const base = [
    '# Title',
    'Intro paragraph.',
    fence('mermaid', 'graph TD\n  A --> B'),
    '| a | b |\n| - | - |\n| 1 | 2 |',
    fence('chart', '{"series": []}'),
    '## Middle',
    'Formula \\(x^2\\) here.',
    fence('mermaid', 'graph LR\n  C --> D'),
    '- [x] task',
    'Note[^1].\n\n[^1]: The note.',
  ].join('\n\n')

  it.each([
    ['a word changed in a paragraph', (t: string) => t.replace('Intro paragraph', 'Intro text')],
    ['a heading added at the top', (t: string) => `# New first\n\n${t}`],
    ['a table added before the others', (t: string) => t.replace('Intro paragraph.', 'Intro.\n\n| x |\n| - |\n| 0 |')],
    ['a diagram added before the others', (t: string) => t.replace('# Title', `# Title\n\n${fence('mermaid', 'graph TD\n  Z --> Y')}`)],
    ['a diagram and a chart removed', (t: string) => t.replace(fence('mermaid', 'graph TD\n  A --> B'), '').replace(fence('chart', '{"series": []}'), '')],
    ['two diagrams swapped', (t: string) => t.replace('A --> B', 'TMP').replace('C --> D', 'A --> B').replace('TMP', 'C --> D')],
    ['a table cell changed', (t: string) => t.replace('| 1 | 2 |', '| 1 | 3 |')],
    ['a footnote added', (t: string) => t.replace('Intro paragraph.', 'Intro[^0].\n\n[^0]: First.')],
    ['everything removed', () => ''],
  ])('leaves the page as a fresh rendering would after %s', async (_name, edit) => {
    const incremental = preview()
    await incremental.show(base)
    const edited = edit(base)
    await incremental.show(edited)
    const fresh = preview()
    await fresh.show(edited)
    expect(comparable(incremental.root)).toBe(comparable(fresh.root))
    const ids = (selector: string) => [...incremental.root.querySelectorAll(selector)].map((element) => element.id)
    const numbered = (prefix: string, count: number) => Array.from({ length: count }, (_, n) => `${prefix}${n}`)
    expect(ids('.mermaid')).toEqual(numbered('mermaid-', ids('.mermaid').length))
    expect(ids('.chart-container')).toEqual(numbered('chart-', ids('.chart-container').length))
  })

  it('touches only the blocks that changed', async () => {
    const { root, show } = preview()
    await show(base)
    const before = shownBlocks(root)
    await show(base.replace('Intro paragraph', 'Intro text'))
    const after = shownBlocks(root)
    expect(after.filter((node) => !before.includes(node)).map((node) => node.outerHTML)).toEqual(['<p>Intro text.</p>'])
    expect(mermaid.render).toHaveBeenCalledTimes(2)
    expect(echarts.init).toHaveBeenCalledTimes(1)
  })

  it('draws the diagrams again, and only they, when the theme changes', async () => {
    const theme = { value: 'default' as 'default' | 'dark' }
    const { root, show } = preview(theme)
    await show(base)
    const chart = root.querySelector('.chart-container')
    theme.value = 'dark'
    await show(base)
    expect(mermaid.render).toHaveBeenCalledTimes(4)
    expect(mermaid.initialize.mock.calls.at(-1)![0]).toMatchObject({ theme: 'dark' })
    expect(root.querySelector('.chart-container')).toBe(chart)
    expect(charts[0].dispose).not.toHaveBeenCalled()
    // A canvas put back into the page is painted again, or WebKitGTK shows it blank.
    expect(charts[0].repaints).toBe(1)
  })

  it('measures the boxes again only once a new width has stayed for a moment, not at each step of a drag', async () => {
    const widthChanged: Array<() => void> = []
    vi.stubGlobal('ResizeObserver', class {
      constructor(callback: () => void) {
        widthChanged.push(callback)
      }
      observe() {}
      disconnect() {}
    })
    // Every box is out of view, its content skipped, until it is laid out on purpose.
    const visibility = Element.prototype.checkVisibility
    Element.prototype.checkVisibility = function (this: Element) {
      return (this.parentElement as HTMLElement | null)?.style.contentVisibility === 'visible'
    }
    const laidOut: Element[] = []
    const rect = HTMLElement.prototype.getBoundingClientRect
    const measuring = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this.style.contentVisibility === 'visible') laidOut.push(this)
      return rect.call(this)
    })
    try {
      const { root, show } = preview()
      let width = 600
      vi.spyOn(root, 'clientWidth', 'get').mockImplementation(() => width)
      await show(Array.from({ length: 150 }, (_, i) => `paragraph ${i}`).join('\n\n'))
      const boxes = root.querySelectorAll('.block-group').length
      expect(boxes).toBeGreaterThan(1)
      await vi.waitFor(() => expect(laidOut).toHaveLength(boxes))
      laidOut.length = 0
      for (const step of [650, 700, 750]) {
        width = step
        widthChanged.forEach((changed) => changed())
        await new Promise((resolve) => setTimeout(resolve, 100))
      }
      expect(laidOut).toHaveLength(0)
      await vi.waitFor(() => expect(laidOut).toHaveLength(boxes), { timeout: 3000 })
    } finally {
      vi.unstubAllGlobals()
      measuring.mockRestore()
      Element.prototype.checkVisibility = visibility
    }
  })

  it('paints a chart again when the page draws its box after skipping it', async () => {
    const { root, show } = preview()
    await show(base)
    const box = root.querySelector('.chart-container')!.closest('.block-group')!
    const stateChange = (skipped: boolean) => box.dispatchEvent(Object.assign(new Event('contentvisibilityautostatechange'), { skipped }))
    stateChange(true)
    expect(charts[0].repaints).toBe(0)
    stateChange(false)
    expect(charts[0].repaints).toBe(1)
  })

  it('disposes a chart whose block changed and draws the new one', async () => {
    const { root, show } = preview()
    await show(base)
    await show(base.replace('{"series": []}', '{"series": [{"type": "bar"}]}'))
    expect(charts.map((chart) => chart.dispose.mock.calls.length)).toEqual([1, 0])
    expect(root.querySelectorAll('.chart-container')).toHaveLength(1)
  })

  it('exports a table under the number it has when its button is clicked', async () => {
    const { root, show } = preview()
    await show(base)
    const exportButton = root.querySelector<HTMLButtonElement>('.export-excel-btn')!
    await show(`| first |\n| - |\n| 0 |\n\n${base}`)
    expect(root.querySelectorAll('.export-excel-btn')[1]).toBe(exportButton)
    const exported = vi.spyOn(await import('../../src/utils/fileOperations'), 'exportFile').mockResolvedValue(null)
    exportButton.click()
    await vi.waitFor(() => expect(exported).toHaveBeenCalled(), { timeout: 10000 })
    expect(exported.mock.calls[0][0]).toBe('table-1.xlsx')
  }, 30000)
})
