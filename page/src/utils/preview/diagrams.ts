import type { MermaidConfig } from 'mermaid'
import type { DrawingLibrary } from './drawingLibrary'
import { loadDrawingLibrary } from './drawingFrame'
import { DrawnPool } from './drawnPool'
import { diagramLayouts, SECURE_KEYS } from './diagramSettings'
import { blockOf, fencedCode, numberContainers, within, type PageEdits } from './places'
import { errorBox, sourceDetails } from './errorBox'
import type { Sanitizer } from './sanitize'
import { nextFrame } from './slices'

export type DiagramTheme = 'dark' | 'default'

const CONTAINER_STYLE = 'margin: 20px 0; padding: 20px; border-radius: 6px; overflow: auto;'

export function mermaidConfig(theme: DiagramTheme): MermaidConfig {
  return {
    startOnLoad: false,
    theme,
    securityLevel: 'strict',
    suppressErrorRendering: true,
    htmlLabels: false,
    secure: SECURE_KEYS,
    ...diagramLayouts({ useMaxWidth: true, htmlLabels: false }),
  } as MermaidConfig
}

let initialisedTheme: DiagramTheme | null = null
let initialised: DrawingLibrary | null = null

async function loadMermaid(theme: DiagramTheme): Promise<DrawingLibrary> {
  const mermaid = await loadDrawingLibrary()
  if (initialised !== mermaid || initialisedTheme !== theme) {
    mermaid.initialize(mermaidConfig(theme))
    initialisedTheme = theme
    initialised = mermaid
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
  edits: PageEdits
  pool: DrawnPool<HTMLElement>
}

const containers = new WeakSet<Element>()

// Mind-map shapes that leave their svg label at the node's centre expect the text to be centred
// on it, which the library's mind-map styles only do for HTML labels.
const UNCENTRED_LABEL = 'svg[aria-roledescription="mindmap"] g.node > g.label[transform^="translate(0,"] text'

/** Centres the text labels that the diagram library placed at their node's centre. */
export function centreNodeLabels(drawing: ParentNode): void {
  drawing.querySelectorAll(UNCENTRED_LABEL).forEach((text) => text.setAttribute('text-anchor', 'middle'))
}
const drawnKeys = new WeakMap<Element, string>()

/** Keeps the drawn diagrams among nodes a pass took out, for the pass to put back. */
export function poolDiagrams(removed: Iterable<Node>, pool: DrawnPool<HTMLElement>): void {
  for (const container of within(removed, 'div.mermaid')) {
    const key = drawnKeys.get(container)
    if (key !== undefined) pool.add(key, container as HTMLElement)
  }
}

export function numberDiagrams(root: ParentNode): void {
  numberContainers(root, 'div.mermaid', 'mermaid-', containers)
}

/**
 * Puts a diagram container in place of every mermaid block: a drawing of the same text that the
 * pass took out elsewhere when there is one, else a new container holding the definition.
 */
export function placeDiagrams(roots: Iterable<Node>, step: DiagramStep): PendingDiagram[] {
  const pending: PendingDiagram[] = []
  for (const { code, pre } of fencedCode(roots, 'mermaid')) {
    const definition = code.textContent ?? ''
    const key = `${step.theme}\n${definition.trim()}`
    const kept = step.pool.take(key)
    if (kept) {
      step.edits.replace(blockOf(pre), kept)
      continue
    }
    const container = document.createElement('div')
    container.className = 'mermaid'
    container.textContent = definition
    container.style.cssText = CONTAINER_STYLE
    containers.add(container)
    step.edits.replace(blockOf(pre), container)
    pending.push({ container, definition, key })
  }
  return pending
}

/**
 * Validates and draws the new diagrams one by one; a failing diagram shows its own box and the
 * others are drawn. A container that a newer pass took out of the page is left alone.
 */
export async function drawDiagrams(pending: PendingDiagram[], theme: DiagramTheme, sanitizeDrawing: Sanitizer): Promise<void> {
  if (pending.length === 0) return
  let mermaid: DrawingLibrary
  try {
    mermaid = await loadMermaid(theme)
  } catch (error) {
    pending.forEach(({ container }) => showRenderFailure(container, error))
    return
  }
  // One diagram per frame: the library's steps never give the window a turn, and a long
  // preview's diagrams drawn together held it for seconds.
  for (const [i, { container, definition, key }] of pending.entries()) {
    if (i > 0) await nextFrame()
    if (!container.isConnected) continue
    const source = definition.trim()
    try {
      if (source) await mermaid.parse(source)
    } catch (error) {
      showSyntaxError(container, error, source)
      continue
    }
    // The first diagram of a kind loads that kind's code while its text is checked: it is drawn
    // a frame later, so that the loading and the drawing never hold the window together.
    await nextFrame()
    if (!container.isConnected) continue
    try {
      const { svg } = await mermaid.render(`tolvane-diagram-${++drawingCount}`, source)
      const drawing = sanitizeDrawing(svg)
      centreNodeLabels(drawing)
      container.replaceChildren(drawing)
      drawnKeys.set(container, key)
    } catch (error) {
      showRenderFailure(container, error)
    }
  }
}
