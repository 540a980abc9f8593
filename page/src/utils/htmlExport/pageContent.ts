// What an exported page shows: the rendered element's content as it is at the moment of the
// export, with charts and unfinished diagrams put back in code form for the page to draw, the
// pictures the preview shows written in, the preview's own controls left out, and everything
// sanitised so that the page loads nothing from anywhere.
import DOMPurify from 'dompurify'
import { COPY_BUTTON_CLASS, COPY_HANDLER } from '../preview/codeBlock'
import { styleLoadsNothing } from '../preview/sanitize'
import { documentAddress, pictureState, type PictureState } from '../preview/shownPictures'
import { shownText } from '../preview/shownText'
import { fetchBytes } from '../docx/images'
import { pictureMediaType } from '../docx/picture'
import { withTimeout } from '../docx/withTimeout'
import { bytesToBase64 } from './pageLibraries'
import { isGroup, shownNodes } from '../preview/blockGroups'
import { within } from '../preview/places'
import { slicePause, type SlicePause } from '../workSlices'

export interface OutlineEntry {
  id: string
  level: number
  title: string
}

/** The option of the chart drawn in a chart area, or undefined when none is drawn there. */
export type ChartOptionOf = (container: Element) => unknown

export const MAX_INLINE_IMAGE_BYTES = 10 * 1024 * 1024

/** The picture's state in the preview, by picture. */
export type PictureStateOf = (image: HTMLImageElement) => PictureState

const HEADINGS = 'h1, h2, h3, h4, h5, h6'

/** The outline entries of these headings, as the preview lists them: a formula in a heading is its TeX source. */
function entriesOf(headings: Element[]): OutlineEntry[] {
  return headings
    .map((heading) => ({ id: heading.id, level: Number(heading.tagName[1]), title: shownText(heading) }))
    .filter((entry) => entry.title !== '')
}

/** The outline as the preview lists it: a formula in a heading is its TeX source. */
export function outlineEntries(element: Element): OutlineEntry[] {
  return entriesOf([...element.querySelectorAll(HEADINGS)])
}

const OUTLINE_ID = 'outline-heading-'

/**
 * The headings of the copy, each with an id the outline can link to: a heading without one
 * (a page shown as it was written) gets one that no id of the copy has.
 */
export function giveHeadingsIds(copy: Element, entries: OutlineEntry[]): OutlineEntry[] {
  const taken = new Set([...copy.querySelectorAll('[id]')].map((element) => element.id))
  const headings = [...copy.querySelectorAll('h1, h2, h3, h4, h5, h6')].filter((heading) => shownText(heading) !== '')
  let next = 0
  return entries.map((entry, i) => {
    const heading = headings[i]
    if (entry.id || !heading) return entry
    while (taken.has(`${OUTLINE_ID}${next}`)) next++
    const id = `${OUTLINE_ID}${next++}`
    heading.id = id
    return { ...entry, id }
  })
}

function codeForm(owner: Document, language: string, text: string): HTMLPreElement {
  const pre = owner.createElement('pre')
  const code = owner.createElement('code')
  code.className = `language-${language}`
  code.textContent = text
  pre.append(code)
  return pre
}

/** An empty copy of the element, in a document of its own that loads no picture and runs no handler. */
function emptyCopy(element: Element): HTMLElement {
  const inert = document.implementation.createHTMLDocument('')
  const base = inert.createElement('base')
  base.href = element.baseURI
  inert.head.append(base)
  const copy = inert.importNode(element, false) as HTMLElement
  inert.body.append(copy)
  return copy
}

// Everything that copyNodes changes in the copy or reads from the preview.
const CHANGED_IN_COPY = 'img, div.chart-container, div.mermaid, .table-export-container, table'

/** Whether the node is or holds an element that matches. */
function holds(node: Node, selector: string): boolean {
  if (node.nodeType !== Node.ELEMENT_NODE) return false
  const element = node as Element
  return element.matches(selector) || element.querySelector(selector) !== null
}

/**
 * Appends copies of some of the element's nodes to the copy: each drawn chart becomes a chart
 * block holding its current option as JSON, each diagram not drawn yet (its container still
 * holds only its source) a diagram block, and the spreadsheet buttons are left out.
 */
