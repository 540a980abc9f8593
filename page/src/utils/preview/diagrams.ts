import type { Mermaid, MermaidConfig } from 'mermaid'
import { DrawnPool, blockOf, fencedCode } from './drawnPool'
import { errorBox, sourceDetails } from './errorBox'
import type { Sanitizer } from './sanitize'

export type DiagramTheme = 'dark' | 'default'

const CONTAINER_STYLE = 'margin: 20px 0; padding: 20px; border-radius: 6px; overflow: auto;'

// A document's init directives and front matter may not touch these, at any depth.
const SECURE_KEYS = [
  'secure', 'securityLevel', 'startOnLoad', 'maxTextSize', 'suppressErrorRendering', 'maxEdges',
  'dompurifyConfig', 'htmlLabels', 'themeCSS',
]

export function mermaidConfig(theme: DiagramTheme): MermaidConfig {
  const plain = { useMaxWidth: true, htmlLabels: false }
  return {
    startOnLoad: false,
    theme,
    securityLevel: 'strict',
    suppressErrorRendering: true,
    htmlLabels: false,
    secure: SECURE_KEYS,
    flowchart: { ...plain, curve: 'basis' },
    sequence: { ...plain, actorMargin: 50, wrap: true },
    state: plain, class: plain, er: plain, requirement: plain, sankey: plain, xyChart: plain,
    kanban: plain, mindmap: plain, timeline: plain, packet: plain, c4: plain, radar: plain,
    pie: { ...plain, textPosition: 0.75 },
    gantt: { ...plain, leftPadding: 75, rightPadding: 20 },
    gitGraph: { ...plain, mainBranchName: 'main', diagramPadding: 8 },
    journey: { ...plain, leftMargin: 200, width: 200, height: 60 },
    quadrantChart: { ...plain, chartWidth: 500, chartHeight: 500 },
    block: { ...plain, padding: 8 },
    architecture: { ...plain, padding: 8 },
  } as MermaidConfig
}

let library: Promise<Mermaid> | null = null
let initialisedTheme: DiagramTheme | null = null

async function loadMermaid(theme: DiagramTheme): Promise<Mermaid> {
  library ??= import('mermaid').then((module) => module.default)
  let mermaid: Mermaid
  try {
    mermaid = await library
  } catch (error) {
    library = null
    throw error
  }
  if (initialisedTheme !== theme) {
    mermaid.initialize(mermaidConfig(theme))
    initialisedTheme = theme
  }
  return mermaid
}

let drawingCount = 0

interface ErrorLike {
  str?: unknown
  message?: unknown
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value ? value : undefined
}

export function syntaxErrorDetail(error: unknown): string {
  const e = (error ?? {}) as ErrorLike
  return text(e.str) ?? text(e.message) ?? String(error)
}

export function renderFailureDetail(error: unknown): string {
  const e = (error ?? {}) as ErrorLike
  const found = text(e.message) ?? text(e.str) ?? text(error)
  if (found) return found
  try {
    return JSON.stringify(error, null, 2) ?? '无法显示错误详情'
  } catch {
    return '无法显示错误详情'
  }
}

function showSyntaxError(container: HTMLElement, error: unknown, definition: string): void {
  const box = errorBox('⚠️ Mermaid 语法错误', syntaxErrorDetail(error))
  box.append(sourceDetails('查看 Mermaid 代码', definition))
  container.replaceChildren(box)
}

function showRenderFailure(container: HTMLElement, error: unknown): void {
  container.replaceChildren(errorBox('⚠️ Mermaid 渲染失败', renderFailureDetail(error)))
}

interface PendingDiagram {
  container: HTMLElement
  definition: string
  key: string
}

export interface DiagramStep {
  theme: DiagramTheme
  isCurrent: () => boolean
  pool: DrawnPool<HTMLElement>
  sanitizeDrawing: Sanitizer
}

/**
 * Puts a diagram container in place of every mermaid block: a drawing of the same text from the
 * previous pass when there is one, else a new container holding the definition. Synchronous, so
 * that unchanged diagrams never show as code between passes.
 */
export function placeDiagrams(root: ParentNode, step: DiagramStep) {
  const drawn: Array<[string, HTMLElement]> = []
  const pending: PendingDiagram[] = []
  for (const { code, pre, n } of fencedCode(root, 'mermaid')) {
    const definition = code.textContent ?? ''
    const key = `${step.theme}\n${definition.trim()}`
    const kept = step.pool.take(key)
    if (kept) {
      kept.id = `mermaid-${n}`
      blockOf(pre).replaceWith(kept)
      drawn.push([key, kept])
      continue
    }
    const container = document.createElement('div')
    container.className = 'mermaid'
    container.id = `mermaid-${n}`
    container.textContent = definition
    container.style.cssText = CONTAINER_STYLE
    blockOf(pre).replaceWith(container)
    pending.push({ container, definition, key })
  }
  return { drawn, pending }
}

/**
 * Validates and draws the new diagrams one by one; a failing diagram shows its own box and the
 * others are drawn. Stops drawing once a newer pass has replaced the content.
 */
export async function drawDiagrams(placed: ReturnType<typeof placeDiagrams>, step: DiagramStep): Promise<void> {
  const { drawn, pending } = placed
  if (pending.length > 0) {
    let mermaid: Mermaid | null = null
    try {
      mermaid = await loadMermaid(step.theme)
    } catch (error) {
      pending.forEach(({ container }) => showRenderFailure(container, error))
    }
    for (const { container, definition, key } of mermaid ? pending : []) {
      if (!step.isCurrent()) break
      const source = definition.trim()
      try {
        if (source) await mermaid!.parse(source)
      } catch (error) {
        showSyntaxError(container, error, source)
        continue
      }
      try {
        const { svg } = await mermaid!.render(`tolvane-diagram-${++drawingCount}`, source)
        container.replaceChildren(step.sanitizeDrawing(svg))
        drawn.push([key, container])
      } catch (error) {
        showRenderFailure(container, error)
      }
    }
  }
  if (step.isCurrent()) step.pool.replace(drawn)
  else step.pool.add(drawn)
}
