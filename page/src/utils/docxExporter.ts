import {
  FONT,
  QUOTE_LOOK,
  buildCodeBlock,
  buildTable,
  errorBoxParagraphs,
  headingParagraph,
  keepBlocksApart,
  imageParagraph,
  numberingLevels,
  pictureRun,
  piecesParagraph,
  ruleParagraph,
  type Block,
} from './docx/blocks'
import { captureElement, tagDebug } from './docx/diagramCapture'
import { shownBlocks } from './preview/blockGroups'
import { downloadImage, scaleImageForDocx } from './docx/images'
import type { ImageData } from './docx/picture'
import { domToRunsSync, hasImages, normalisePieces, paragraphPieces, plainText, readableText, shownPicture, type Piece } from './docx/runs'
import { exportFile } from './fileOperations'
import { packBlocks } from './docx/packing'
import { paragraph, textRun, type ParagraphRecipe } from './docx/recipe'
import { nextFrame, slicePause, type SlicePause } from './workSlices'
import { logLine, type ExportProgress } from './docx/progress'

export { captureElement } from './docx/diagramCapture'
export { downloadImage, scaleImageForDocx } from './docx/images'
export { withTimeout } from './docx/withTimeout'
export { buildCodeBlock, buildTable } from './docx/blocks'
export { domToRunsSync } from './docx/runs'
export type { ImageData } from './docx/picture'
export { logLine, type ExportProgress } from './docx/progress'

export type ChartType = 'Mermaid' | 'ECharts'
type Log = (message: string) => void
type BlockResult = Block[] | Promise<Block[]>

const DIAGRAM = '.mermaid, .chart-container'
const CONTAINERS = new Set(['SECTION', 'ARTICLE', 'MAIN', 'HEADER', 'FOOTER', 'ASIDE', 'NAV', 'FIGURE'])

/** The block of one diagram or chart: a centred picture, or a centred failure text. Never fails. */
export async function processChartElement(element: HTMLElement, chartType: ChartType, log: Log): Promise<ParagraphRecipe> {
  log(`开始处理${chartType} (${tagDebug(element)})…`)
  const centred = { alignment: 'center' as const, spacing: { before: 120, after: 120 } }
  try {
    const picture = await captureElement(element)
    const { width, height } = scaleImageForDocx(picture, 500, 400)
    log(`${chartType} 渲染成功 (${width}x${height})`)
    return paragraph({ ...centred, children: [pictureRun(picture, 500, 400)] })
  } catch (error) {
    log(`${chartType} 渲染失败: ${error instanceof Error ? error.message : String(error)}`)
    return paragraph({
      ...centred,
      children: [textRun({ text: `[${chartType}：渲染失败]`, italics: true, color: '999999', font: FONT, size: 20 })],
    })
  }
}

/** The fetched image of each placeholder among the pieces, one after another; null where it could not be had. */
async function fetchPictures(pieces: Piece[]): Promise<Map<Piece, ImageData | null>> {
  const pictures = new Map<Piece, ImageData | null>()
  for (const piece of pieces) {
    if (piece.kind !== 'image') continue
    pictures.set(piece, await downloadImage(piece.src).catch(() => null))
  }
  return pictures
}

/** Paragraphs built from pieces: at once, or once their images are fetched. */
function withPictures(pieceLists: Piece[][], build: (pictures: Map<Piece, ImageData | null>) => Block[]): BlockResult {
  const all = pieceLists.flat()
  if (!hasImages(all)) return build(new Map())
  return fetchPictures(all).then(build)
}

const onlyImages = (pieces: Piece[]) => pieces.every((piece) => piece.kind === 'image' || piece.kind === 'break')

/** A paragraph of runs; one holding only images gives one centred picture paragraph per image. */
function runsParagraph(pieces: Piece[], keepEmpty: boolean): BlockResult {
  if (pieces.length === 0) return keepEmpty ? [paragraph({ spacing: { before: 80, after: 80 } })] : []
  if (hasImages(pieces) && onlyImages(pieces)) {
    const images = pieces.filter((piece): piece is Extract<Piece, { kind: 'image' }> => piece.kind === 'image')
    return withPictures([images], (pictures) => images.map((image) => imageParagraph(image, pictures.get(image) ?? null)))
  }
  return withPictures([pieces], (pictures) => [piecesParagraph(pieces, { spacing: { before: 80, after: 80 } }, pictures)])
}

/** A numbered or bulleted item's paragraph, or what its item holds after its first text: code, or more text. */
type ListEntry =
  | { kind: 'item'; pieces: Piece[]; ordered: boolean; level: number; instance: number; start: number }
  | { kind: 'code'; code: Element; level: number }
  | { kind: 'text'; pieces: Piece[]; level: number }

