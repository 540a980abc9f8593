import '../preview/pageEnvironment'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { renderCharts, renderMath, renderMermaid, runPageScript, setUpOutline, wrapCodeBlocks, type KatexLike } from '../../src/utils/htmlExport/pageSteps'

function page(html: string): HTMLElement {
  document.body.innerHTML = `<div class="container">${html}</div>`
  return document.body
}

const pre = (language: string, text: string) => {
  const code = document.createElement('code')
  code.className = `language-${language}`
  code.textContent = text
  const block = document.createElement('pre')
  block.append(code)
  return block.outerHTML
}

// A formula library that writes what it typesets into a marked span, as text.
const katex: KatexLike = {
  render: vi.fn((tex: string, element: HTMLElement, options: { displayMode?: boolean }) => {
    if (tex.includes('throw')) throw new Error('bad')
    const out = document.createElement('span')
    out.className = options.displayMode ? 'katex-display' : 'katex'
    out.textContent = tex
    element.append(out)
  }),
}

afterEach(() => {
  document.body.replaceChildren()
  vi.clearAllMocks()
})

describe('outline', () => {
  it('folds and unfolds with a click on its header', () => {
    const root = page('<nav class="toc"><div class="toc-header"><h2>目录</h2><span class="toc-toggle">▼</span></div><ul><li>a</li></ul></nav>')
    setUpOutline(root)
    const header = root.querySelector<HTMLElement>('.toc-header')!
    header.click()
    expect(root.querySelector('.toc ul')!.classList.contains('collapsed')).toBe(true)
    expect(root.querySelector('.toc-toggle')!.classList.contains('collapsed')).toBe(true)
    header.click()
    expect(root.querySelector('.toc ul')!.classList.contains('collapsed')).toBe(false)
  })
})

describe('code blocks', () => {
  it('gives bare blocks a header and copy button, and leaves wrapped, diagram, chart and math blocks', () => {
    const root = page(
      '<pre><code class="hljs language-js">x</code></pre><pre><code>indented</code></pre>' +
        '<div class="code-block-wrapper"><div class="code-header"></div><pre><code>kept</code></pre></div>' +
        pre('mermaid', 'graph TD') + pre('chart', '{}') + pre('math', 'x') + '<pre>no code</pre>',
    )
    wrapCodeBlocks(root)
    const headers = [...root.querySelectorAll('.code-block-wrapper > .code-header')].map((header) => [
      header.querySelector('.code-lang')?.textContent ?? null,
      header.querySelector('.code-copy-btn')?.textContent ?? null,
    ])
    expect(headers).toEqual([['JS', '📋 复制'], [null, '📋 复制'], [null, null]])
    expect(root.querySelectorAll('.code-block-wrapper > pre')).toHaveLength(3)
  })

  it('copies the block of a page button to the clipboard', async () => {
    const writeText = vi.fn(async (_text: string) => {})
    vi.stubGlobal('navigator', { clipboard: { writeText } })
    const root = page('<pre><code class="language-sh">echo "&lt;b&gt;"</code></pre>')
    wrapCodeBlocks(root)
    root.querySelector<HTMLElement>('.code-copy-btn')!.click()
    await vi.waitFor(() => expect(root.querySelector('.code-copy-btn')!.textContent).toBe('✅ 已复制'))
    expect(writeText).toHaveBeenCalledWith('echo "<b>"')
    vi.unstubAllGlobals()
  })
})

describe('diagrams', () => {
  const source = '<img src=x onerror="window.__tolvaneCanary=1">graph TD'

  it('are drawn from their text, never from markup, with the library told not to redraw the page', async () => {
    const root = page(`<div class="mermaid"><svg></svg></div>${pre('mermaid', source)}`)
    const mermaid = { initialize: vi.fn(), run: vi.fn(async () => {}) }
    await renderMermaid(root, mermaid)
    const divs = root.querySelectorAll('div.mermaid')
    expect(divs).toHaveLength(2)
    expect(divs[1].textContent).toBe(source)
    expect(divs[1].querySelector('img')).toBeNull()
    expect(mermaid.initialize).toHaveBeenCalledWith(expect.objectContaining({ startOnLoad: false, securityLevel: 'strict', theme: 'default' }))
    expect(mermaid.run).toHaveBeenCalledWith({ nodes: [divs[1]] })
  })

  it('keep the drawn ones when nothing is left to draw', async () => {
    const root = page('<div class="mermaid"><svg></svg></div>')
    const mermaid = { initialize: vi.fn(), run: vi.fn(async () => {}) }
    await renderMermaid(root, mermaid)
    expect(mermaid.initialize).toHaveBeenCalledWith(expect.objectContaining({ startOnLoad: false }))
    expect(mermaid.run).not.toHaveBeenCalled()
  })

  it('that fail show the red text; those drawn in the same run keep their drawing', async () => {
    const root = page(pre('mermaid', 'graph TD') + pre('mermaid', 'oops'))
    const mermaid = {
      initialize: vi.fn(),
      run: vi.fn(async ({ nodes }: { nodes: HTMLElement[] }) => {
        nodes[0].innerHTML = '<svg></svg>'
        throw new Error('Parse error')
      }),
    }
    await renderMermaid(root, mermaid)
    const divs = root.querySelectorAll('div.mermaid')
    expect(divs[0].querySelector('svg')).not.toBeNull()
    expect(divs[1].textContent).toBe('Mermaid 渲染失败')
    expect((divs[1].firstElementChild as HTMLElement).style.color).toBe('red')
  })

  it('stay as source text without the library', async () => {
    const root = page(pre('mermaid', 'graph TD'))
    await renderMermaid(root, undefined)
    expect(root.querySelector('div.mermaid')?.textContent).toBe('graph TD')
  })
})

