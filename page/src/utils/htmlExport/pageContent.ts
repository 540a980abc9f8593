// What an exported page shows: the rendered element's content as it is at the moment of the
// export, with charts and unfinished diagrams put back in code form for the page to draw, local
// images written in, the preview's own controls left out, and everything sanitised.
import DOMPurify from 'dompurify'
import { COPY_BUTTON_CLASS, COPY_HANDLER } from '../preview/codeBlock'
import { bytesToBase64 } from './pageLibraries'

export interface OutlineEntry {
  id: string
  level: number
  title: string
}

/** The option of the chart drawn in a chart area, or undefined when none is drawn there. */
export type ChartOptionOf = (container: Element) => unknown

export const MAX_INLINE_IMAGE_BYTES = 10 * 1024 * 1024

export function outlineEntries(element: Element): OutlineEntry[] {
  return [...element.querySelectorAll('h1, h2, h3, h4, h5, h6')]
    .map((heading) => ({ id: heading.id, level: Number(heading.tagName[1]), title: (heading.textContent ?? '').trim() }))
    .filter((entry) => entry.title !== '')
}

function codeForm(owner: Document, language: string, text: string): HTMLPreElement {
  const pre = owner.createElement('pre')
  const code = owner.createElement('code')
  code.className = `language-${language}`
  code.textContent = text
  pre.append(code)
  return pre
}

/**
 * A copy of the element's content, taken at once: each drawn chart becomes a chart block holding
 * its current option as JSON, each diagram not drawn yet (its container still holds only its
 * source) a diagram block, and the spreadsheet buttons are left out.
 */
export function copyContent(element: Element, chartOption: ChartOptionOf): HTMLElement {
  // A document of its own, which loads no picture and runs no handler of the copy.
  const inert = document.implementation.createHTMLDocument('')
  const base = inert.createElement('base')
  base.href = element.baseURI
  inert.head.append(base)
  const copy = inert.importNode(element, true) as HTMLElement
  inert.body.append(copy)
  const charts = element.querySelectorAll('div.chart-container')
  copy.querySelectorAll('div.chart-container').forEach((area, i) => {
    const option = charts[i] ? chartOption(charts[i]) : undefined
    if (option === undefined) return
    let json: string | undefined
    try {
      json = JSON.stringify(option)
    } catch {
      json = undefined
    }
    if (json !== undefined) area.replaceWith(codeForm(inert, 'chart', json))
  })
  copy.querySelectorAll('div.mermaid').forEach((diagram) => {
    if (diagram.children.length === 0) diagram.replaceWith(codeForm(inert, 'mermaid', diagram.textContent ?? ''))
  })
  copy.querySelectorAll('.table-export-container').forEach((buttons) => buttons.remove())
  return copy
}

/** Whether the program itself serves the address (the page's own origin) or holds it (blob). */
function isLocal(address: URL): boolean {
  return address.protocol === 'blob:' || (address.protocol === location.protocol && address.host === location.host)
}

async function asDataAddress(address: string): Promise<string | null> {
  try {
    const response = await fetch(address)
    if (!response.ok) return null
    const length = Number(response.headers.get('content-length'))
    if (length > MAX_INLINE_IMAGE_BYTES) return null
    const blob = await response.blob()
    if (blob.size > MAX_INLINE_IMAGE_BYTES || !blob.type.startsWith('image/')) return null
    return `data:${blob.type};base64,${bytesToBase64(new Uint8Array(await blob.arrayBuffer()))}`
  } catch {
    return null
  }
}

/**
 * Writes the pictures the program serves from local files into the copy as data addresses; one
 * above the size cap, or that cannot be read, keeps its address.
 */
export async function embedLocalImages(copy: Element): Promise<void> {
  const images = [...copy.querySelectorAll('img')].filter((image) => {
    try {
      return image.getAttribute('src') && isLocal(new URL(image.src))
    } catch {
      return false
    }
  })
  await Promise.all(
    images.map(async (image) => {
      const data = await asDataAddress(image.src)
      if (data) image.setAttribute('src', data)
    }),
  )
}

/**
 * The copy's markup as a page whose scripts run may hold it: no script, event handler, script
 * address or form of the document; the copy buttons keep their one handler.
 */
export function sanitizeContent(copy: Element): string {
  const purify = DOMPurify(window)
  purify.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName !== 'onclick') return
    const isCopyButton = node.nodeName === 'BUTTON' && node.getAttribute('class') === COPY_BUTTON_CLASS
    if (isCopyButton && data.attrValue === COPY_HANDLER) data.forceKeepAttr = true
  })
  return purify.sanitize(copy.innerHTML, {
    USE_PROFILES: { html: true, svg: true, svgFilters: true, mathMl: true },
    ADD_TAGS: ['foreignobject'],
    ADD_ATTR: ['dominant-baseline'],
    HTML_INTEGRATION_POINTS: { foreignobject: true },
    FORBID_TAGS: ['form'],
  })
}
