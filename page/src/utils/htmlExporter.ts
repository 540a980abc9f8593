import { exportFile } from './fileOperations'
import { escapeHtml } from './preview/escapeHtml'
import { contentSanitizer, copyContentInSteps, embedPictures, giveHeadingsIds, type ChartOptionOf, type OutlineEntry } from './htmlExport/pageContent'
import { loadPageLibraries, type PageLibraries } from './htmlExport/pageLibraries'
import { PAGE_STYLE } from './htmlExport/pageStyle'
import PAGE_SCRIPT from './htmlExport/pageScript.ts?page-script'
import { nextTask, slicePause, type SlicePause } from './workSlices'

export { escapeHtml }
export type { OutlineEntry }

/** The page's title: the file name without a final ".html" or ".htm". */
export function pageTitle(fileName: string): string {
  return fileName.replace(/\.html?$/i, '')
}

/** The folding outline of the headings; the shallowest level present is level 1. */
export function generateToc(entries: OutlineEntry[]): string {
  if (entries.length === 0) return ''
  const top = Math.min(...entries.map((entry) => entry.level))
  const items = entries
    .map((entry) => `<li class="toc-level-${entry.level - top + 1}"><a href="#${escapeHtml(entry.id)}">${escapeHtml(entry.title)}</a></li>`)
    .join('\n')
  return (
    '<nav class="toc">\n<div class="toc-header"><h2>目录</h2><span class="toc-toggle">▼</span></div>\n' +
    `<ul>\n${items}\n</ul>\n</nav>\n`
  )
}

/** Script text that cannot end its element early, nor open a comment that swallows its end. */
export function inlineScript(text: string): string {
  return text.replace(/<(\/?script|!--)/gi, '\\x3C$1')
}

export function inlineStyle(text: string): string {
  return text.replace(/<\/style/gi, '<\\/style')
}

export interface PageParts {
  title: string
  toc: string
  content: string
  libraries: PageLibraries
  script: string
}

/** Characters of a library taken at once while the page is written. */
const PIECE_CHARS = 1 << 18

/**
 * The text in pieces of about PIECE_CHARS, each ending just before a "<": no element end or
 * comment start that the inlining escapes is cut in two.
 */
function* textPieces(text: string): Generator<string> {
  let at = 0
  while (at < text.length) {
    let end = at + PIECE_CHARS >= text.length ? text.length : text.indexOf('<', at + PIECE_CHARS)
    if (end < 0) end = text.length
    yield text.slice(at, end)
    at = end
  }
}

/** The page's text in order, a piece at a time, so that writing it can share the thread. */
export function* htmlPagePieces({ title, toc, content, libraries, script }: PageParts): Generator<string> {
  yield [
    '<!DOCTYPE html>',
    '<html lang="zh-CN">',
    '<head>',
    '<meta charset="UTF-8">',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0">',
    `<title>${escapeHtml(title)}</title>`,
    '',
  ].join('\n')
  for (const css of [libraries.katexCss, libraries.githubCss, PAGE_STYLE]) yield `<style>${inlineStyle(css)}</style>\n`
  yield '</head>\n<body>\n'
  yield `<div class="container">\n${toc}`
  yield* textPieces(content)
  yield '\n</div>\n'
  for (const js of [libraries.katexJs, libraries.mermaidJs, libraries.echartsJs, libraries.highlightJs, script]) {
    yield '<script>'
    for (const piece of textPieces(js)) yield inlineScript(piece)
    yield '</script>\n'
  }
  yield '</body>\n</html>\n'
}

export function buildHtmlPage(parts: PageParts): string {
  return [...htmlPagePieces(parts)].join('')
}

/**
 * The page's UTF-8 bytes, written a piece at a time with the window getting its turn between, and
 * gathered into one array a piece at a time too: the 16 MB of a long page copied into it at once
 * held the thread for a sixth of a second.
 */
export async function encodePage(pieces: Iterable<string>, pause: SlicePause = slicePause(SLICE_MS)): Promise<Uint8Array> {
  const encoder = new TextEncoder()
  const chunks: Uint8Array[] = []
  let length = 0
  for (const piece of pieces) {
    const bytes = encoder.encode(piece)
    chunks.push(bytes)
    length += bytes.length
    await pause()
  }
  const page = new Uint8Array(length)
  let at = 0
  for (const chunk of chunks) {
    page.set(chunk, at)
    at += chunk.length
    await pause()
  }
  return page
}

