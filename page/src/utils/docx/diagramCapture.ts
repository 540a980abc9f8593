import { canvasPng, loadImage, type ImageData } from './picture'
import { sleep, withTimeout } from './withTimeout'
import { nextTask } from '../workSlices'
import { drawingSize } from '../preview/drawingSizes'

const SCALE = 2
const WHITE = '#ffffff'
const MIN_SIZE = 50
const SVG_TIME_LIMIT = 8000
const LIBRARY_TIME_LIMIT = 15000
const LIBRARY_ATTEMPTS = 2
const LIBRARY_RETRY_PAUSE = 500
const SVG_NS = 'http://www.w3.org/2000/svg'
const XLINK_NS = 'http://www.w3.org/1999/xlink'

const COPIED_PROPERTIES = [
  'fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-opacity', 'stroke-dasharray',
  'stroke-linecap', 'stroke-linejoin', 'font-family', 'font-size', 'font-weight', 'font-style',
  'text-decoration', 'color', 'text-anchor', 'dominant-baseline', 'alignment-baseline', 'letter-spacing',
  'opacity', 'transform', 'rx', 'ry', 'display', 'visibility', 'overflow', 'marker-start', 'marker-mid',
  'marker-end',
]
const NOT_COPIED = new Set(['', 'none', 'normal', '0px', '1', 'start'])

/** The element's tag as the export log names it: DIV.mermaid. */
export function tagDebug(element: Element): string {
  const first = element.classList[0]
  return element.tagName.toUpperCase() + (first ? `.${first}` : '')
}

/** "#rrggbb" from an rgb() or rgba() colour; "#333333" when it has not that form. */
export function rgbToHex(colour: string): string {
  const match = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/.exec(colour.trim())
  if (!match) return '#333333'
  return '#' + match.slice(1, 4).map((part) => Math.min(255, Number(part)).toString(16).padStart(2, '0')).join('')
}

/**
 * The colour the element is seen on: its own background or the nearest ancestor's that is not
 * transparent. A diagram drawn for the dark look keeps its dark ground on the white page, so its
 * light labels stay legible.
 */
export function groundColour(element: Element): string {
  for (let node: Element | null = element; node; node = node.parentElement) {
    const colour = getComputedStyle(node).backgroundColor
    const match = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)(?:\s*,\s*([\d.]+))?/.exec(colour ?? '')
    if (!match) continue
    if (match[4] !== undefined && Number(match[4]) < 0.5) continue
    return rgbToHex(colour)
  }
  return WHITE
}

/** The canvas as a PNG picture of its bitmap size (800 by 600 where it reports zero). */
export async function canvasToImage(canvas: HTMLCanvasElement): Promise<ImageData> {
  return { data: await canvasPng(canvas), width: canvas.width || 800, height: canvas.height || 600, type: 'png' }
}

/** Writes the rules of the SVG's own style elements into inline styles and removes those elements. */
export function inlineSvgStyleTags(svg: Element): void {
  for (const style of Array.from(svg.querySelectorAll('style'))) {
    const text = style.textContent ?? ''
    if (!text.trim()) continue
    for (const rule of text.matchAll(/([^{}]*)\{([^}]*)\}/g)) {
      const selector = rule[1].trim()
      const declarations = rule[2].trim()
      if (!selector || !declarations) continue
      let targets: Element[]
      try {
        targets = Array.from(svg.querySelectorAll(selector))
      } catch {
        continue
      }
      for (const declaration of declarations.split(';')) {
        const parts = declaration.split(':')
        const property = parts[0]?.trim() ?? ''
        const value = parts[1]?.trim() ?? ''
        if (!property || !value) continue
        for (const target of targets) (target as SVGElement).style?.setProperty(property, value)
      }
    }
    style.remove()
  }
}

