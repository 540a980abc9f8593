import type { MarkdownIt } from 'markdown-it'
import { nextTick } from 'vue'
import { convertAsciiDiagrams, sourceLine } from '../asciiToMermaid'
import { RenderedBlocks, renderMarkdownBlocks } from './blocks'
import { createChartStep } from './charts'
import { drawDiagrams, numberDiagrams, placeDiagrams, poolDiagrams, type DiagramTheme } from './diagrams'
import { DrawnPool } from './drawnPool'
import { hasInlineFormula, renderMath } from './formulas'
import { extractHeadings, type SourceHeading } from './headings'
import { highlightCodeBlocks } from './highlight'
import { initMarkdownIt } from './parser'
import { createDrawingSanitizer, createPreviewSanitizer } from './sanitize'
import { renderTableExportButtons } from './tables'

/** Resolves once the page has had the chance to paint a frame. */
function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)))
}

export interface PreviewRendererOptions {
  diagramTheme: () => DiagramTheme
  /** The headings of a pass and the text it rendered (empty for an HTML file). */
  onHeadings: (headings: SourceHeading[], source: string) => void
  openLink: (url: string) => void
}

/**
 * The preview's render passes over one rendered element. A pass replaces only the blocks whose
 * rendering changed and finishes their page structure (code, diagram and chart places, formulas,
 * table buttons) before it first waits, so a newer pass always meets a finished page. After the
 * wait it reports the headings and draws its new diagrams and charts, skipping those that a
 * newer pass has taken out meanwhile: every drawing and button appears once.
 */
export function createPreviewRenderer(options: PreviewRendererOptions) {
  let parser: MarkdownIt | null = null
  let passNumber = 0
  let disposed = false
  let renderedTheme: DiagramTheme | null = null
  const blocks = new RenderedBlocks()
  const sanitize = createPreviewSanitizer()
  const sanitizeDrawing = createDrawingSanitizer()
  const charts = createChartStep(options.openLink)

  const ready = initMarkdownIt().then((md) => {
    parser = md
  })

  /** The pass for an HTML file: no outline, no drawings. */
  function clear(): void {
    passNumber++
    blocks.reset()
    charts.disposeAll()
    options.onHeadings([], '')
  }

  async function render(root: HTMLElement | null, markdown: string, convertArt: boolean, documentFolder: string | null = null): Promise<void> {
    const pass = ++passNumber
    const isCurrent = () => pass === passNumber && !disposed
    if (!parser || !root) return

    const theme = options.diagramTheme()
    // Diagrams are drawn in the theme's colours: a new theme draws everything again.
    if (theme !== renderedTheme) blocks.reset()
    renderedTheme = theme

    const { text, shifts } = convertAsciiDiagrams(markdown, convertArt)
    const { blocks: html, headingLines } = renderMarkdownBlocks(parser, text, documentFolder)
    const { added, removed } = blocks.update(root, html, sanitize)

    highlightCodeBlocks(added, sanitize)
    const pool = new DrawnPool<HTMLElement>()
    poolDiagrams(removed, pool)
    const diagrams = placeDiagrams(added, { theme, edits: blocks, pool })
    const newCharts = charts.place(added, removed, blocks)
    numberDiagrams(root)
    charts.numberCharts(root)
    if (hasInlineFormula(markdown) || added.some((node) => node.querySelector('code.language-math'))) renderMath(added)
    renderTableExportButtons(added, root, blocks)

    await nextTick()
    if (isCurrent()) {
      options.onHeadings(
        extractHeadings(root, (n) => {
          const line = headingLines[n]
          return line === undefined ? undefined : sourceLine(line, shifts)
        }),
        markdown,
      )
    }
    // The text is painted before the drawings, which may take a second, are made.
    if (diagrams.length > 0 || newCharts.length > 0) await nextFrame()
    await drawDiagrams(diagrams, theme, sanitizeDrawing)
    await charts.drawCharts(newCharts)
  }

  function dispose(): void {
    disposed = true
    charts.disposeAll()
  }

  return { ready, render, clear, dispose }
}
