import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const messages: string[] = []
vi.mock('../../src/shell', () => ({
  message: vi.fn(async (text: string) => {
    messages.push(text)
  }),
}))

const writer = { outcome: 'path' as 'path' | 'cancel' | 'fail', calls: [] as string[] }
vi.mock('../../src/utils/docxExporter', () => ({
  exportToDocxFromHtml: vi.fn(async (_el: Element, name: string, onProgress: (p: unknown) => void) => {
    writer.calls.push(name)
    onProgress({ stage: '正在分析文档结构…', percent: 5, logs: [] })
    if (writer.outcome === 'fail') throw new Error('disk full')
    if (writer.outcome === 'cancel') return null
    onProgress({ stage: '导出完成！', percent: 100, logs: ['[00:00:00] 导出成功: x'] })
    return '/out/x.docx'
  }),
}))

const { useDocxExport, waitForMermaidCharts } = await import('../../src/composables/useDocxExport')

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}:${JSON.stringify(values)}` : key)

function diagrams(...contents: string[]): HTMLElement {
  const root = document.createElement('div')
  root.innerHTML = contents.map((inner) => `<div class="mermaid">${inner}</div>`).join('')
  return root
}

beforeEach(() => {
  vi.useFakeTimers()
  messages.length = 0
  writer.calls.length = 0
  writer.outcome = 'path'
})
afterEach(() => {
  vi.useRealTimers()
})

describe('waitForMermaidCharts', () => {
  it('says nothing for a document without diagrams', async () => {
    const lines: string[] = []
    await waitForMermaidCharts(diagrams(), 10000, (line) => lines.push(line))
    expect(lines).toEqual([])
  })

  it('counts drawn diagrams and diagrams showing their error box as settled', async () => {
    const lines: string[] = []
    await waitForMermaidCharts(diagrams('<svg></svg>', '<div style="color:#d32f2f">⚠️ Mermaid 语法错误</div>'), 10000, (line) => lines.push(line))
    expect(lines.map((line) => line.slice(11))).toEqual(['等待 2 个 Mermaid 图表渲染完成…', '所有 2 个 Mermaid 图表渲染完成'])
  })

  it('waits for a diagram still loading or not yet drawn, up to its limit', async () => {
    const lines: string[] = []
    const root = diagrams('graph TD; A-->B', '<svg></svg>')
    root.children[1].classList.add('loading')
    const done = waitForMermaidCharts(root, 10000, (line) => lines.push(line.slice(11)))
    await vi.advanceTimersByTimeAsync(10200)
    await done
    expect(lines[0]).toBe('等待 2 个 Mermaid 图表渲染完成…')
    expect(lines.filter((line) => line === '图表渲染进度: 0/2，继续等待…')).toHaveLength(10)
    expect(lines.at(-1)).toBe('等待超时（10秒），部分图表可能未完全渲染')
  })

  it('stops waiting as soon as the last diagram is drawn', async () => {
    const lines: string[] = []
    const root = diagrams('graph TD; A-->B')
    const done = waitForMermaidCharts(root, 10000, (line) => lines.push(line.slice(11)))
    await vi.advanceTimersByTimeAsync(500)
    root.children[0].innerHTML = '<svg></svg>'
    await vi.advanceTimersByTimeAsync(200)
    await done
    expect(lines.at(-1)).toBe('所有 1 个 Mermaid 图表渲染完成')
  })
})

describe('exportDocx', () => {
  const setup = (element: HTMLElement | null = diagrams(), filePath: string | null = '/docs/README') =>
    useDocxExport({ getPreviewElement: () => element, filePath: () => filePath, t })

  it('asks for the preview first', async () => {
    const { exportDocx, exportProgress } = setup(null)
    await exportDocx()
    expect(messages).toEqual(['messages.previewNotReady'])
    expect(exportProgress.value).toBeNull()
    expect(writer.calls).toEqual([])
  })

  it.each([
    ['/docs/README', 'README.docx'],
    ['C:\\docs\\a.b.md', 'a.b.docx'],
    [null, 'document.docx'],
  ])('proposes %s as %s', async (path, name) => {
    await setup(diagrams(), path).exportDocx()
    expect(writer.calls).toEqual([name])
  })

  it('reads the preview only once it shows the whole text', async () => {
    let settle = () => {}
    const settled = new Promise<void>((resolve) => (settle = resolve))
    const { exportDocx, exportProgress } = useDocxExport({ getPreviewElement: () => diagrams(), previewSettled: () => settled, filePath: () => null, t })
    const running = exportDocx()
    await vi.advanceTimersByTimeAsync(1000)
    expect(exportProgress.value).toMatchObject({ stage: 'messages.exportPreparing' })
    expect(writer.calls).toEqual([])
    settle()
    await running
    expect(writer.calls).toEqual(['document.docx'])
  })

  it('shows completion for three seconds, then hides', async () => {
    const { exportDocx, exportProgress, exportLogs } = setup()
    await exportDocx()
    expect(exportProgress.value).toMatchObject({ stage: 'messages.exportComplete', percent: 100 })
    expect(exportLogs.value).toEqual(['[00:00:00] 导出成功: x'])
    await vi.advanceTimersByTimeAsync(2900)
    expect(exportProgress.value).not.toBeNull()
    await vi.advanceTimersByTimeAsync(200)
    expect(exportProgress.value).toBeNull()
    expect(exportLogs.value).toEqual([])
  })

  it('closes at once and claims nothing when the save dialog is cancelled', async () => {
    writer.outcome = 'cancel'
    const { exportDocx, exportProgress } = setup()
    await exportDocx()
    expect(exportProgress.value).toBeNull()
    expect(messages).toEqual([])
  })

  it('closes at once and names the failure once', async () => {
    writer.outcome = 'fail'
    const { exportDocx, exportProgress } = setup()
    await exportDocx()
    expect(exportProgress.value).toBeNull()
    expect(messages).toEqual(['messages.docxExportFailed:{"error":"disk full"}'])
  })
})