/** Writes the displayed look of `element` into the inline style of `target`. */
function copyLook(element: Element, target: Element | undefined): void {
  const style = (target as SVGElement | undefined)?.style
  if (!style) return
  const computed = getComputedStyle(element)
  for (const property of COPIED_PROPERTIES) {
    const value = computed.getPropertyValue(property)
    if (!NOT_COPIED.has(value)) style.setProperty(property, value)
  }
}

/**
 * A deep copy of the SVG with its style sheets and its displayed look written into inline styles.
 * A drawing without style sheets carries its own look inline already, and no rule of the page
 * reaches inside it: only what it takes from the page is written, on its root. Reading every
 * element's look made the page work out the style of the whole skipped box around it (100 ms).
 */
export function inlineSvgStyles(svg: SVGElement): SVGElement {
  const copy = svg.cloneNode(true) as SVGElement
  if (svg.querySelector('style') === null) {
    copyLook(svg, copy)
    return copy
  }
  const copied = Array.from(copy.querySelectorAll('*'))
  inlineSvgStyleTags(copy)
  Array.from(svg.querySelectorAll('*')).forEach((element, i) => copyLook(element, copied[i]))
  return copy
}

/** Replaces every foreignObject of the SVG by an SVG text element holding its text. */
export function convertForeignObjectToText(svg: Element): void {
  for (const foreign of Array.from(svg.querySelectorAll('foreignObject'))) {
    if (!foreign.parentNode) continue
    const text = foreign.textContent?.trim() ?? ''
    if (!text) {
      foreign.remove()
      continue
    }
    const x = foreign.getAttribute('x') ?? '0'
    const y = foreign.getAttribute('y') ?? '0'
    const width = foreign.getAttribute('width') ?? 'auto'
    const inner = foreign.querySelector('div, span, p, body')
    const computed = inner && inner.isConnected ? getComputedStyle(inner) : null
    const family = computed?.fontFamily || 'sans-serif'
    const size = computed?.fontSize || '14px'
    const colour = computed?.color || '#333'
    const weight = computed?.fontWeight || 'normal'
    const label = document.createElementNS(SVG_NS, 'text')
    label.setAttribute('x', x)
    label.setAttribute('y', String(Number.parseFloat(y) + (Number.parseFloat(size) || 14)))
    if (width !== 'auto') label.setAttribute('width', width)
    label.setAttribute('font-family', family)
    label.setAttribute('font-size', size)
    label.setAttribute('fill', colour.startsWith('rgb') ? rgbToHex(colour) : colour)
    if (weight !== 'normal') label.setAttribute('font-weight', weight)
    label.setAttribute('text-anchor', 'start')
    label.textContent = text
    foreign.replaceWith(label)
  }
}

/** The SVG drawn onto a canvas at twice its on-screen size, on `background`, as a PNG picture. */
export async function svgToPngDirect(svg: SVGElement, background = WHITE): Promise<ImageData> {
  // Each step of a large drawing can hold the thread for a tenth of a second (its size, unless
  // noted, lays out the whole preview box around it; the style copy reads every element; the
  // picture is parsed when it loads): the window gets its turn between them.
  const box = drawingSize(svg)
  const width = Math.max(box.width, MIN_SIZE)
  const height = Math.max(box.height, MIN_SIZE)
  await nextTask()
  const copy = inlineSvgStyles(svg)
  copy.setAttribute('width', String(width))
  copy.setAttribute('height', String(height))
  if (!copy.getAttribute('xmlns')) copy.setAttribute('xmlns', SVG_NS)
  if (!copy.getAttribute('xmlns:xlink')) copy.setAttributeNS('http://www.w3.org/2000/xmlns/', 'xmlns:xlink', XLINK_NS)
  convertForeignObjectToText(copy)
  const xml = new XMLSerializer().serializeToString(copy)
  const canvas = document.createElement('canvas')
  canvas.width = Math.round(width * SCALE)
  canvas.height = Math.round(height * SCALE)
  const context = canvas.getContext('2d')
  if (!context) throw new Error('canvas has no 2d context')
  context.scale(SCALE, SCALE)
  context.fillStyle = background
  context.fillRect(0, 0, width, height)
  await nextTask()
  const url = URL.createObjectURL(new Blob([xml], { type: 'image/svg+xml;charset=utf-8' }))
  let image: HTMLImageElement
  try {
    image = await loadImage(url)
  } catch {
    throw new Error('SVG 图片加载失败')
  } finally {
    URL.revokeObjectURL(url)
  }
  context.drawImage(image, 0, 0, width, height)
  return canvasToImage(canvas)
}