/** The current option of the chart drawn in each chart area, as the chart library gives it back. */
async function chartOptionReader(element: Element): Promise<ChartOptionOf> {
  if (!element.querySelector('div.chart-container')) return () => undefined
  const echarts = await import('echarts')
  return (container) => echarts.getInstanceByDom(container as HTMLElement)?.getOption()
}

/** Milliseconds of work between two turns of the window: each turn costs the export several more on a long document. */
const SLICE_MS = 12

/** Milliseconds that one call of the sanitiser is aimed at: a slice holds a few calls. */
const BATCH_MS = 4

/**
 * How much the next call takes, after `count` (a weight, see nodeWeight) took `spent` ms: as much as fits in
 * BATCH_MS at this pace, but never more than double or less than half the last, so that
 * one pause of the engine in the middle of a call does not shrink the batches to single children.
 */
export function nextBatchSize(count: number, spent: number): number {
  const fitting = Math.round((count * BATCH_MS) / Math.max(spent, 0.1))
  return Math.max(1, Math.min(count * 2, Math.max(Math.floor(count / 2), fitting)))
}

/**
 * The sanitised markup of the copy's children, a few at a time, the window getting its turn
 * between slices: the whole of a long document at once would hold the thread for seconds.
 */
async function sanitizeInSlices(copy: HTMLElement): Promise<string> {
  const owner = copy.ownerDocument
  const sanitize = contentSanitizer()
  const pause = slicePause(SLICE_MS)
  const parts: string[] = []
  let budget = 1
  while (copy.firstChild) {
    const holder = owner.createElement('div')
    const taken = takeBatch(copy, holder, budget)
    const started = performance.now()
    parts.push(sanitize(holder))
    const spent = performance.now() - started
    budget = nextBatchSize(taken, spent)
    await pause()
  }
  return parts.join('')
}

/** The sanitiser's work on a node: about one unit per element, so a drawing of a thousand weighs a thousand paragraphs. */
export function nodeWeight(node: Node): number {
  return 1 + (node.nodeType === Node.ELEMENT_NODE ? (node as Element).getElementsByTagName('*').length : 0)
}

/** Moves the first children of `from` into `to` while their weight stays within `budget` (one child at least); gives the weight moved. */
export function takeBatch(from: Node, to: Node, budget: number): number {
  let taken = 0
  for (let next = from.firstChild; next; next = from.firstChild) {
    const weight = nodeWeight(next)
    if (taken > 0 && taken + weight > budget) break
    to.appendChild(next)
    taken += weight
  }
  return taken
}

/** The start of the name of every mark that markStep sets. */
export const STEP_MARK = 'html export: '

/** Marks the step the export has reached on the page's timeline, where a measurement can read it. */
function markStep(step: string): void {
  performance.mark(`${STEP_MARK}${step}`)
}

/**
 * Writes the rendered element as one page that stands alone and saves it through the save
 * dialog: the chosen path, or null when the dialog was cancelled.
 */
export async function exportToHtml(htmlElement: HTMLElement, fileName = 'document.html'): Promise<string | null> {
  for (const mark of performance.getEntriesByType('mark')) if (mark.name.startsWith(STEP_MARK)) performance.clearMarks(mark.name)
  markStep('copy')
  const chartOption = await chartOptionReader(htmlElement)
  // The preview as it is now: a render of it from here on changes nothing of what is written.
  const taken = await copyContentInSteps(htmlElement, chartOption, slicePause(SLICE_MS))
  const copy = taken.copy
  const entries = giveHeadingsIds(copy, taken.entries)
  await nextTask()
  markStep('pictures')
  await embedPictures(copy, slicePause(SLICE_MS))
  markStep('sanitise')
  const content = await sanitizeInSlices(copy)
  markStep('libraries')
  const libraries = await loadPageLibraries()
  await nextTask()
  markStep('encode')
  const pieces = htmlPagePieces({ title: pageTitle(fileName), toc: generateToc(entries), content, libraries, script: PAGE_SCRIPT })
  const page = await encodePage(pieces)
  markStep('save')
  try {
    return await exportFile(fileName, page, 'html')
  } finally {
    markStep('done')
  }
}
