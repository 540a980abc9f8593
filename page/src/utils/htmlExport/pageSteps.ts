// The steps of the script that an exported page runs over its own content. Bundled on its own
// into the page; the libraries are the page's globals, and document text is only ever inserted
// as text.
import { makeChartOptionInert, type TitleLink } from '../preview/chartOptions'
import { COPY_LABEL } from '../preview/codeBlock'
import { copyCode } from '../preview/copyCode'
import { diagramLayouts, SECURE_KEYS } from '../preview/diagramSettings'

export interface KatexLike {
  render(tex: string, element: HTMLElement, options: { displayMode?: boolean; throwOnError?: boolean }): void
}

export interface MermaidLike {
  initialize(config: Record<string, unknown>): void
  run(options: { nodes: HTMLElement[] }): Promise<void>
}

export interface ChartLike {
  setOption(option: unknown): void
  resize(): void
}

export interface EChartsLike {
  init(element: HTMLElement): ChartLike
}

export interface PageLibraries {
  katex?: KatexLike
  mermaid?: MermaidLike
  echarts?: EChartsLike
}

const plain = { useMaxWidth: true }

export const PAGE_DIAGRAM_CONFIG = {
  startOnLoad: false,
  theme: 'default',
  securityLevel: 'strict',
  suppressErrorRendering: true,
  secure: SECURE_KEYS,
  ...diagramLayouts(plain),
  flowchart: { ...plain, htmlLabels: true, curve: 'basis' },
}

function redText(text: string): HTMLSpanElement {
  const span = document.createElement('span')
  span.style.color = 'red'
  span.textContent = text
  return span
}

/** The code elements of one language that sit directly in a pre, with their pre. */
function codeBlocks(root: ParentNode, language: string): Array<{ code: Element; pre: Element }> {
  return [...root.querySelectorAll(`pre > code.language-${language}`)].map((code) => ({ code, pre: code.parentElement! }))
}

export function setUpOutline(root: ParentNode): void {
  const header = root.querySelector('.toc-header')
  const list = root.querySelector('.toc ul')
  const toggle = root.querySelector('.toc-toggle')
  if (!header || !list) return
  header.addEventListener('click', () => {
    list.classList.toggle('collapsed')
    toggle?.classList.toggle('collapsed')
  })
}

const NOT_WRAPPED = ['language-mermaid', 'language-chart', 'language-math']

/** Gives every code block without one a header with its language and a copy button. */
export function wrapCodeBlocks(root: ParentNode): void {
  for (const pre of root.querySelectorAll('pre')) {
    if (pre.closest('.code-block-wrapper')) continue
    const code = pre.querySelector('code')
    if (!code || NOT_WRAPPED.some((name) => code.classList.contains(name))) continue
    const wrapper = document.createElement('div')
    wrapper.className = 'code-block-wrapper'
    const header = document.createElement('div')
    header.className = 'code-header'
    const language = [...code.classList].filter((name) => name.startsWith('language-')).pop()?.slice('language-'.length)
    if (language) {
      const label = document.createElement('span')
      label.className = 'code-lang'
      label.textContent = language.toUpperCase()
      header.append(label)
    }
    const button = document.createElement('button')
    button.className = 'code-copy-btn'
    button.textContent = COPY_LABEL
    button.addEventListener('click', () => void copyCode(button))
    header.append(button)
    pre.replaceWith(wrapper)
    wrapper.append(header, pre)
  }
}

/** Diagram blocks still in code form become diagrams, drawn in one run that is not waited for. */
export function renderMermaid(root: ParentNode, mermaid: MermaidLike | undefined): Promise<void> {
  const divs = codeBlocks(root, 'mermaid').map(({ code, pre }) => {
    const div = document.createElement('div')
    div.className = 'mermaid'
    div.textContent = code.textContent ?? ''
    pre.replaceWith(div)
    return div
  })
  if (!mermaid) return Promise.resolve()
  const failed = () => {
    // A diagram that was drawn keeps its drawing when another of the run fails.
    for (const div of divs) if (!div.querySelector('svg')) div.replaceChildren(redText('Mermaid 渲染失败'))
  }
  try {
    // Always: left to its defaults the library redraws every diagram of the page, the ones
    // drawn already included, from their markup once the page has loaded.
    mermaid.initialize(PAGE_DIAGRAM_CONFIG)
    if (divs.length === 0) return Promise.resolve()
    return mermaid.run({ nodes: divs }).catch(failed)
  } catch {
    failed()
    return Promise.resolve()
  }
}