type Html2Canvas = (element: HTMLElement, options?: Record<string, unknown>) => Promise<HTMLCanvasElement>
let html2canvas: Promise<Html2Canvas> | null = null

/** The html2canvas render function, loaded on first use and kept for the page's life. */
export function getHtml2Canvas(): Promise<Html2Canvas> {
  html2canvas ??= import('html2canvas').then((module) => module.default as unknown as Html2Canvas)
  html2canvas.catch(() => {
    html2canvas = null
  })
  return html2canvas
}

/** How many captures fell back to the library render in this page's life (the benchmark reads it). */
export const captureStats = { libraryRenders: 0 }

/**
 * Whether the library's copy of the page leaves the node out: everything but the element, what
 * holds it and what is inside it, the page's head and the style sheets. The library copies the
 * whole document before it draws, which in a long document held the window for seconds.
 */
export function outsideOwnBox(element: Element): (node: Element) => boolean {
  const head = element.ownerDocument.head
  return (node) =>
    !(node.contains(element) || element.contains(node) || head?.contains(node) || node.tagName === 'STYLE' || node.tagName === 'LINK')
}

function captureFailure(element: Element): Error {
  return new Error(
    [
      `图表捕获失败（元素: ${tagDebug(element)}）`,
      '',
      '请检查：',
      '1. 图表是否已在预览中正确渲染？',
      '2. 图表元素是否在可视区域内？',
      '3. 浏览器控制台是否有相关错误？',
    ].join('\n'),
  )
}

// Captures run one after another. Started all at once, their drawing and encoding compete for
// the page's one thread, so in a long document the later ones ran out of their time limits and
// fell back to the library render, which copies the whole page for each diagram (gigabytes and
// minutes); one at a time, each limit measures its own work and the window keeps painting.
let queue: Promise<unknown> = Promise.resolve()

/** The picture of a diagram or chart element: its canvas, else its SVG, else the library's render of it. */
export function captureElement(element: HTMLElement): Promise<ImageData> {
  const turn = queue.then(() => captureNow(element))
  queue = turn.catch(() => undefined)
  return turn
}

async function captureNow(element: HTMLElement): Promise<ImageData> {
  const ground = groundColour(element)
  const canvas = element.querySelector('canvas')
  if (canvas) {
    try {
      return await canvasToImage(canvas)
    } catch {
      // a canvas the page may not read: try the next way
    }
  }
  const svg = element.querySelector('svg')
  if (svg) {
    try {
      return await withTimeout(svgToPngDirect(svg, ground), SVG_TIME_LIMIT, 'SVG drawing')
    } catch {
      // try the next way
    }
  }
  for (let attempt = 1; attempt <= LIBRARY_ATTEMPTS; attempt++) {
    try {
      const render = await getHtml2Canvas()
      captureStats.libraryRenders++
      const drawn = await withTimeout(
        render(element, {
          backgroundColor: ground,
          scale: SCALE,
          logging: false,
          useCORS: true,
          allowTaint: true,
          ignoreElements: outsideOwnBox(element),
        }),
        LIBRARY_TIME_LIMIT,
        'library render',
      )
      return await canvasToImage(drawn)
    } catch {
      if (attempt < LIBRARY_ATTEMPTS) await sleep(LIBRARY_RETRY_PAUSE)
    }
  }
  throw captureFailure(element)
}