function copyNodes(nodes: Node[], copy: HTMLElement, chartOption: ChartOptionOf, pictureOf: PictureStateOf): void {
  const inert = copy.ownerDocument
  const copies = nodes.map((node) => inert.importNode(node, true))
  copy.append(...copies)
  // most blocks hold none of it: one look instead of one per kind
  if (!nodes.some((node) => holds(node, CHANGED_IN_COPY))) return
  keepShownPictures(within(nodes, 'img') as HTMLImageElement[], within(copies, 'img'), pictureOf)
  const charts = within(nodes, 'div.chart-container')
  within(copies, 'div.chart-container').forEach((area, i) => {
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
  within(copies, 'div.mermaid').forEach((diagram) => {
    if (diagram.children.length === 0) diagram.replaceWith(codeForm(inert, 'mermaid', diagram.textContent ?? ''))
  })
  within(copies, '.table-export-container').forEach((buttons) => buttons.remove())
  wrapTables(within(copies, 'table'))
}

const shownIn = (element: Element): PictureStateOf => (image) => pictureState(image, element)

/** A copy of the element's content, taken at once (see copyNodes for what the copy changes). */
export function copyContent(element: Element, chartOption: ChartOptionOf, pictureOf: PictureStateOf = shownIn(element)): HTMLElement {
  const copy = emptyCopy(element)
  copyNodes(shownNodes(element), copy, chartOption, pictureOf)
  return copy
}

/** The copy of a page's content and its outline, both read from the preview as it was at one moment. */
export interface ContentCopy {
  copy: HTMLElement
  entries: OutlineEntry[]
}

/** How often a copy in steps starts again when the preview changed under it, before it is taken at once. */
const COPY_TRIES = 3

/** The copy and outline taken a node at a time, or null when the element changed meanwhile. */
async function copyUnchanged(element: Element, chartOption: ChartOptionOf, pause: SlicePause, pictureOf: PictureStateOf): Promise<ContentCopy | null> {
  let changed = false
  // The preview notes its boxes' heights by restyling them, which changes nothing shown.
  const changes = new MutationObserver((records) => {
    if (records.some((record) => record.type !== 'attributes' || !isGroup(record.target))) changed = true
  })
  changes.observe(element, { subtree: true, childList: true, characterData: true, attributes: true })
  try {
    const copy = emptyCopy(element)
    const entries: OutlineEntry[] = []
    for (const node of shownNodes(element)) {
      copyNodes([node], copy, chartOption, pictureOf)
      entries.push(...entriesOf(within([node], HEADINGS)))
      await pause()
      if (changed) return null
    }
    return { copy, entries }
  } finally {
    changes.disconnect()
  }
}

/**
 * The copy of copyContent and the outline, taken a node at a time with the window getting its
 * turn between: the whole of a long document at once held the thread for half a second. A preview
 * that changes meanwhile makes it start again, and after a few tries it is taken at once.
 */
export async function copyContentInSteps(
  element: Element,
  chartOption: ChartOptionOf,
  pause: SlicePause,
  pictureOf: PictureStateOf = shownIn(element),
): Promise<ContentCopy> {
  for (let attempt = 0; attempt < COPY_TRIES; attempt++) {
    const taken = await copyUnchanged(element, chartOption, pause, pictureOf)
    if (taken) return taken
  }
  return { copy: copyContent(element, chartOption, pictureOf), entries: outlineEntries(element) }
}

/** Every table scrolls sideways in a box of its own, as the preview's tables do. */
function wrapTables(tables: Element[]): void {
  tables.forEach((table) => {
    if (table.parentElement?.classList.contains('table-scroll')) return
    const box = table.ownerDocument.createElement('div')
    box.className = 'table-scroll'
    table.replaceWith(box)
    box.append(table)
  })
}

/**
 * Only the pictures the preview shows keep their address: a hidden one loses it, and one the
 * preview could not load goes back to the address the document gave.
 */
function keepShownPictures(shown: HTMLImageElement[], copies: Element[], pictureOf: PictureStateOf): void {
  copies.forEach((image, i) => {
    const state = shown[i] ? pictureOf(shown[i]) : 'hidden'
    if (state === 'shown') return
    const address = state === 'not-loaded' ? documentAddress(image) : null
    image.removeAttribute('srcset')
    if (address === null) image.removeAttribute('src')
    else image.setAttribute('src', address)
  })
}

const FETCH_TIME_LIMIT = 8000

/** Whether the page writes the picture in: one the program serves, holds (blob) or has from the web. */
function isWrittenIn(address: URL): boolean {
  const own = address.protocol === location.protocol && address.host === location.host
  return own || ['blob:', 'http:', 'https:'].includes(address.protocol)
}

async function asDataAddress(address: string): Promise<string | null> {
  try {
    const bytes = await withTimeout(fetchBytes(address), FETCH_TIME_LIMIT, 'picture fetch')
    const type = pictureMediaType(bytes)
    if (bytes.length > MAX_INLINE_IMAGE_BYTES || !type) return null
    return `data:${type};base64,${bytesToBase64(bytes)}`
  } catch {
    return null
  }
}

async function embedPicture(image: HTMLImageElement): Promise<void> {
  const data = await asDataAddress(image.src)
  const address = data ?? documentAddress(image)
  if (address === null) image.removeAttribute('src')
  else image.setAttribute('src', address)
}

/**
 * Writes the pictures the preview shows into the copy as data addresses, from disk and from the
 * web alike, so the page loads nothing; one above the size cap, or that cannot be had, gets the
 * address the document gave. The fetches start a few at a time, the window getting its turn
 * between: a long document's thousand pictures started at once held the thread for a third of a second.
 */
export async function embedPictures(copy: Element, pause: SlicePause = slicePause()): Promise<void> {
  const images = [...copy.querySelectorAll('img')].filter((image) => {
    try {
      return image.getAttribute('src') && isWrittenIn(new URL(image.src))
    } catch {
      return false
    }
  })
  const embedded: Array<Promise<void>> = []
  for (const image of images) {
    embedded.push(embedPicture(image))
    await pause()
  }
  await Promise.all(embedded)
}

// Attributes that make a page load something, on any element.
const LOADING_ATTRIBUTES = new Set(['srcset', 'poster', 'background', 'ping', 'lowsrc', 'dynsrc', 'data', 'codebase', 'action', 'formaction'])
const REFERENCE_ATTRIBUTES = new Set(['href', 'xlink:href'])
// A value that names something to load by a style function ("fill: url(http://…)").
const LOADING_VALUE = /url\s*\(\s*(?!['"]?#)|image-set\s*\(|cross-fade\s*\(/i

/** Whether an attribute of the copy may stay in a page that loads nothing from anywhere. */
function loadsNothing(node: Element, name: string, value: string): boolean {
  const tag = node.nodeName.toLowerCase()
  if (LOADING_ATTRIBUTES.has(name)) return false
  if (name === 'style') return styleLoadsNothing(value, { sameDocument: true })
  // Pictures keep their address (written in, from the web as the preview showed it, or the
  // document's own); nothing else has one.
  if (name === 'src') return tag === 'img'
  // Links are followed only when clicked; any other reference stays within the page.
  if (REFERENCE_ATTRIBUTES.has(name) && tag !== 'a') return /^\s*#/.test(value) || /^\s*data:image\//i.test(value)
  return !LOADING_VALUE.test(value)
}

// What the page's content may hold: see contentSanitizer.
const CONTENT_RULES = {
  USE_PROFILES: { html: true, svg: true, svgFilters: true, mathMl: true },
  // KaTeX keeps each formula's TeX source in an annotation, which screen readers read.
  ADD_TAGS: ['foreignobject', 'semantics', 'annotation'],
  ADD_ATTR: ['dominant-baseline', 'encoding'],
  HTML_INTEGRATION_POINTS: { foreignobject: true },
  FORBID_TAGS: ['form', 'source', 'track', 'image', 'feimage'],
}

/**
 * A sanitiser of the copy's markup, for a page whose scripts run may hold it: no script, event
 * handler, script address or form of the document; the copy buttons keep their one handler.
 * Nothing in it loads anything: style sheets that could are emptied, and addresses other than
 * pictures' and links' are dropped. Set up once, it serves every block of one export.
 */
export function contentSanitizer(): (copy: Element) => string {
  const purify = DOMPurify(window)
  purify.addHook('uponSanitizeElement', (node, data) => {
    if (data.tagName === 'style' && !styleLoadsNothing(node.textContent ?? '', { sameDocument: true })) node.textContent = ''
  })
  purify.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName === 'onclick') {
      const isCopyButton = node.nodeName === 'BUTTON' && node.getAttribute('class') === COPY_BUTTON_CLASS
      if (isCopyButton && data.attrValue === COPY_HANDLER) data.forceKeepAttr = true
      return
    }
    if (!loadsNothing(node, data.attrName, data.attrValue)) data.keepAttr = false
  })
  purify.setConfig(CONTENT_RULES)
  return (copy) => purify.sanitize(copy.innerHTML)
}

/** The copy's markup, sanitised as contentSanitizer does. */
export function sanitizeContent(copy: Element): string {
  return contentSanitizer()(copy)
}
