// The two sides of the preview benchmarks, driven from outside through `window.previewBench`:
// the preview's render pass, and markdown-it plus DOMPurify alone on the same text.
import DOMPurify from 'dompurify'
import MarkdownIt from 'markdown-it'
import 'katex/dist/katex.min.css'
import { createPreviewWorkerParser } from '../../../page/src/utils/preview/documentParser'
import { createPreviewRenderer } from '../../../page/src/utils/preview/renderPass'
import { convertAsciiDiagrams } from '../../../page/src/utils/asciiToMermaid'
import { RenderedBlocks, renderMarkdownBlocks } from '../../../page/src/utils/preview/blocks'
import { initMarkdownIt } from '../../../page/src/utils/preview/parser'
import { createPreviewSanitizer } from '../../../page/src/utils/preview/sanitize'
import { hasInlineFormula, renderMath } from '../../../page/src/utils/preview/formulas'
import { renderTableExportButtons } from '../../../page/src/utils/preview/tables'

const previewRoot = document.getElementById('preview')!
const baselineRoot = document.getElementById('baseline')!
// As in the program: parsed in a worker, put in step by step.
const renderer = createPreviewRenderer({
  diagramTheme: () => 'default',
  onHeadings: () => {},
  openLink: () => {},
  parser: createPreviewWorkerParser,
})
const plain = new MarkdownIt()

/** Waits until the page has drawn what the pass produced. */
const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))

async function timed(work: () => Promise<void> | void, root: HTMLElement): Promise<number> {
  const start = performance.now()
  await work()
  void root.offsetHeight
  const end = performance.now()
  await painted()
  return end - start
}

declare global {
  interface Window {
    previewBench: typeof previewBench
  }
}

const previewBench = {
  ready: renderer.ready,
  /** One render pass of the preview, until its drawings are in place and laid out. */
  preview(text: string): Promise<number> {
    previewRoot.hidden = false
    baselineRoot.hidden = true
    return timed(() => renderer.render(previewRoot, text, true), previewRoot)
  },
  baseline(text: string): Promise<number> {
    previewRoot.hidden = true
    baselineRoot.hidden = false
    return timed(() => {
      baselineRoot.innerHTML = DOMPurify.sanitize(plain.render(text))
    }, baselineRoot)
  },
  /** The steps of one cold pass, each timed on its own (a fresh page: nothing warmed up before). */
  async profile(text: string): Promise<Record<string, number>> {
    const md = await initMarkdownIt()
    const times: Record<string, number> = {}
    const step = <T>(name: string, work: () => T): T => {
      const start = performance.now()
      const result = work()
      times[name] = performance.now() - start
      return result
    }
    previewRoot.hidden = false
    baselineRoot.hidden = true
    const { text: converted } = step('box art', () => convertAsciiDiagrams(text, true))
    step('parse only', () => md.parse(converted, { headingCount: 0, headingLines: [], documentFolder: null }))
    const { blocks: html } = step('parse and render by block', () => renderMarkdownBlocks(md, converted))
    const blocks = new RenderedBlocks()
    const sanitize = createPreviewSanitizer()
    const { added } = step('sanitise and insert', () => blocks.update(previewRoot, html, sanitize))
    step('formulas', () => hasInlineFormula(text) && renderMath(added))
    step('table buttons', () => renderTableExportButtons(added, previewRoot, blocks))
    step('layout', () => previewRoot.offsetHeight)
    return times
  },
  /** The baseline's cold pass in the same steps. */
  profileBaseline(text: string): Record<string, number> {
    const times: Record<string, number> = {}
    previewRoot.hidden = true
    baselineRoot.hidden = false
    let start = performance.now()
    const html = plain.render(text)
    times['parse and render'] = performance.now() - start
    start = performance.now()
    baselineRoot.innerHTML = DOMPurify.sanitize(html)
    times['sanitise and insert'] = performance.now() - start
    start = performance.now()
    void baselineRoot.offsetHeight
    times.layout = performance.now() - start
    return times
  },
  counts: () => ({
    diagrams: previewRoot.querySelectorAll('.mermaid svg').length,
    charts: previewRoot.querySelectorAll('.chart-container canvas').length,
    failed: previewRoot.querySelectorAll('.mermaid > div').length,
  }),
}
window.previewBench = previewBench

