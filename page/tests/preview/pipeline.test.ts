import './pageEnvironment'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import katex from 'katex'
import { createPreviewRenderer } from '../../src/utils/preview/renderPass'
import { drawDiagrams, mermaidConfig } from '../../src/utils/preview/diagrams'
import { createDrawingSanitizer } from '../../src/utils/preview/sanitize'
import { renderText } from './harness'
import { charts, echarts, mermaid, resetLibraryMocks } from './libraryMocks'

vi.mock('mermaid', async () => ({ default: (await import('./libraryMocks')).mermaid }))
vi.mock('echarts', async () => (await import('./libraryMocks')).echarts)

const fence = (language: string, body: string) => `\`\`\`${language}\n${body}\n\`\`\`\n`

beforeEach(() => {
  resetLibraryMocks()
  document.body.replaceChildren()
})

describe('parsing', () => {
  it.each([
    ['raw HTML is shown as text', '<b onclick=x()>bold</b>', (root: HTMLElement) => root.querySelector('p')!.textContent, '<b onclick=x()>bold</b>'],
    ['an ordered list counts from 1', '3. three\n4. four\n', (root: HTMLElement) => root.querySelector('ol')!.hasAttribute('start'), false],
    ['two tildes strike through', '~~gone~~', (root: HTMLElement) => root.querySelector('s')?.textContent, 'gone'],
    ['a block tagged Mermaid stays highlighted nowhere', fence('Mermaid', 'graph TD'), (root: HTMLElement) => root.querySelector('code')!.innerHTML, 'graph TD\n'],
    ['an empty document renders nothing', '', (root: HTMLElement) => root.innerHTML, ''],
    ['typographic replacements leave a formula alone', 'a \\(f(c)\\) (c)', (root: HTMLElement) => root.querySelector('annotation')?.textContent, 'f(c)'],
    ['typographic replacements still apply around it', 'a \\(x\\) (c)', (root: HTMLElement) => root.querySelector('p > span')!.lastChild!.textContent, ' ©'],
    ['emphasis marks inside a formula stay', '\\(a*b*c\\)', (root: HTMLElement) => root.querySelector('annotation')?.textContent, 'a*b*c'],
    ['a "\\(" that starts no formula is an escaped parenthesis', 'open \\( only', (root: HTMLElement) => root.querySelector('p')!.textContent, 'open ( only'],
  ])('%s', async (_name, text, read, expected) => {
    const { root } = await renderText(text)
    expect(read(root)).toEqual(expected)
  })

  it('leaves out headings without text from the report but counts their numbers', async () => {
    const { headings } = await renderText('#\n\n## Named\n')
    expect(headings).toEqual([{ id: 'heading-1', level: 2, title: 'Named', line: 2 }])
  })
})

describe('code highlighting', () => {
  const keywords = (root: HTMLElement) => [...root.querySelectorAll('code .hljs-keyword')].map((k) => k.textContent)

  it.each([
    ['js', ['const']],
    ['JS', ['const']],
    ['javascript', ['const']],
    ['nolanguage', []],
    ['', []],
  ])('colours a block tagged %j by name or alias in any case', async (word, expected) => {
    const { root } = await renderText(fence(word, 'const a = "<b>"'))
    expect(keywords(root)).toEqual(expected)
    expect(root.querySelector('code')!.textContent).toBe('const a = "<b>"\n')
    expect(root.querySelector('code b')).toBeNull()
  })

  it('colours the same block alike in later passes and follows a change', async () => {
    const first = await renderText(fence('js', 'let a = 1'))
    const again = await renderText(fence('js', 'let a = 1'))
    const changed = await renderText(fence('js', 'let a = 1; return a'))
    expect(again.root.innerHTML).toBe(first.root.innerHTML)
    expect(keywords(changed.root)).toEqual(['let', 'return'])
  })
})

describe('formulas', () => {
  it('never scans code, inline code or diagram definitions for inline formulas', async () => {
    const text = ['`\\(a\\)`', fence('js', 'x = "\\(b\\)"'), fence('mermaid', 'graph TD\n  A["\\(c\\)"]'), 'text \\(d\\)'].join('\n\n')
    const render = vi.spyOn(katex, 'render')
    await renderText(text)
    expect(render.mock.calls.map(([tex]) => tex)).toEqual(['d'])
    render.mockRestore()
  })

  it('inserts the text around a formula as text, never as markup', async () => {
    const { root } = await renderText('&lt;img src=x onerror=alert(1)&gt; \\(x\\) &lt;b&gt;')
    const span = root.querySelector('p > span')!
    expect(root.querySelector('img, b')).toBeNull()
    expect(span.firstChild!.nodeType).toBe(Node.TEXT_NODE)
    expect(span.firstChild!.textContent).toBe('<img src=x onerror=alert(1)> ')
  })

  it('shows KaTeX\'s own error rendering for a faulty formula block and keeps its header', async () => {
    const { root } = await renderText(fence('math', '\\frac{'))
    const wrapper = root.querySelector('.code-block-wrapper')!
    expect(wrapper.querySelector('.code-lang')!.textContent).toBe('math')
    expect(wrapper.querySelector('.katex-error')).not.toBeNull()
  })

  it('shows the formula failure box when KaTeX throws', async () => {
    const render = vi.spyOn(katex, 'render').mockImplementation(() => {
      throw new Error('boom')
    })
    const { root } = await renderText(fence('math', 'x'))
    expect(root.querySelector('.code-block-wrapper > div:not(.code-header)')!.textContent).toBe('数学公式渲染错误')
    render.mockRestore()
  })
})

