import type { MarkdownIt } from 'markdown-it'
import { nextTick } from 'vue'
import { convertAsciiDiagrams, sourceLine } from '../asciiToMermaid'
import { createChartStep } from './charts'
import { drawDiagrams, placeDiagrams, type DiagramTheme } from './diagrams'
import { DrawnPool } from './drawnPool'
import { hasInlineFormula, renderMath } from './formulas'
import { extractHeadings, type SourceHeading } from './headings'
import { initMarkdownIt, parseMarkdown } from './parser'
import { createDrawingSanitizer, createPreviewSanitizer } from './sanitize'
import { renderTableExportButtons } from './tables'

export interface PreviewRendererOptions {
  diagramTheme: () => DiagramTheme
  onHeadings: (headings: SourceHeading[]) => void
  openLink: (url: string) => void
}

/**
 * The preview's render passes over one rendered element. A pass that a newer one overtakes
 * while it waits stops acting on the content, so every drawing and button appears once.
 */
export function createPreviewRenderer(options: PreviewRendererOptions) {
  let parser: MarkdownIt | null = null
  let passNumber = 0
  let disposed = false
  const sanitize = createPreviewSanitizer()
  const sanitizeDrawing = createDrawingSanitizer()
  const diagramPool = new DrawnPool<HTMLElement>()
  const charts = createChartStep(options.openLink)

  const ready = initMarkdownIt().then((md) => {
    parser = md
  })

  /** The pass for an HTML file: no outline, no drawings. */
  function clear(): void {
    passNumber++
    charts.disposeAll()
    diagramPool.clear()
    options.onHeadings([])
  }

  async function render(root: HTMLElement | null, markdown: string, convertArt: boolean): Promise<void> {
    const pass = ++passNumber
    const isCurrent = () => pass === passNumber && !disposed
    if (!parser || !root) return

    const { text, shifts } = convertAsciiDiagrams(markdown, convertArt)
    const { html, headingLines } = parseMarkdown(parser, text)
    root.replaceChildren(sanitize(html))

    await nextTick()
    if (!isCurrent()) return
    options.onHeadings(
      extractHeadings(root, (n) => {
        const line = headingLines[n]
        return line === undefined ? undefined : sourceLine(line, shifts)
      }),
    )

    const wantsMath = root.querySelector('code.language-math') !== null || hasInlineFormula(markdown)
    const diagramStep = { theme: options.diagramTheme(), isCurrent, pool: diagramPool, sanitizeDrawing }
    const diagrams = placeDiagrams(root, diagramStep)
    const chartBlocks = charts.place(root)
    if (wantsMath) renderMath(root)
    renderTableExportButtons(root)

    await drawDiagrams(diagrams, diagramStep)
    await charts.drawCharts(chartBlocks, isCurrent)
  }

  function dispose(): void {
    disposed = true
    charts.disposeAll()
    diagramPool.clear()
  }

  return { ready, render, clear, dispose }
}
