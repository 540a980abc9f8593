import type { ECharts } from 'echarts'
import { makeChartOptionInert, type TitleLink } from './chartOptions'
import { DrawnPool } from './drawnPool'
import { blockOf, fencedCode, numberContainers, within, type PageEdits } from './places'
import { plainErrorBox } from './errorBox'
import { nextFrame } from './slices'

type ChartLibrary = typeof import('echarts')

let library: Promise<ChartLibrary> | null = null

function loadECharts(): Promise<ChartLibrary> {
  library ??= import('echarts').catch((error) => {
    library = null
    throw error
  })
  return library
}

interface TitleClick {
  componentType?: string
  componentIndex?: number
  event?: { target?: { style?: { text?: unknown } } }
}

function routeTitleLinks(chart: ECharts, links: TitleLink[], openLink: (url: string) => void): void {
  if (!links.some((entry) => entry.link || entry.sublink)) return
  chart.on('click', (event) => {
    const params = event as unknown as TitleClick
    if (params.componentType !== 'title') return
    const entry = links[params.componentIndex ?? 0]
    if (!entry) return
    const onMainText = params.event?.target?.style?.text === entry.text
    const url = onMainText ? entry.link : entry.sublink
    if (url) openLink(url)
  })
}

interface PendingChart {
  container: HTMLElement
  source: string
}

const containers = new WeakSet<Element>()

/** Paints the whole chart again on its next frame. */
function repaint(chart: ECharts): void {
  // WebKitGTK shows a canvas taken out of the page and put back as blank until it is drawn on.
  const zr = chart.getZr()
  zr.storage.getDisplayList().forEach((element) => element.markRedraw())
  zr.refresh()
}

/**
 * The charts of the preview: the live instances, each with the text it was drawn from, and the
 * one window-resize listener.
 */
export function createChartStep(openLink: (url: string) => void) {
  const live = new Map<Element, { chart: ECharts; source: string }>()
  let onResize: (() => void) | null = null

  function updateResizeListener(): void {
    if (onResize) window.removeEventListener('resize', onResize)
    onResize = null
    if (live.size === 0) return
    onResize = () => live.forEach(({ chart }) => chart.isDisposed() || chart.resize())
    window.addEventListener('resize', onResize)
  }

  function dispose(container: Element): void {
    live.get(container)?.chart.dispose()
    live.delete(container)
  }

  /**
   * Puts a chart container in place of every chart block: a chart of the same text that the pass
   * took out of the page when there is one, else a new one to draw. Charts taken out and not put
   * back are disposed.
   */
  function place(roots: Iterable<Node>, removed: Iterable<Node>, edits: PageEdits): PendingChart[] {
    const pool = new DrawnPool<HTMLElement>()
    for (const container of within(removed, 'div.chart-container')) {
      const drawn = live.get(container)
      if (drawn) pool.add(drawn.source, container as HTMLElement)
    }
    const pending: PendingChart[] = []
    for (const { code, pre } of fencedCode(roots, 'chart')) {
      const source = code.textContent ?? ''
      const kept = pool.take(source)
      if (kept) {
        edits.replace(blockOf(pre), kept)
        repaint(live.get(kept)!.chart)
        continue
      }
      const container = document.createElement('div')
      container.className = 'chart-container'
      container.style.cssText = 'width: 100%; height: 400px; margin: 20px 0;'
      containers.add(container)
      edits.replace(blockOf(pre), container)
      pending.push({ container, source })
    }
    pool.drain().forEach(dispose)
    updateResizeListener()
    return pending
  }

  function draw(echarts: ChartLibrary, { container, source }: PendingChart): void {
    let chart: ECharts | null = null
    try {
      const { option, titleLinks } = makeChartOptionInert(source.trim() === '' ? {} : JSON.parse(source))
      chart = echarts.init(container, undefined, { renderer: 'canvas' })
      chart.setOption(option as Parameters<ECharts['setOption']>[0])
      // An option the library cannot draw (an unknown series type) leaves an empty canvas.
      if (chart.getZr().storage.getDisplayList(true).length === 0) throw new Error('nothing drawn')
      routeTitleLinks(chart, titleLinks, openLink)
      live.set(container, { chart, source })
    } catch {
      chart?.dispose()
      container.replaceChildren(plainErrorBox('ECharts 配置错误'))
    }
  }

  /** Draws the new charts that are still in the page. */
  async function drawCharts(pending: PendingChart[]): Promise<void> {
    if (pending.length === 0) return
    let echarts: ChartLibrary
    try {
      echarts = await loadECharts()
    } catch {
      pending.forEach(({ container }) => container.replaceChildren(plainErrorBox('ECharts 配置错误')))
      return
    }
    // One chart per frame: drawn together, the charts of a long preview held the window for over a second.
    for (const [i, item] of pending.entries()) {
      if (i > 0) await nextFrame()
      if (item.container.isConnected) draw(echarts, item)
    }
    updateResizeListener()
  }

  /** Paints again the charts inside `box`, which the page is about to draw after skipping it. */
  function repaintWithin(box: Node): void {
    for (const container of within([box], 'div.chart-container')) {
      const drawn = live.get(container)
      if (drawn && !drawn.chart.isDisposed()) repaint(drawn.chart)
    }
  }

  function numberCharts(root: ParentNode): void {
    numberContainers(root, 'div.chart-container', 'chart-', containers)
  }

  function disposeAll(): void {
    ;[...live.keys()].forEach(dispose)
    updateResizeListener()
  }

  return { place, drawCharts, numberCharts, disposeAll, repaintWithin }
}
