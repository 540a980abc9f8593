// The two sides of the preview benchmarks, driven from outside through `window.previewBench`:
// the preview's render pass, and markdown-it plus DOMPurify alone on the same text.
import DOMPurify from 'dompurify'
import MarkdownIt from 'markdown-it'
import 'katex/dist/katex.min.css'
import { createPreviewRenderer } from '../../../page/src/utils/preview/renderPass'

const previewRoot = document.getElementById('preview')!
const baselineRoot = document.getElementById('baseline')!
const renderer = createPreviewRenderer({ diagramTheme: () => 'default', onHeadings: () => {}, openLink: () => {} })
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
  counts: () => ({
    diagrams: previewRoot.querySelectorAll('.mermaid svg').length,
    charts: previewRoot.querySelectorAll('.chart-container canvas').length,
    failed: previewRoot.querySelectorAll('.mermaid > div').length,
  }),
}
window.previewBench = previewBench

