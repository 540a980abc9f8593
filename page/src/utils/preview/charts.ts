import type { ECharts } from 'echarts'
import { makeChartOptionInert, type TitleLink } from './chartOptions'
import { DrawnPool, blockOf, fencedCode } from './drawnPool'
import { plainErrorBox } from './errorBox'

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

/**
 * The charts of the preview: the live instances, the drawings kept from the previous pass and
 * the one window-resize listener.
 */
export function createChartStep(openLink: (url: string) => void) {
  const live = new Map<HTMLElement, ECharts>()
  const pool = new DrawnPool<HTMLElement>()
  let onResize: (() => void) | null = null

  function updateResizeListener(): void {
    if (onResize) window.removeEventListener('resize', onResize)
    onResize = null
    if (live.size === 0) return
    onResize = () => live.forEach((chart) => chart.isDisposed() || chart.resize())
    window.addEventListener('resize', onResize)
  }

  /** Synchronous: unchanged charts are back in place before the page is painted again. */
  function place(root: ParentNode) {
    const kept: Array<[string, HTMLElement]> = []
    const pending: PendingChart[] = []
    for (const { code, pre, n } of fencedCode(root, 'chart')) {
      const source = code.textContent ?? ''
      const reused = pool.take(source)
      if (reused) {
        reused.id = `chart-${n}`
        blockOf(pre).replaceWith(reused)
        kept.push([source, reused])
        continue
      }
      const container = document.createElement('div')
      container.id = `chart-${n}`
      container.className = 'chart-container'
      container.style.cssText = 'width: 100%; height: 400px; margin: 20px 0;'
      blockOf(pre).replaceWith(container)
      pending.push({ container, source })
    }
    return { kept, pending }
  }

  function draw(echarts: ChartLibrary, { container, source }: PendingChart): boolean {
    let chart: ECharts | null = null
    try {
      const { option, titleLinks } = makeChartOptionInert(source.trim() === '' ? {} : JSON.parse(source))
      chart = echarts.init(container, undefined, { renderer: 'canvas' })
      chart.setOption(option as Parameters<ECharts['setOption']>[0])
      routeTitleLinks(chart, titleLinks, openLink)
      live.set(container, chart)
      return true
    } catch {
      chart?.dispose()
      container.replaceChildren(plainErrorBox('ECharts 配置错误'))
      return false
    }
  }

  async function drawCharts(placed: ReturnType<typeof place>, isCurrent: () => boolean): Promise<void> {
    const { kept, pending } = placed
    if (pending.length > 0) {
      let echarts: ChartLibrary | null = null
      try {
        echarts = await loadECharts()
      } catch {
        pending.forEach(({ container }) => container.replaceChildren(plainErrorBox('ECharts 配置错误')))
      }
      if (!isCurrent()) {
        pool.add(kept)
        return
      }
      for (const item of echarts ? pending : []) {
        if (draw(echarts!, item)) kept.push([item.source, item.container])
      }
    }
    if (!isCurrent()) {
      pool.add(kept)
      return
    }
    const shown = new Set(kept.map(([, container]) => container))
    for (const [container, chart] of live) {
      if (shown.has(container)) continue
      chart.dispose()
      live.delete(container)
    }
    pool.replace(kept)
    updateResizeListener()
  }

  function disposeAll(): void {
    live.forEach((chart) => chart.dispose())
    live.clear()
    pool.clear()
    updateResizeListener()
  }

  return { place, drawCharts, disposeAll }
}
