import { vi } from 'vitest'

// The diagram and chart libraries do not draw in happy-dom; these stand in for them so that the
// pipeline's wiring (what is drawn, where, with which settings, and what happens on failure) can
// be checked. Real drawing is checked in the real window.

export const mermaid = {
  initialize: vi.fn(),
  parse: vi.fn(async (text: string) => {
    if (text.includes('SYNTAX ERROR')) throw Object.assign(new Error('Parse error on line 2'), { str: 'Parse error on line 2: expecting ARROW' })
    return { diagramType: 'flowchart' }
  }),
  render: vi.fn(async (id: string, text: string) => {
    if (text.includes('DRAW FAILS') || text === '') throw new Error(`cannot draw ${JSON.stringify(text)}`)
    return { svg: `<svg id="${id}" xmlns="http://www.w3.org/2000/svg"><g><text>${text.length}</text></g></svg>`, diagramType: 'flowchart' }
  }),
}

export interface FakeChart {
  dom: HTMLElement
  option: unknown
  handlers: Map<string, (params: unknown) => void>
  setOption: ReturnType<typeof vi.fn>
  on: ReturnType<typeof vi.fn>
  dispose: ReturnType<typeof vi.fn>
  isDisposed: () => boolean
  resize: ReturnType<typeof vi.fn>
  /** Paints of the whole chart asked for after it was first drawn. */
  repaints: number
  getZr: () => { storage: { getDisplayList: (update?: boolean) => Array<{ markRedraw: () => void }> }; refresh: () => void }
}

/** Like the library, the fake draws nothing for an option whose series are all of an unknown type. */
function drawsNothing(option: unknown): boolean {
  const series = (option as { series?: Array<{ type?: string }> } | undefined)?.series
  return Array.isArray(series) && series.length > 0 && series.every((entry) => entry.type === 'no-such-type')
}

export const charts: FakeChart[] = []

export const echarts = {
  init: vi.fn((dom: HTMLElement, _theme?: unknown, _options?: unknown) => {
    let disposed = false
    const chart: FakeChart = {
      dom,
      option: undefined,
      handlers: new Map(),
      setOption: vi.fn((option: unknown) => {
        if (typeof option !== 'object' || option === null || Array.isArray(option)) throw new Error('not an option object')
        chart.option = option
      }),
      on: vi.fn((event: string, handler: (params: unknown) => void) => chart.handlers.set(event, handler)),
      dispose: vi.fn(() => {
        disposed = true
      }),
      isDisposed: () => disposed,
      resize: vi.fn(),
      repaints: 0,
      getZr: () => ({
        storage: { getDisplayList: () => (drawsNothing(chart.option) ? [] : [{ markRedraw: () => {} }]) },
        refresh: () => void chart.repaints++,
      }),
    }
    dom.append(document.createElement('canvas'))
    charts.push(chart)
    return chart
  }),
}

export function resetLibraryMocks(): void {
  mermaid.initialize.mockClear()
  mermaid.parse.mockClear()
  mermaid.render.mockClear()
  echarts.init.mockClear()
  charts.length = 0
}