describe('diagrams', () => {
  it('initialises the library strictly, without HTML labels, and locks the settings a document could change', async () => {
    await renderText(fence('mermaid', 'graph TD\n  A --> B'), { dark: true })
    const config = mermaid.initialize.mock.calls.at(-1)![0]
    expect(config).toMatchObject({ startOnLoad: false, theme: 'dark', securityLevel: 'strict', htmlLabels: false })
    expect(config.secure).toEqual(expect.arrayContaining(['securityLevel', 'dompurifyConfig', 'htmlLabels', 'themeCSS']))
    const groups = Object.values(mermaidConfig('default')).filter((value) => typeof value === 'object' && !Array.isArray(value))
    expect(groups).toHaveLength(21)
    for (const group of groups) expect(group).toMatchObject({ useMaxWidth: true, htmlLabels: false })
  })

  it('shows a failing diagram\'s own box and draws the others', async () => {
    const text = [
      fence('mermaid', 'graph TD\n  A --> B'),
      fence('mermaid', 'graph TD\n  SYNTAX ERROR'),
      fence('mermaid', ''),
      fence('mermaid', 'graph TD\n  DRAW FAILS'),
      fence('mermaid', 'graph LR\n  C --> D'),
    ].join('\n')
    const { root } = await renderText(text)
    const state = [...root.querySelectorAll('.mermaid')].map((d) =>
      d.querySelector('svg') ? 'drawn' : d.textContent!.includes('语法错误') ? 'syntax' : d.textContent!.includes('渲染失败') ? 'failed' : '?',
    )
    expect(state).toEqual(['drawn', 'syntax', 'failed', 'failed', 'drawn'])
  })

  it('draws one diagram per frame, a frame after checking its text: a long preview\'s diagrams never hold the window together', async () => {
    const frames: FrameRequestCallback[] = []
    const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback))
    const checkedBefore = mermaid.parse.mock.calls.length
    try {
      const containers = [0, 1, 2].map(() => document.body.appendChild(document.createElement('div')))
      const drawing = drawDiagrams(
        containers.map((container, i) => ({ container, definition: `graph TD\n  A${i} --> B`, key: String(i) })),
        'default',
        createDrawingSanitizer(),
      )
      const drawn = () => containers.filter((container) => container.querySelector('svg')).length
      const settle = async () => {
        await new Promise((resolve) => setTimeout(resolve, 5))
        await flushPromises()
      }
      // [checked, drawn, frames waited for] after each frame
      const steps: number[][] = []
      for (let i = 0; i < 5; i++) {
        await settle()
        steps.push([mermaid.parse.mock.calls.length - checkedBefore, drawn(), frames.length])
        frames.shift()!(performance.now())
      }
      expect(steps).toEqual([[1, 0, 1], [1, 1, 1], [2, 1, 1], [2, 2, 1], [3, 2, 1]])
      await drawing
      expect(drawn()).toBe(3)
    } finally {
      frame.mockRestore()
    }
  })

  it('shows the parse error and, folded away, the definition in the syntax-error box', async () => {
    const { root } = await renderText(fence('mermaid', 'graph TD\n  SYNTAX ERROR <img src=x>'))
    const box = root.querySelector('#mermaid-0')!
    expect(box.querySelector('pre')!.textContent).toBe('Parse error on line 2: expecting ARROW')
    const details = box.querySelector('details')!
    expect(details.open).toBe(false)
    expect(details.querySelector('summary')!.textContent).toBe('查看 Mermaid 代码')
    expect(details.querySelector('pre')!.textContent).toBe('graph TD\n  SYNTAX ERROR <img src=x>')
    expect(box.querySelector('img')).toBeNull()
  })

  it('centres the mind-map labels that the library leaves at their node\'s centre, and only those', async () => {
    const node = (kind: string, translate: string) =>
      `<svg xmlns="http://www.w3.org/2000/svg" aria-roledescription="${kind}"><g class="node"><circle r="30"></circle>` +
      `<g class="label" transform="translate(${translate})"><g><text><tspan x="0">Label</tspan></text></g></g></g></svg>`
    const cases: Array<[string, string, string | null]> = [
      ['mindmap', '0, -8', 'middle'],
      ['mindmap', '-28.7, -8', null],
      ['flowchart-v2', '0, -8', null],
    ]
    for (const [kind, translate, anchor] of cases) {
      mermaid.render.mockResolvedValueOnce({ svg: node(kind, translate), diagramType: kind })
      const { root } = await renderText(fence('mermaid', 'mindmap\n  root'))
      expect(root.querySelector('.mermaid text')!.getAttribute('text-anchor'), `${kind} at ${translate}`).toBe(anchor)
    }
  })
})