/** The code block a list item's child is: a `pre`, or the preview's wrapper around one. */
function codeBlockOf(node: Node): Element | null {
  if (!(node instanceof Element)) return null
  if (node.tagName === 'PRE') return node
  return node.tagName === 'DIV' ? node.querySelector(':scope > pre') : null
}

interface ListFacts {
  ordered: boolean
  instance: number
  start: number
  depth: number
}

function listFacts(list: Element, level: number, nextInstance: () => number): ListFacts {
  const ordered = list.tagName === 'OL'
  return {
    ordered,
    instance: ordered ? nextInstance() : 0,
    start: ordered ? Math.max(0, Number.parseInt(list.getAttribute('start') ?? '1', 10) || 1) : 1,
    depth: Math.min(level, 8),
  }
}

/** The entries of one list item (its text written once, its code blocks as code), and the lists nested in it. */
function itemEntries(item: Element, { ordered, instance, start, depth }: ListFacts): { entries: ListEntry[]; nested: Element[] } {
  const nested: Element[] = []
  const after: ListEntry[] = []
  let pieces: Piece[] = []
  const flush = () => {
    const text = normalisePieces(pieces)
    if (after.length && text.length) after.push({ kind: 'text', pieces: text, level: depth })
    pieces = []
    return text
  }
  let first: Piece[] | null = null
  for (const child of Array.from(item.childNodes)) {
    const code = codeBlockOf(child)
    if (code) {
      const text = flush()
      first ??= text
      after.push({ kind: 'code', code, level: depth })
    } else if (child instanceof Element && (child.tagName === 'UL' || child.tagName === 'OL')) nested.push(child)
    else pieces.push(...domToRunsSync(child))
  }
  const rest = flush()
  return { entries: [{ kind: 'item', pieces: first ?? rest, ordered, level: depth, instance, start }, ...after], nested }
}

const listItems = (list: Element) => Array.from(list.children).filter((item) => item.tagName === 'LI')

/** One entry per list item, each at its own nesting level. */
function listEntries(list: Element, level: number, nextInstance: () => number, entries: ListEntry[] = []): ListEntry[] {
  const facts = listFacts(list, level, nextInstance)
  for (const item of listItems(list)) {
    const { entries: own, nested } = itemEntries(item, facts)
    entries.push(...own)
    for (const inner of nested) listEntries(inner, level + 1, nextInstance, entries)
  }
  return entries
}

/** The entries of a top-level list, the window getting its turn between its items. */
async function listEntriesInSlices(list: Element, nextInstance: () => number, pause: SlicePause): Promise<ListEntry[]> {
  const facts = listFacts(list, 0, nextInstance)
  const entries: ListEntry[] = []
  for (const item of listItems(list)) {
    const { entries: own, nested } = itemEntries(item, facts)
    entries.push(...own)
    for (const inner of nested) listEntries(inner, 1, nextInstance, entries)
    await pause()
  }
  return entries
}

/** The blocks of a list's entries: at once, or once the pictures among them are fetched. */
function listBlocks(entries: ListEntry[]): BlockResult {
  return withPictures(
    entries.map((entry) => (entry.kind === 'code' ? [] : entry.pieces)),
    (pictures) => entries.flatMap((entry) => listEntryBlocks(entry, pictures)),
  )
}

/** The left edge of the text of a list item at this level, in twips. */
const itemIndent = (level: number) => 720 * (level + 1)

function listEntryBlocks(entry: ListEntry, pictures: Map<Piece, ImageData | null>): Block[] {
  switch (entry.kind) {
    case 'item':
      return [piecesParagraph(entry.pieces, listLook(entry), pictures)]
    case 'code':
      return buildCodeBlock(entry.code, itemIndent(entry.level))
    case 'text':
      return [piecesParagraph(entry.pieces, { spacing: { before: 60, after: 60 }, indent: { left: itemIndent(entry.level) } }, pictures)]
  }
}

interface Walk {
  log: Log
  index: number
  total: number
  nextInstance: () => number
}

/**
 * The lines of the box a diagram or chart shows in place of its drawing, as the preview shows
 * them (a closed section left out); null when it shows a drawing or nothing.
 */