describe('charts', () => {
  it('are drawn from an inert option that keeps only web title links', () => {
    const option = {
      title: { text: 'T', link: 'javascript:alert(1)', sublink: 'https://example.com/s' },
      tooltip: { formatter: '<img src=x onerror=alert(1)>', extraCssText: 'background:url(x)' },
      series: [{ type: 'bar', data: [1], tooltip: { formatter: '{b}<script>' } }],
    }
    const root = page(pre('chart', JSON.stringify(option)) + pre('chart', '{not json') + pre('chart', ''))
    const setOption = vi.fn()
    const resize = vi.fn()
    const echarts = { init: vi.fn(() => ({ setOption, resize })) }
    renderCharts(root, echarts, window)
    expect(root.querySelectorAll('div.chart-container')).toHaveLength(2)
    expect(setOption.mock.calls[0][0]).toEqual({
      title: { text: 'T', triggerEvent: true, sublink: 'https://example.com/s' },
      tooltip: { renderMode: 'richText' },
      series: [{ type: 'bar', data: [1], tooltip: { renderMode: 'richText' } }],
    })
    expect(setOption.mock.calls[1][0]).toEqual({})
    const broken = root.querySelector('pre')!
    expect(broken.textContent).toBe('ECharts 配置错误')
    expect((broken.firstElementChild as HTMLElement).style.color).toBe('red')
    window.dispatchEvent(new Event('resize'))
    expect(resize).toHaveBeenCalledTimes(2)
  })

  it('stay in code form without the library', () => {
    const root = page(pre('chart', '{}'))
    renderCharts(root, undefined, window)
    expect(root.querySelector('code.language-chart')).not.toBeNull()
  })
})

describe('formulas', () => {
  it('typesets blocks in display style and inline formulas in the text only', () => {
    const root = page(
      pre('math', 'E = mc^2') +
        '<p>Area \\(\\pi r^2\\) and \\(x\\) here, <code>code \\(a\\)</code></p><pre><code>pre \\(b\\)</code></pre>' +
        '<div class="mermaid"><svg><text>svg \\(c\\)</text></svg></div><div class="chart-container">chart \\(d\\)</div>' +
        '<p>no closing \\(e) here</p>',
    )
    renderMath(root, katex)
    expect(root.querySelector('div.math-block > .katex-display')?.textContent).toBe('E = mc^2')
    expect(root.querySelector('p')!.innerHTML).toBe(
      'Area <span><span class="katex">\\pi r^2</span></span> and <span><span class="katex">x</span></span> here, <code>code \\(a\\)</code>',
    )
    expect(root.querySelector('pre code')!.textContent).toBe('pre \\(b\\)')
    expect(root.querySelector('.mermaid')!.textContent).toBe('svg \\(c\\)')
    expect(root.querySelector('.chart-container')!.textContent).toBe('chart \\(d\\)')
    expect(root.querySelectorAll('p')[1].textContent).toBe('no closing \\(e) here')
  })

  it('keeps a formula that fails as written, as text', () => {
    const root = page('<p>\\(throw &lt;b&gt;\\)</p>' + pre('math', 'throw'))
    renderMath(root, katex)
    expect(root.querySelector('p')!.innerHTML).toBe('<span>\\(throw &lt;b&gt;\\)</span>')
    expect(root.querySelector('pre')!.textContent).toBe('公式渲染失败')
  })

  it('leaves everything in code form without the library', () => {
    const root = page(pre('math', 'x') + '<p>\\(y\\)</p>')
    renderMath(root, undefined)
    expect(root.querySelector('code.language-math')).not.toBeNull()
    expect(root.querySelector('p')!.textContent).toBe('\\(y\\)')
  })
})

describe('the page script', () => {
  it('defines the copy action that the preview copy buttons call by name', () => {
    page('<div class="code-block-wrapper"><div class="code-header"><button class="code-copy-btn">📋 复制</button></div><pre><code>x</code></pre></div>')
    runPageScript(window)
    expect(typeof window.copyCode).toBe('function')
    delete window.copyCode
  })
})