function titleList(option: Record<string, unknown>): unknown[] {
  return Array.isArray(option.title) ? option.title : [option.title]
}

/** The title links that the inert option kept aside, put back: web addresses only. */
function restoreTitleLinks(option: unknown, links: TitleLink[]): void {
  if (typeof option !== 'object' || option === null) return
  titleList(option as Record<string, unknown>).forEach((title, i) => {
    const found = links[i]
    if (!found || typeof title !== 'object' || title === null) return
    const target = title as Record<string, unknown>
    if (found.link) target.link = found.link
    if (found.sublink) target.sublink = found.sublink
  })
}

/** Chart blocks become charts drawn from their option, made inert first. */
export function renderCharts(root: ParentNode, echarts: EChartsLike | undefined, view: Window): void {
  if (!echarts) return
  const charts: ChartLike[] = []
  for (const { code, pre } of codeBlocks(root, 'chart')) {
    const text = code.textContent ?? ''
    let parsed: unknown
    try {
      parsed = text.trim() === '' ? {} : JSON.parse(text)
    } catch {
      pre.replaceChildren(redText('ECharts 配置错误'))
      continue
    }
    const container = document.createElement('div')
    container.className = 'chart-container'
    pre.replaceWith(container)
    try {
      const { option, titleLinks } = makeChartOptionInert(parsed)
      restoreTitleLinks(option, titleLinks)
      const chart = echarts.init(container)
      chart.setOption(option)
      charts.push(chart)
    } catch {
      // the area stays as the library left it
    }
  }
  if (charts.length > 0) view.addEventListener('resize', () => charts.forEach((chart) => chart.resize()))
}

const INLINE_FORMULA = /\\\(([^)]*?)\\\)/g

// Code, drawings, charts and formulas already typeset are never scanned for formulas.
const LEFT_ALONE = 'script, style, textarea, code, pre, svg, .mermaid, .chart-container, .katex'

function formulaTextNodes(container: Element): Text[] {
  const found: Text[] = []
  const walker = document.createTreeWalker(container, NodeFilter.SHOW_TEXT)
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node as Text
    if (text.data.includes('\\(') && !text.parentElement?.closest(LEFT_ALONE)) found.push(text)
  }
  return found
}

function inlineFormula(katex: KatexLike, tex: string, written: string): HTMLSpanElement {
  const span = document.createElement('span')
  try {
    katex.render(tex, span, { throwOnError: false })
  } catch {
    span.replaceChildren(written)
  }
  return span
}

/** Formula blocks in display style, then the formulas written inline in the text. */
export function renderMath(root: ParentNode, katex: KatexLike | undefined): void {
  if (!katex) return
  for (const { code, pre } of codeBlocks(root, 'math')) {
    const div = document.createElement('div')
    div.className = 'math-block'
    try {
      katex.render(code.textContent ?? '', div, { displayMode: true, throwOnError: false })
      pre.replaceWith(div)
    } catch {
      pre.replaceChildren(redText('公式渲染失败'))
    }
  }
  const container = root.querySelector('.container')
  if (!container) return
  for (const node of formulaTextNodes(container)) {
    const pieces: Node[] = []
    let last = 0
    for (const match of node.data.matchAll(INLINE_FORMULA)) {
      if (match.index > last) pieces.push(document.createTextNode(node.data.slice(last, match.index)))
      pieces.push(inlineFormula(katex, match[1], match[0]))
      last = match.index + match[0].length
    }
    if (pieces.length === 0) continue
    if (last < node.data.length) pieces.push(document.createTextNode(node.data.slice(last)))
    node.replaceWith(...pieces)
  }
}

declare global {
  interface Window {
    katex?: KatexLike
    mermaid?: MermaidLike
    echarts?: EChartsLike
  }
}

/** The whole page script, in its order. */
export function runPageScript(view: Window): void {
  const page = view.document
  view.copyCode = (button: HTMLElement) => void copyCode(button)
  setUpOutline(page)
  wrapCodeBlocks(page)
  void renderMermaid(page, view.mermaid)
  renderCharts(page, view.echarts, view)
  renderMath(page, view.katex)
}