function errorBoxLines(element: Element): string[] | null {
  const first = element.firstElementChild
  if (!first || element.querySelector('svg, canvas')) return null
  const box = first.children.length ? first : element
  const lines = Array.from(box.children.length ? box.children : [box])
    .filter((part) => !(part instanceof HTMLDetailsElement && !part.open))
    .map((part) => (part.tagName === 'PRE' ? readableText(part).trim() : plainText(part)))
    .filter(Boolean)
  return lines.length ? lines : null
}

function chartTask(element: HTMLElement, walk: Walk, nested: boolean): BlockResult {
  const errorLines = errorBoxLines(element)
  if (errorLines) return errorBoxParagraphs(errorLines)
  const chartType: ChartType = element.classList.contains('mermaid') ? 'Mermaid' : 'ECharts'
  walk.log(`发现${nested ? '嵌套 ' : ' '}${chartType} 图表，已加入处理队列 (元素 ${walk.index + 1}/${walk.total})`)
  return processChartElement(element, chartType, walk.log).then((paragraph) => [paragraph])
}

/** The blocks of several elements in order; waits only when one of them has to. */
function childBlocks(children: Element[], walk: Walk): BlockResult {
  const results = children.map((child) => blocksOf(child, walk))
  if (results.every(Array.isArray)) return (results as Block[][]).flat()
  return Promise.all(results).then((lists) => lists.flat())
}

/** The blocks of one element of the rendered document (the first matching rule decides). */
function blocksOf(element: Element, walk: Walk): BlockResult {
  const tag = element.tagName.toUpperCase()
  if (/^H[1-6]$/.test(tag)) return [headingParagraph(element)]
  if (element.matches(DIAGRAM)) return chartTask(element as HTMLElement, walk, false)
  switch (tag) {
    case 'P':
      return runsParagraph(paragraphPieces(element), false)
    case 'PRE':
      return buildCodeBlock(element)
    case 'BLOCKQUOTE': {
      const pieces = paragraphPieces(element)
      return withPictures([pieces], (pictures) => [piecesParagraph(pieces, QUOTE_LOOK, pictures)])
    }
    case 'HR':
      return [ruleParagraph()]
    case 'UL':
    case 'OL': {
      return listBlocks(listEntries(element, 0, walk.nextInstance))
    }
    case 'TABLE': {
      const table = buildTable(element)
      return table ? [table] : []
    }
    case 'IMG':
      return runsParagraph(shownPicture(element), false)
    case 'DETAILS':
      return detailsBlocks(element, walk)
    case 'DIV':
      return divBlocks(element as HTMLElement, walk)
  }
  if (CONTAINERS.has(tag)) return childBlocks(Array.from(element.children), walk)
  return []
}

function listLook(entry: Extract<ListEntry, { kind: 'item' }>) {
  const spacing = { before: 60, after: 60 }
  if (!entry.ordered) return { spacing, bullet: { level: entry.level } }
  const reference = entry.start === 1 ? 'default-numbering' : { reference: `numbering-from-${entry.start}`, levels: numberingLevels(entry.start) }
  return { spacing, numbering: { reference, level: entry.level, instance: entry.instance } }
}

function detailsBlocks(element: Element, walk: Walk): BlockResult {
  const summary = element.querySelector('summary')
  const body = Array.from(element.children).filter((child) => child !== summary && child.tagName !== 'SUMMARY')
  const blocks: BlockResult[] = []
  if (summary) {
    const pieces = normalisePieces([{ kind: 'text', text: '▸ ', style: { bold: true } }, ...Array.from(summary.childNodes).flatMap((child) => domToRunsSync(child))])
    blocks.push(withPictures([pieces], (pictures) => [piecesParagraph(pieces, { spacing: { before: 60, after: 60 } }, pictures)]))
  }
  blocks.push(childBlocks(body, walk))
  if (blocks.every(Array.isArray)) return (blocks as Block[][]).flat()
  return Promise.all(blocks).then((lists) => lists.flat())
}

function divBlocks(element: HTMLElement, walk: Walk): BlockResult {
  if (element.classList.contains('table-export-container')) return []
  // The preview's sideways-scrolling box around a table holds the table and its button.
  if (element.classList.contains('table-scroll')) return childBlocks(Array.from(element.children), walk)
  const diagram = element.querySelector<HTMLElement>('.mermaid') ?? element.querySelector<HTMLElement>('.chart-container')
  if (diagram) return chartTask(diagram, walk, true)
  const pre = element.querySelector('pre')
  if (pre) return buildCodeBlock(pre)
  if (element.classList.contains('code-block-wrapper')) {
    // A formula block: the rendered formula, without the code header's label and button.
    const pieces = normalisePieces(
      Array.from(element.childNodes).flatMap((child) =>
        child instanceof Element && child.classList.contains('code-header') ? [] : domToRunsSync(child),
      ),
    )
    return runsParagraph(pieces, false)
  }
  if (!plainText(element) && !element.querySelector('img')) return [paragraph({ spacing: { after: 80 } })]
  return runsParagraph(paragraphPieces(element), false)
}

