import type { IParagraphOptions } from 'docx'
import { FONT } from './settings'
import { scaleImageForDocx } from './images'
import type { ImageData } from './picture'
import { codeLines, plainText, xmlSafe, type Piece } from './runs'
import { columnWidthsByContent } from './columns'
import { hyperlink, imageRun, paragraph, table, tableCell, tableRow, textRun, type Block, type ParagraphRecipe, type Recipe, type TableRecipe } from './recipe'

export const CODE_FONT = 'Consolas'
/** A4 width less both margins, in twips. */
export const TEXT_WIDTH = 11906 - 2 * 1440
/** The widest a table may grow into the margins when its words need it: half an inch off each page edge. */
const WIDEST_TABLE = 11906 - 2 * 720

export type { Block } from './recipe'
export { FONT, numberingLevels } from './settings'

// Option values as the DOCX library spells them: the page's thread never loads the library.
const clear = (fill: string) => ({ type: 'clear' as const, fill, color: 'auto' })
const SINGLE = 'single' as const

const HEADINGS = ['Heading1', 'Heading2', 'Heading3', 'Heading4', 'Heading5', 'Heading6'] as const
const HEADING_SPACING = [[300, 160], [240, 140], [200, 120], [160, 100], [140, 80], [120, 80]]

export function headingParagraph(element: Element): ParagraphRecipe {
  const level = Number(element.tagName[1]) - 1
  const [before, after] = HEADING_SPACING[level]
  return paragraph({
    heading: HEADINGS[level],
    spacing: { before, after },
    children: [textRun({ text: xmlSafe(plainText(element)) })],
  })
}

export function ruleParagraph(): ParagraphRecipe {
  return paragraph({
    spacing: { before: 120, after: 120 },
    border: { bottom: { style: SINGLE, size: 6, color: 'CCCCCC', space: 1 } },
  })
}

/** The runs of a paragraph's pieces; `pictures` holds the fetched image of each placeholder (null: not had). */
export function piecesToRuns(pieces: Piece[], pictures: Map<Piece, ImageData | null> = new Map()): Recipe[] {
  return pieces.map((piece): Recipe => {
    switch (piece.kind) {
      case 'text':
        return textRun({
          text: xmlSafe(piece.text),
          font: FONT,
          size: 24,
          bold: piece.style.bold,
          italics: piece.style.italics,
          strike: piece.style.strike,
          underline: piece.style.underline ? {} : undefined,
        })
      case 'code':
        return textRun({
          text: xmlSafe(piece.text),
          font: CODE_FONT,
          size: 20,
          color: 'C7254E',
          shading: clear('F5F5F5'),
          bold: piece.style.bold,
          italics: piece.style.italics,
        })
      case 'link':
        return hyperlink({
          link: xmlSafe(piece.href),
          children: [textRun({ text: xmlSafe(piece.text), style: 'Hyperlink' })],
        })
      case 'image': {
        const picture = pictures.get(piece)
        return picture ? pictureRun(picture, 450, 400) : imageFallbackRun(piece.alt)
      }
      default:
        return textRun({ break: 1 })
    }
  })
}

export function pictureRun(picture: ImageData, maxWidth: number, maxHeight: number): Recipe {
  return imageRun({
    type: picture.type,
    data: picture.data,
    transformation: scaleImageForDocx(picture, maxWidth, maxHeight),
  })
}

export function imageFallbackRun(alt: string): Recipe {
  return textRun({ text: xmlSafe(`[图片: ${alt}]`), italics: true, color: '666666', font: FONT, size: 20 })
}

/** A centred paragraph of one image, or its fallback text when it could not be had. */
export function imageParagraph(piece: Extract<Piece, { kind: 'image' }>, picture: ImageData | null): ParagraphRecipe {
  if (picture) {
    return paragraph({
      alignment: 'center',
      spacing: { before: 120, after: 120 },
      children: [pictureRun(picture, 450, 400)],
    })
  }
  return paragraph({ spacing: { before: 80, after: 80 }, children: [imageFallbackRun(piece.alt)] })
}

export function piecesParagraph(pieces: Piece[], options: IParagraphOptions, pictures?: Map<Piece, ImageData | null>): ParagraphRecipe {
  return paragraph({ ...options, children: piecesToRuns(pieces, pictures) })
}

export const QUOTE_LOOK: IParagraphOptions = {
  spacing: { before: 60, after: 60 },
  shading: clear('F8F9FA'),
  border: { left: { style: SINGLE, size: 16, color: '4472C4', space: 16 } },
  indent: { left: 240 },
}

// Paragraphs that begin a code block, and the bordered code paragraphs: two code blocks that
// touch would be drawn as one box, so the assembly keeps them apart.
const codeBlockStarts = new WeakSet<Block>()
const codeBoxes = new WeakSet<Block>()

