import { AlignmentType, Document, LineRuleType, Packer, PageOrientation, Paragraph, TextRun } from 'docx'
import {
  FONT,
  QUOTE_LOOK,
  buildCodeBlock,
  buildTable,
  headingParagraph,
  imageParagraph,
  numberingLevels,
  pictureRun,
  piecesParagraph,
  ruleParagraph,
  type Block,
} from './docx/blocks'
import { captureElement, tagDebug } from './docx/diagramCapture'
import { downloadImage, scaleImageForDocx } from './docx/images'
import type { ImageData } from './docx/picture'
import { domToRunsSync, hasImages, normalisePieces, shownPicture, paragraphPieces, plainText, type Piece } from './docx/runs'
import { exportFile } from './fileOperations'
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
export async function processChartElement(element: HTMLElement, chartType: ChartType, log: Log): Promise<Paragraph> {
  log(`开始处理${chartType} (${tagDebug(element)})…`)
  const centred = { alignment: AlignmentType.CENTER, spacing: { before: 120, after: 120 } }
  try {
    const picture = await captureElement(element)
    const { width, height } = scaleImageForDocx(picture, 500, 400)
    log(`${chartType} 渲染成功 (${width}x${height})`)
    return new Paragraph({ ...centred, children: [pictureRun(picture, 500, 400)] })
  } catch (error) {
    log(`${chartType} 渲染失败: ${error instanceof Error ? error.message : String(error)}`)
    return new Paragraph({
      ...centred,
      children: [new TextRun({ text: `[${chartType}：渲染失败]`, italics: true, color: '999999', font: FONT, size: 20 })],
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
  if (pieces.length === 0) return keepEmpty ? [new Paragraph({ spacing: { before: 80, after: 80 } })] : []
  if (hasImages(pieces) && onlyImages(pieces)) {
    const images = pieces.filter((piece): piece is Extract<Piece, { kind: 'image' }> => piece.kind === 'image')
    return withPictures([images], (pictures) => images.map((image) => imageParagraph(image, pictures.get(image) ?? null)))
  }
  return withPictures([pieces], (pictures) => [piecesParagraph(pieces, { spacing: { before: 80, after: 80 } }, pictures)])
}

interface ListEntry {
  pieces: Piece[]
  ordered: boolean
  level: number
  instance: number
  start: number
}

/** One entry per list item, each at its own nesting level, its text written once. */
function listEntries(list: Element, level: number, nextInstance: () => number, entries: ListEntry[] = []): ListEntry[] {
  const ordered = list.tagName === 'OL'
  const instance = ordered ? nextInstance() : 0
  const start = ordered ? Math.max(0, Number.parseInt(list.getAttribute('start') ?? '1', 10) || 1) : 1
  for (const item of Array.from(list.children)) {
    if (item.tagName !== 'LI') continue
    const nested: Element[] = []
    const pieces: Piece[] = []
    for (const child of Array.from(item.childNodes)) {
      if (child instanceof Element && (child.tagName === 'UL' || child.tagName === 'OL')) nested.push(child)
      else pieces.push(...domToRunsSync(child))
    }
    entries.push({ pieces: normalisePieces(pieces), ordered, level: Math.min(level, 8), instance, start })
    for (const inner of nested) listEntries(inner, level + 1, nextInstance, entries)
  }
  return entries
}

interface Walk {
  log: Log
  index: number
  total: number
  nextInstance: () => number
}

function chartTask(element: HTMLElement, walk: Walk, nested: boolean): BlockResult {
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
      const entries = listEntries(element, 0, walk.nextInstance)
      return withPictures(
        entries.map((entry) => entry.pieces),
        (pictures) => entries.map((entry) => piecesParagraph(entry.pieces, listLook(entry), pictures)),
      )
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

function listLook(entry: ListEntry) {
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
  if (!plainText(element) && !element.querySelector('img')) return [new Paragraph({ spacing: { after: 80 } })]
  return runsParagraph(paragraphPieces(element), false)
}

const STYLES = {
  default: { hyperlink: { run: { color: '0000FF', underline: {} } } },
  paragraphStyles: [
    {
      id: 'Normal',
      name: 'Normal',
      quickFormat: true,
      run: { font: FONT, size: 24, color: '333333' },
      // The rule is written out: a reader that takes a missing one as exact clips pictures to one line.
      paragraph: { spacing: { line: 360, lineRule: LineRuleType.AUTO, after: 80 } },
    },
  ],
}

/** The document with the fixed page, styles and numbering, holding the blocks in order. */
export function buildDocument(blocks: Block[]): Document {
  return new Document({
    styles: STYLES,
    numbering: { config: [{ reference: 'default-numbering', levels: numberingLevels() }] },
    sections: [
      {
        properties: {
          page: {
            size: { width: 11906, height: 16838, orientation: PageOrientation.PORTRAIT },
            margin: { top: 1440, right: 1440, bottom: 1440, left: 1440 },
          },
        },
        children: blocks.length ? blocks : [new Paragraph({})],
      },
    ],
  })
}

/** The blocks of a rendered element, reporting the walk's progress; slow work is awaited in a second pass. */
export async function renderedBlocks(htmlElement: HTMLElement, report: (stage: string, percent: number) => void, log: Log): Promise<Block[]> {
  const children = Array.from(htmlElement.children)
  const total = children.length
  const slots: Block[][] = children.map(() => [])
  const tasks: Array<{ index: number; blocks: Promise<Block[]> }> = []
  let instances = 0
  const walk: Walk = { log, index: 0, total, nextInstance: () => instances++ }
  children.forEach((child, i) => {
    if (i % 5 === 0 || i === total - 1) report('正在解析文档内容…', Math.round(5 + (i / total) * 40))
    walk.index = i
    const result = blocksOf(child, walk)
    if (Array.isArray(result)) slots[i] = result
    else tasks.push({ index: i, blocks: result })
  })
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
  }
  return slots.flat()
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
  try {
    report('正在分析文档结构…', 5)
    const blocks = await renderedBlocks(htmlElement, report, log)
    report('正在组装文档…', 82)
    log(`文档组装完成，共 ${blocks.length} 个段落`)
    report('正在生成 DOCX 文件…', 88)
    const bytes = new Uint8Array(await Packer.toArrayBuffer(buildDocument(blocks)))
    log('DOCX 文件生成完成，正在保存到磁盘…')
    report('正在保存文件…', 95)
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
