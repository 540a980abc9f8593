import { nextTick } from 'vue'
import { sourceLine } from '../asciiToMermaid'
import { forgetHeights, isGroup, measureGroups } from './blockGroups'
import { RenderedBlocks } from './blocks'
import { createChartStep } from './charts'
import { drawDiagrams, numberDiagrams, placeDiagrams, poolDiagrams, type DiagramTheme } from './diagrams'
import { forgetDrawingSizes, noteDrawingSizes } from './drawingSizes'
import { forgetPictureBoxes, notePictureBoxes } from './shownPictures'
import { createInlineParser, type DocumentParser } from './documentParser'
import { DrawnPool } from './drawnPool'
import { hasInlineFormula, renderMath } from './formulas'
import { extractHeadings, type SourceHeading } from './headings'
import type { ParsedDocument } from './parseDocument'
import { createDrawingSanitizer, createPreviewSanitizer } from './sanitize'
import { OPENING_BUDGET, SlicePace, nextFrame } from './slices'
import { renderTableExportButtons } from './tables'

/** Whether the end of the page is within a window's height below what is in view. */
function endInView(root: HTMLElement): boolean {
  return root.scrollHeight - root.scrollTop <= root.clientHeight * 2
}

export interface PreviewRendererOptions {
  diagramTheme: () => DiagramTheme
  /** The headings of a pass and the text it rendered (empty for an HTML file). */
  onHeadings: (headings: SourceHeading[], source: string) => void
  openLink: (url: string) => void
  /** Where documents are parsed; on the page's own thread unless given. */
  parser?: () => DocumentParser
  /** How much each step of a pass puts in; learnt from the page's speed unless given. */
  pace?: () => SlicePace
}

interface RenderRequest {
  markdown: string
  convertArt: boolean
  documentFolder: string | null
  documentKey: unknown
}

/** Drawings placed by passes and not drawn yet: a newer pass takes them over and draws them. */
interface PlacedDrawings {
  pool: DrawnPool<HTMLElement>
  diagrams: ReturnType<typeof placeDiagrams>
  charts: Awaited<ReturnType<ReturnType<typeof createChartStep>['place']>>
}

// How long a new width of the preview stays before its boxes are measured again.
const WIDTH_SETTLED_MS = 400

const placedNothing = (): PlacedDrawings => ({ pool: new DrawnPool(), diagrams: [], charts: [] })

/**
 * The preview's render passes over one rendered element. The text is parsed away from the page
 * (when a parser there is given); the blocks that changed are then put in a few at a time, each
 * step short enough for the page to stay responsive, the document's opening first. Every step
 * finishes the page structure of its blocks (code, diagram and chart places, formulas, table
 * buttons), so a newer pass always meets a finished page and carries on from it. A pass that
 * reaches the end reports the headings and draws the diagrams and charts placed so far, skipping
 * those that a newer pass has taken out meanwhile: every drawing and button appears once.
 */