/**
 * The paragraphs of a code block: the language label (when tagged) and the code, blank lines
 * kept; `indent` moves both to the left edge of a list item's text.
 */
export function buildCodeBlock(element: Element, indent = 0): ParagraphRecipe[] {
  const code = element.querySelector('code')
  const text = (code ?? element).textContent ?? ''
  const language = /(?:^|\s)language-(\S+)/.exec(code?.getAttribute('class') ?? '')?.[1] ?? ''
  const margins = { left: 60 + indent, right: 60 }
  const blocks: ParagraphRecipe[] = []
  if (language) {
    blocks.push(
      paragraph({
        spacing: { before: 80, after: 40 },
        shading: clear('E8E8E8'),
        indent: margins,
        children: [textRun({ text: xmlSafe(language.toUpperCase()), font: FONT, size: 16, color: '888888', bold: true })],
      }),
    )
  }
  const edge = { style: SINGLE, size: 4, color: 'E1E4E8', space: 1 }
  const lines = text ? codeLines(text) : []
  const box = paragraph({
    spacing: { before: 0, after: 80 },
    shading: clear('F6F8FA'),
    border: { top: edge, bottom: edge, left: edge, right: edge },
    indent: margins,
    children: lines.map(
      (line, i) => textRun({ text: xmlSafe(line), font: CODE_FONT, size: 16, color: '24292E', break: i > 0 ? 1 : undefined }),
    ),
  })
  blocks.push(box)
  codeBlockStarts.add(blocks[0])
  codeBoxes.add(box)
  return blocks
}

/** Whether two blocks in a row would be drawn as one: two tables, or two code boxes. */
function wouldMerge(before: Block, after: Block): boolean {
  if (before.make === 'Table' && after.make === 'Table') return true
  return codeBoxes.has(before) && codeBlockStarts.has(after)
}

/** The blocks with an empty paragraph between neighbours that a word processor would join. */
export function keepBlocksApart(blocks: Block[]): Block[] {
  const out: Block[] = []
  for (const block of blocks) {
    const previous = out[out.length - 1]
    if (previous && wouldMerge(previous, block)) out.push(paragraph({ spacing: { before: 0, after: 0 } }))
    out.push(block)
  }
  return out
}

/** The paragraphs of a box that shows why a diagram or chart was not drawn: its lines as the preview shows them. */
export function errorBoxParagraphs(lines: string[]): ParagraphRecipe[] {
  return lines.map(
    (line, i) =>
      paragraph({
        spacing: { before: i === 0 ? 120 : 0, after: i === lines.length - 1 ? 120 : 40 },
        children: codeLines(line).map(
          (part, j) => textRun({ text: xmlSafe(part), font: FONT, size: i === 0 ? 22 : 18, bold: i === 0 || undefined, color: 'D32F2F', break: j > 0 ? 1 : undefined }),
        ),
      }),
  )
}

/** The table of the element, its columns sharing the text width by their content; null when it has no rows. */
export function buildTable(element: Element): TableRecipe | null {
  const rows = Array.from(element.querySelectorAll('tr'))
  if (rows.length === 0) return null
  const cellsOf = (row: Element) => Array.from(row.children).filter((cell) => cell.tagName === 'TH' || cell.tagName === 'TD')
  const texts = rows.map((row) => cellsOf(row).map((cell) => plainText(cell)))
  const columns = Math.max(1, ...texts.map((cells) => cells.length))
  const widths = columnWidthsByContent(texts, columns, TEXT_WIDTH, WIDEST_TABLE)
  const width = widths.reduce((sum, column) => sum + column, 0)
  const edge = { style: SINGLE, size: 1, color: 'E1E4E8' }
  return table({
    width: { size: width, type: 'dxa' },
    // a table wider than the text column stands centred on the page
    indent: width > TEXT_WIDTH ? { size: -Math.ceil((width - TEXT_WIDTH) / 2), type: 'dxa' } : undefined,
    columnWidths: widths,
    rows: texts.map((cells, r) => {
      const header = r === 0
      const fill = header ? '4472C4' : r % 2 === 1 ? 'F2F2F2' : undefined
      return tableRow({
        tableHeader: header,
        children: widths.map(
          (width, c) =>
            tableCell({
              width: { size: width, type: 'dxa' },
              verticalAlign: 'center',
              shading: fill ? clear(fill) : undefined,
              borders: { top: edge, bottom: edge, left: edge, right: edge },
              children: [
                paragraph({
                  children: [textRun({ text: xmlSafe(cells[c] ?? ''), font: FONT, size: header ? 24 : 22, bold: header || undefined })],
                }),
              ],
            }),
        ),
      })
    }),
  })
}
