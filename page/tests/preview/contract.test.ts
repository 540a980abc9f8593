import './pageEnvironment'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { shownBlocks } from '../../src/utils/preview/blockGroups'
import { fixture, renderText, type Rendered } from './harness'
import { resetLibraryMocks } from './libraryMocks'

vi.mock('mermaid', async () => ({ default: (await import('./libraryMocks')).mermaid }))
vi.mock('echarts', async () => (await import('./libraryMocks')).echarts)

// The exporters read the rendered page by these elements, classes and ids.
describe('the rendered element contract', () => {
  let page: Rendered
  const one = (selector: string) => {
    const found = page.root.querySelectorAll(selector)
    expect(found, selector).toHaveLength(1)
    return found[0] as HTMLElement
  }

  beforeEach(async () => {
    resetLibraryMocks()
    page = await renderText(fixture('every-construct.md'))
  })

  it('numbers the headings in rendering order, overriding an id of the attribute syntax', () => {
    const headings = [...page.root.querySelectorAll('h1, h2, h3')].map((h) => `${h.tagName}#${h.id}`)
    expect(headings).toEqual(['H1#heading-0', 'H2#heading-1', 'H3#heading-2'])
    expect(page.root.querySelector('#custom')).toBeNull()
  })

  it('wraps a code block with its header, label, copy button and language class', () => {
    const wrapper = one('code.language-js').closest('.code-block-wrapper')!
    const header = wrapper.firstElementChild!
    expect(header.className).toBe('code-header')
    expect([...header.children].map((child) => child.outerHTML)).toEqual([
      '<span class="code-lang">js</span>',
      '<button class="code-copy-btn" onclick="copyCode(this)">📋 复制</button>',
    ])
    const pre = wrapper.children[1]
    expect(pre.tagName).toBe('PRE')
    expect(pre.className).toBe('hljs')
    expect(pre.firstElementChild!.className).toBe('language-js')
    expect(pre.textContent).toBe('const a = 1 < 2\n')
  })

  it('leaves out the label and the language class of a block without an info word', () => {
    const plain = [...page.root.querySelectorAll('.code-block-wrapper')].find((w) => w.textContent!.includes('plain text'))!
    expect(plain.querySelector('.code-lang')).toBeNull()
    expect(plain.querySelector('code')!.hasAttribute('class')).toBe(false)
  })

  it('puts a diagram container with its drawing in place of the whole code block', () => {
    const diagram = one('div.mermaid')
    expect(diagram.id).toBe('mermaid-0')
    expect(shownBlocks(page.root)).toContain(diagram)
    expect(diagram.querySelector('svg')).not.toBeNull()
  })

  it('puts a chart container of 100 % by 400 px with a canvas in place of the whole code block', () => {
    const chart = one('div.chart-container')
    expect(chart.id).toBe('chart-0')
    expect(shownBlocks(page.root)).toContain(chart)
    expect([chart.style.width, chart.style.height]).toEqual(['100%', '400px'])
    expect(chart.querySelector('canvas')).not.toBeNull()
  })

  it('keeps a formula block\'s wrapper and header and replaces only the pre by a classless div', () => {
    const blocks = [...page.root.querySelectorAll('.code-block-wrapper')]
    const math = blocks.find((w) => w.querySelector('.code-lang')?.textContent === 'math')!
    expect(math.children[0].className).toBe('code-header')
    expect(math.children[1].tagName).toBe('DIV')
    expect(math.children[1].className).toBe('')
    expect(math.children[1].querySelector('.katex')).not.toBeNull()
    expect(math.querySelector('pre')).toBeNull()
  })

  it('renders an inline formula as a span of the surrounding text and KaTeX output', () => {
    const katex = one('p > span > .katex')
    const span = katex.parentElement!
    expect(span.firstChild!.textContent).toBe('Inline ')
    expect(span.lastChild!.textContent).toBe(' formula.')
  })

  it('follows every table with its export button', () => {
    const table = one('table')
    const next = table.nextElementSibling!
    expect(next.className).toBe('table-export-container')
    expect(next.innerHTML).toBe('<button class="export-excel-btn">导出 Excel</button>')
  })

  it('renders a spoiler container as a details element of class spoiler', () => {
    expect(one('details.spoiler').textContent!.trim()).toBe('secret')
  })

  it('renders task lists with enabled items, labels and checkboxes', () => {
    const list = one('ul.contains-task-list')
    const items = [...list.children]
    expect(items.map((item) => item.className)).toEqual(['task-list-item enabled', 'task-list-item enabled'])
    const boxes = items.map((item) => item.querySelector(':scope > label > input.task-list-item-checkbox') as HTMLInputElement)
    expect(boxes.map((box) => [box.type, box.hasAttribute('checked')])).toEqual([['checkbox', true], ['checkbox', false]])
  })

  it('renders footnote references, the separator and the list of notes with back links', () => {
    const ref = one('sup.footnote-ref > a')
    expect([ref.id, ref.getAttribute('href')]).toEqual(['fnref1', '#fn1'])
    expect(one('hr.footnotes-sep').nextElementSibling!.matches('section.footnotes')).toBe(true)
    const note = one('section.footnotes > ol.footnotes-list > li.footnote-item')
    expect(note.id).toBe('fn1')
    const back = note.querySelector('a.footnote-backref')!
    expect([back.getAttribute('href'), back.textContent]).toEqual(['#fnref1', '↩︎'])
  })

  it('reports the headings with their source lines', () => {
    expect(page.headings).toEqual([
      { id: 'heading-0', level: 1, title: 'Title', line: 0 },
      { id: 'heading-1', level: 2, title: 'Code', line: 4 },
      { id: 'heading-2', level: 3, title: 'Tables and formulas', line: 27 },
    ])
  })
})