export function createPreviewRenderer(options: PreviewRendererOptions) {
  let passNumber = 0
  let disposed = false
  let renderedTheme: DiagramTheme | null = null
  let placed = placedNothing()
  let lastPass: Promise<void> = Promise.resolve()
  let shownKey: unknown
  let measuring = 0
  const watched = new WeakSet<HTMLElement>()
  const observers: ResizeObserver[] = []
  const blocks = new RenderedBlocks()
  const sanitize = createPreviewSanitizer()
  const sanitizeDrawing = createDrawingSanitizer()
  const charts = createChartStep(options.openLink)
  const parser = (options.parser ?? createInlineParser)()
  const ready = parser.ready

  /** The pass for an HTML file: no outline, no drawings. */
  function clear(): void {
    passNumber++
    blocks.reset()
    charts.disposeAll()
    placed = placedNothing()
    options.onHeadings([], '')
  }

  /** Page structure for blocks just put in: everything but the drawing itself. */
  function finishBlocks(root: HTMLElement, added: Element[], removed: ChildNode[], formulas: boolean): void {
    placed.diagrams.push(...placeDiagrams(added, { theme: renderedTheme ?? 'default', edits: blocks, pool: placed.pool }))
    placed.charts.push(...charts.place(added, removed, blocks))
    if (formulas || added.some((node) => node.querySelector('code.language-math'))) renderMath(added)
    renderTableExportButtons(added, root, blocks)
  }

  /** Brings the page to the document step by step; false when a newer pass took over. */
  async function show(root: HTMLElement, document: ParsedDocument, formulas: boolean, pace: SlicePace, isCurrent: () => boolean): Promise<boolean> {
    const update = blocks.begin(root, document.blocks)
    poolDiagrams(update.removed, placed.pool)
    let removed = update.removed
    let filling = true
    const pause = async () => {
      await pace.pause()
      return isCurrent()
    }
    while (!update.done) {
      const step = pace.start()
      finishBlocks(root, update.next(sanitize, pace.budget), removed, formulas)
      removed = []
      step.end()
      if (filling || update.done || pace.showDue(update.held)) {
        const held = update.held
        update.show()
        pace.laidOut(root, held)
        // While the page does not reach past the window, each step shows what it made at once.
        filling &&= endInView(root)
      }
      if (!update.done && !(await pause())) return false
    }
    return true
  }

  async function pass(root: HTMLElement, request: RenderRequest, isCurrent: () => boolean): Promise<void> {
    const { markdown, convertArt, documentFolder, documentKey } = request
    const theme = options.diagramTheme()
    // Diagrams are drawn in the theme's colours: a new theme draws everything again.
    const redraw = theme !== renderedTheme
    // The opening part of another document is shown first; for the same document it would take
    // the place of the whole page shown.
    const fresh = redraw || !blocks.shows(root) || documentKey !== shownKey
    shownKey = documentKey
    const job = parser.parse({ text: markdown, convertArt, documentFolder }, fresh)
    const head = await job.head
    if (!isCurrent()) return
    if (redraw) {
      blocks.reset()
      placed = placedNothing()
    }
    renderedTheme = theme
    const formulas = hasInlineFormula(markdown)
    const pace = options.pace?.() ?? new SlicePace(fresh ? OPENING_BUDGET : undefined)
    if (head && !(await show(root, head, formulas, pace, isCurrent))) return
    const document = await job.full
    if (!document || !isCurrent() || !(await show(root, document, formulas, pace, isCurrent))) return
    // After a long last step the headings are read in a task of their own.
    if (pace.busy()) {
      await pace.pause()
      if (!isCurrent()) return
    }

    numberDiagrams(root)
    charts.numberCharts(root)
    await nextTick()
    if (!isCurrent()) return
    options.onHeadings(
      extractHeadings(root, (n) => {
        const line = document.headingLines[n]
        return line === undefined ? undefined : sourceLine(line, document.shifts)
      }),
      markdown,
    )
    const { diagrams, charts: newCharts } = placed
    placed = placedNothing()
    // The text is painted before the drawings, which may take a second, are made.
    if (diagrams.length > 0 || newCharts.length > 0) await nextFrame()
    await drawDiagrams(diagrams, theme, sanitizeDrawing)
    await charts.drawCharts(newCharts)
    // Not part of the pass: nothing waiting for the preview to be whole waits for this.
    if (isCurrent()) measure(root)
  }

  /** Measures the boxes whose heights the page does not know, until a newer pass or measuring begins. */
  function measure(root: HTMLElement): void {
    const number = passNumber
    const turn = ++measuring
    void measureGroups(root, () => number === passNumber && turn === measuring && !disposed, (group) => {
      noteDrawingSizes(group)
      notePictureBoxes(group)
    })
  }

  /**
   * Watches the element once: a chart in a box that the page skipped and now draws again is painted
   * again (or WebKitGTK shows its canvas blank), and a new width makes every box's height unknown.
   */
  function watch(root: HTMLElement): void {
    if (watched.has(root)) return
    watched.add(root)
    // The event does not bubble: it is caught on its way down to the box.
    root.addEventListener('contentvisibilityautostatechange', (event) => {
      if (!(event as Event & { skipped?: boolean }).skipped && event.target instanceof Element && isGroup(event.target)) charts.repaintWithin(event.target)
    }, { capture: true })
    if (typeof ResizeObserver === 'undefined') return
    let width = root.clientWidth
    let settling: ReturnType<typeof setTimeout> | undefined
    const widths = new ResizeObserver(() => {
      if (root.clientWidth === width) return
      width = root.clientWidth
      forgetHeights(root)
      forgetDrawingSizes()
      forgetPictureBoxes()
      // The measuring under way is for the old width. The boxes are measured again once the
      // width has stayed for a moment: during a drag of a panel's handle, a box laid out at each
      // step held the window in each of its frames.
      measuring++
      clearTimeout(settling)
      settling = setTimeout(() => {
        if (!root.hasAttribute('aria-busy')) measure(root)
      }, WIDTH_SETTLED_MS)
    })
    widths.observe(root)
    observers.push(widths)
  }

  /** `documentKey` tells documents apart (a pass after another document's shows its opening first). */
  function render(root: HTMLElement | null, markdown: string, convertArt: boolean, documentFolder: string | null = null, documentKey?: unknown): Promise<void> {
    const number = ++passNumber
    const isCurrent = () => number === passNumber && !disposed
    if (!root) return Promise.resolve()
    watch(root)
    root.setAttribute('aria-busy', 'true')
    const running = pass(root, { markdown, convertArt, documentFolder, documentKey }, isCurrent).finally(() => {
      if (number === passNumber) root.removeAttribute('aria-busy')
    })
    lastPass = running
    return running
  }

  /** Resolves once the last pass begun has finished, drawings included. */
  async function settled(): Promise<void> {
    let waited: Promise<void>
    do {
      waited = lastPass
      await waited.catch(() => {})
    } while (waited !== lastPass)
  }

  function dispose(): void {
    disposed = true
    observers.forEach((observer) => observer.disconnect())
    charts.disposeAll()
    parser.dispose()
  }

  return { ready, render, clear, settled, dispose }
}