describe('charts', () => {
  it('draws each chart with the canvas renderer and shows a box for one that cannot be read', async () => {
    const text = [fence('chart', '{"series": []}'), fence('chart', '{not json'), fence('chart', '')].join('\n')
    const { root } = await renderText(text)
    expect(echarts.init.mock.calls.map(([, theme, options]) => [theme, options])).toEqual([
      [undefined, { renderer: 'canvas' }],
      [undefined, { renderer: 'canvas' }],
    ])
    expect(charts.map((chart) => chart.option)).toEqual([{ series: [] }, {}])
    expect(root.querySelector('#chart-1')!.textContent).toBe('ECharts 配置错误')
  })

  it('routes a web link of a chart title through the link opener and drops a script link', async () => {
    const option = { title: [{ text: 'Main', link: 'https://example.com/a', sublink: 'javascript:alert(1)', subtext: 'Sub' }] }
    const { links } = await renderText(fence('chart', JSON.stringify(option)))
    const [chart] = charts
    expect(chart.option).toEqual({ title: [{ text: 'Main', subtext: 'Sub', triggerEvent: true }] })
    const click = chart.handlers.get('click')!
    click({ componentType: 'title', componentIndex: 0, event: { target: { style: { text: 'Sub' } } } })
    click({ componentType: 'title', componentIndex: 0, event: { target: { style: { text: 'Main' } } } })
    expect(links).toEqual(['https://example.com/a'])
  })
})

describe('passes over the same element', () => {
  function previewOn(root: HTMLElement) {
    const headings: string[][] = []
    const renderer = createPreviewRenderer({
      diagramTheme: () => 'default',
      onHeadings: (reported) => headings.push(reported.map((h) => h.title)),
      openLink: () => {},
    })
    return { renderer, headings }
  }

  const doc = (edit: string) =>
    [`# Doc ${edit}`, fence('mermaid', 'graph TD\n  A --> B'), fence('chart', '{"series": []}'), '| a |\n| - |\n| 1 |'].join('\n')

  it('moves unchanged diagrams and charts into the next pass instead of drawing them again', async () => {
    const root = document.body.appendChild(document.createElement('div'))
    const { renderer } = previewOn(root)
    await renderer.ready
    await renderer.render(root, doc('one'), true)
    const [diagram, chart] = [root.querySelector('.mermaid'), root.querySelector('.chart-container')]
    await renderer.render(root, doc('two'), true)
    expect(mermaid.render).toHaveBeenCalledTimes(1)
    expect(echarts.init).toHaveBeenCalledTimes(1)
    expect(root.querySelector('.mermaid')).toBe(diagram)
    expect(root.querySelector('.chart-container')).toBe(chart)
    expect(root.querySelector('h1')!.textContent).toBe('Doc two')
  })

  it('draws a changed diagram again and disposes a chart that left the document', async () => {
    const root = document.body.appendChild(document.createElement('div'))
    const { renderer } = previewOn(root)
    await renderer.ready
    await renderer.render(root, doc('one'), true)
    await renderer.render(root, doc('one').replace('A --> B', 'A --> C').replace(/```chart[\s\S]*?```\n/, ''), true)
    expect(mermaid.render).toHaveBeenCalledTimes(2)
    expect(charts[0].dispose).toHaveBeenCalled()
  })

  it('lets a pass overtaken while drawing leave the newer content alone', async () => {
    const root = document.body.appendChild(document.createElement('div'))
    const { renderer, headings } = previewOn(root)
    await renderer.ready
    let finishFirstDrawing = () => {}
    mermaid.render.mockImplementationOnce(
      (id: string) => new Promise((resolve) => (finishFirstDrawing = () => resolve({ svg: `<svg id="${id}"></svg>`, diagramType: 'flowchart' }))),
    )
    const first = renderer.render(root, doc('one'), true)
    await vi.waitFor(() => expect(mermaid.render).toHaveBeenCalled())
    const second = renderer.render(root, doc('two'), true)
    finishFirstDrawing()
    await Promise.all([first, second])
    await flushPromises()
    expect(headings).toEqual([['Doc one'], ['Doc two']])
    expect(root.querySelectorAll('.mermaid svg')).toHaveLength(1)
    expect(root.querySelectorAll('.chart-container canvas')).toHaveLength(1)
    expect(root.querySelectorAll('.table-export-container')).toHaveLength(1)
    expect(root.querySelector('h1')!.textContent).toBe('Doc two')
  })

  it('renders nothing and reports no headings for an HTML file, disposing the charts', async () => {
    const root = document.body.appendChild(document.createElement('div'))
    const { renderer, headings } = previewOn(root)
    await renderer.ready
    await renderer.render(root, doc('one'), true)
    renderer.clear()
    expect(headings.at(-1)).toEqual([])
    expect(charts[0].dispose).toHaveBeenCalled()
  })
})
