import { ref } from 'vue'
import { message } from '../shell'
import { exportFileName } from '../utils/exportName'
import { logLine, type ExportProgress } from '../utils/docx/progress'

const WAIT_LIMIT = 10000
const CHECK_INTERVAL = 200
const COMPLETE_SHOWN_FOR = 3000

/**
 * Whether a diagram has settled: drawn (an svg, no longer loading) or showing an error box in
 * place of its drawing. A diagram that shows its error box will not be drawn, so waiting on it
 * would only hold the export up.
 */
function settled(diagram: Element): boolean {
  if (diagram.classList.contains('loading')) return false
  return !!diagram.querySelector('svg') || diagram.children.length > 0
}

/** Waits until every diagram of the element has settled or the time is up. Never fails. */
export async function waitForMermaidCharts(element: Element, timeoutMs = WAIT_LIMIT, onLog?: (line: string) => void): Promise<void> {
  const log = (text: string) => onLog?.(logLine(text))
  const deadline = Date.now() + timeoutMs
  const diagrams = Array.from(element.querySelectorAll('.mermaid'))
  if (diagrams.length === 0) return
  log(`等待 ${diagrams.length} 个 Mermaid 图表渲染完成…`)
  for (let check = 1; Date.now() < deadline; check++) {
    const ready = diagrams.filter(settled).length
    if (ready === diagrams.length) {
      log(`所有 ${diagrams.length} 个 Mermaid 图表渲染完成`)
      return
    }
    if (check % 5 === 0) log(`图表渲染进度: ${ready}/${diagrams.length}，继续等待…`)
    await new Promise((resolve) => setTimeout(resolve, CHECK_INTERVAL))
  }
  log(`等待超时（${timeoutMs / 1000}秒），部分图表可能未完全渲染`)
}

function errorText(error: unknown): string {
  if (error instanceof Error) return error.message
  if (typeof error === 'string') return error
  const text = (error as { message?: unknown } | null)?.message
  return typeof text === 'string' ? text : String(error)
}

export interface DocxExportOptions {
  /** The preview's rendered element, or null when there is no preview. */
  getPreviewElement: () => HTMLElement | null | undefined
  /** Resolves once the preview shows the current text whole; a long document goes in step by step. */
  previewSettled?: () => Promise<void> | undefined
  /** The active document's path, when it has one. */
  filePath: () => string | null | undefined
  t: (key: string, values?: Record<string, unknown>) => string
}

/** The DOCX export command and the state of its progress overlay. */
export function useDocxExport({ getPreviewElement, previewSettled, filePath, t }: DocxExportOptions) {
  const exportProgress = ref<ExportProgress | null>(null)
  const exportLogs = ref<string[]>([])
  let running = false
  let hideTimer: ReturnType<typeof setTimeout> | undefined

  function hide(): void {
    clearTimeout(hideTimer)
    exportProgress.value = null
    exportLogs.value = []
  }

  async function exportDocx(): Promise<void> {
    if (running) return
    const element = getPreviewElement()
    if (!element) {
      await message(t('messages.previewNotReady')).catch(() => undefined)
      return
    }
    running = true
    clearTimeout(hideTimer)
    const fileName = exportFileName(filePath(), '.docx')
    exportLogs.value = []
    exportProgress.value = { stage: t('messages.exportPreparing'), percent: 0, logs: [] }
    try {
      const { exportToDocxFromHtml } = await import('../utils/docxExporter')
      await previewSettled?.()
      await waitForMermaidCharts(element, WAIT_LIMIT, (line) => {
        exportLogs.value = [...exportLogs.value, line]
        if (exportProgress.value) exportProgress.value = { ...exportProgress.value, logs: exportLogs.value }
      })
      const path = await exportToDocxFromHtml(element, fileName, (progress) => {
        exportProgress.value = progress
        if (progress.logs) exportLogs.value = progress.logs
      })
      if (path === null) {
        hide()
        return
      }
      exportProgress.value = { stage: t('messages.exportComplete'), percent: 100, logs: exportLogs.value }
      hideTimer = setTimeout(hide, COMPLETE_SHOWN_FOR)
    } catch (error) {
      exportProgress.value = null
      await message(t('messages.docxExportFailed', { error: errorText(error) })).catch(() => undefined)
    } finally {
      running = false
    }
  }

  return { exportProgress, exportLogs, exportDocx }
}