/** The blocks of a rendered element, reporting the walk's progress; slow work is awaited in a second pass. */
export async function renderedBlocks(
  htmlElement: HTMLElement,
  report: (stage: string, percent: number) => void,
  log: Log,
  pause: SlicePause = slicePause(),
): Promise<Block[]> {
  const children = shownBlocks(htmlElement)
  const total = children.length
  const slots: Block[][] = children.map(() => [])
  const tasks: Array<{ index: number; blocks: Promise<Block[]> }> = []
  let instances = 0
  const walk: Walk = { log, index: 0, total, nextInstance: () => instances++ }
  for (const [i, child] of children.entries()) {
    if (i % 5 === 0 || i === total - 1) report('正在解析文档内容…', Math.round(5 + (i / total) * 40))
    walk.index = i
    const isList = child.tagName === 'UL' || child.tagName === 'OL'
    const result = isList ? listBlocks(await listEntriesInSlices(child, walk.nextInstance, pause)) : blocksOf(child, walk)
    if (Array.isArray(result)) slots[i] = result
    else {
      // a failure is logged when the task is awaited below
      result.catch(() => undefined)
      tasks.push({ index: i, blocks: result })
    }
    await pause()
  }
  report(tasks.length ? '正在处理图片和图表…' : '正在构建文档…', tasks.length ? 50 : 60)
  for (const [j, task] of tasks.entries()) {
    log(`等待子任务 ${j + 1}/${tasks.length} (元素 ${task.index + 1})…`)
    try {
      slots[task.index] = await task.blocks
    } catch (error) {
      log(`子任务 ${j + 1}/${tasks.length} 失败: ${error instanceof Error ? error.message : String(error)}`)
    }
    log(`子任务 ${j + 1}/${tasks.length} 完成`)
    report('正在处理图片和图表…', Math.round(50 + ((j + 1) / tasks.length) * 30))
    await pause()
  }
  return keepBlocksApart(slots.flat())
}

const PACKING = '正在生成 DOCX 文件…'
/** While the packer finishes the file after its last block, the bar creeps on by a step this often. */
const CREEP_MS = 400

/**
 * The DOCX file's bytes, reporting the packing between 88 and 94 %: by the share of blocks
 * written, then a step at a time while the file is zipped.
 */
async function packWithProgress(blocks: Block[], report: (stage: string, percent: number) => void, pause: SlicePause): Promise<Uint8Array> {
  let percent = 88
  const show = (next: number) => {
    if (next <= percent) return
    percent = next
    report(PACKING, percent)
  }
  const creep = setInterval(() => show(Math.min(94, percent + 1)), CREEP_MS)
  try {
    return await packBlocks(blocks, pause, (share) => show(88 + Math.floor(share * 4)))
  } finally {
    clearInterval(creep)
  }
}

/**
 * Writes the rendered element as a DOCX file through the save dialog. Gives the chosen path, or
 * null when the dialog was cancelled; fails with the message of what failed.
 */
export async function exportToDocxFromHtml(
  htmlElement: HTMLElement,
  fileName = 'document.docx',
  onProgress?: (progress: ExportProgress) => void,
): Promise<string | null> {
  const logs: string[] = []
  const log: Log = (message) => {
    logs.push(logLine(message))
  }
  const report = (stage: string, percent: number) => onProgress?.({ stage, percent, logs: [...logs] })
  // Each stage is drawn before the work of the next one begins.
  const stage = async (name: string, percent: number) => {
    report(name, percent)
    await nextFrame()
  }
  const pause = slicePause()
  try {
    await stage('正在分析文档结构…', 5)
    const blocks = await renderedBlocks(htmlElement, report, log, pause)
    await nextFrame()
    await stage('正在组装文档…', 82)
    log(`文档组装完成，共 ${blocks.length} 个段落`)
    await stage(PACKING, 88)
    const bytes = await packWithProgress(blocks, report, pause)
    log('DOCX 文件生成完成，正在保存到磁盘…')
    await stage('正在保存文件…', 95)
    const path = await exportFile(fileName, bytes, 'docx')
    if (!path) return null
    log(`导出成功: ${fileName}`)
    report('导出完成！', 100)
    return path
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error)
    log(`导出失败: ${message}`)
    throw error instanceof Error ? error : new Error(message)
  }
}
