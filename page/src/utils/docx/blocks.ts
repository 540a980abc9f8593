import {
  AlignmentType,
  BorderStyle,
  ExternalHyperlink,
  HeadingLevel,
  ImageRun,
  LevelFormat,
  Paragraph,
  ShadingType,
  Table,
  TableCell,
  TableRow,
  TextRun,
  VerticalAlignTable,
  WidthType,
  type ILevelsOptions,
  type IParagraphOptions,
  type ParagraphChild,
} from 'docx'
import { scaleImageForDocx } from './images'
import type { ImageData } from './picture'
import { codeLines, plainText, xmlSafe, type Piece } from './runs'

export const FONT = 'Microsoft YaHei'
export const CODE_FONT = 'Consolas'
/** A4 width less both margins, in twips. */
export const TEXT_WIDTH = 11906 - 2 * 1440

export type Block = Paragraph | Table

const clear = (fill: string) => ({ type: ShadingType.CLEAR, fill, color: 'auto' })

/** The nine levels of the ordered lists' numbering, counting from `start`. */
export function numberingLevels(start = 1): ILevelsOptions[] {
  return Array.from({ length: 9 }, (_, level) => ({
    level,
    format: LevelFormat.DECIMAL,
    text: `%${level + 1}.`,
    alignment: AlignmentType.LEFT,
    start,
    style: { paragraph: { indent: { left: 720 * (level + 1), hanging: 360 } } },
  }))
}

const HEADINGS = [
  HeadingLevel.HEADING_1, HeadingLevel.HEADING_2, HeadingLevel.HEADING_3,
  HeadingLevel.HEADING_4, HeadingLevel.HEADING_5, HeadingLevel.HEADING_6,
]
const HEADING_SPACING = [[300, 160], [240, 140], [200, 120], [160, 100], [140, 80], [120, 80]]

export function headingParagraph(element: Element): Paragraph {
  const level = Number(element.tagName[1]) - 1
  const [before, after] = HEADING_SPACING[level]
  return new Paragraph({
    heading: HEADINGS[level],
    spacing: { before, after },
    children: [new TextRun({ text: xmlSafe(plainText(element)) })],
  })
}

export function ruleParagraph(): Paragraph {
  return new Paragraph({
    spacing: { before: 120, after: 120 },
    border: { bottom: { style: BorderStyle.SINGLE, size: 6, color: 'CCCCCC', space: 1 } },
  })
}

/** The runs of a paragraph's pieces; `pictures` holds the fetched image of each placeholder (null: not had). */
export function piecesToRuns(pieces: Piece[], pictures: Map<Piece, ImageData | null> = new Map()): ParagraphChild[] {
  return pieces.map((piece): ParagraphChild => {
    switch (piece.kind) {
      case 'text':
        return new TextRun({
          text: xmlSafe(piece.text),
          font: FONT,
          size: 24,
          bold: piece.style.bold,
          italics: piece.style.italics,
          strike: piece.style.strike,
          underline: piece.style.underline ? {} : undefined,
        })
      case 'code':
        return new TextRun({
          text: xmlSafe(piece.text),
          font: CODE_FONT,
          size: 20,
          color: 'C7254E',
          shading: clear('F5F5F5'),
          bold: piece.style.bold,
          italics: piece.style.italics,
        })
      case 'link':
        return new ExternalHyperlink({
          link: xmlSafe(piece.href),
          children: [new TextRun({ text: xmlSafe(piece.text), style: 'Hyperlink' })],
        })
      case 'image': {
        const picture = pictures.get(piece)
        return picture ? pictureRun(picture, 450, 400) : imageFallbackRun(piece.alt)
      }
      default:
        return new TextRun({ break: 1 })
    }
  })
}

export function pictureRun(picture: ImageData, maxWidth: number, maxHeight: number): ImageRun {
  return new ImageRun({
    type: picture.type,
    data: picture.data,
    transformation: scaleImageForDocx(picture, maxWidth, maxHeight),
  })
}

export function imageFallbackRun(alt: string): TextRun {
  return new TextRun({ text: xmlSafe(`[图片: ${alt}]`), italics: true, color: '666666', font: FONT, size: 20 })
}

/** A centred paragraph of one image, or its fallback text when it could not be had. */
export function imageParagraph(piece: Extract<Piece, { kind: 'image' }>, picture: ImageData | null): Paragraph {
  if (picture) {
    return new Paragraph({
      alignment: AlignmentType.CENTER,
      spacing: { before: 120, after: 120 },
      children: [pictureRun(picture, 450, 400)],
    })
  }
  return new Paragraph({ spacing: { before: 80, after: 80 }, children: [imageFallbackRun(piece.alt)] })
}

export function piecesParagraph(pieces: Piece[], options: IParagraphOptions, pictures?: Map<Piece, ImageData | null>): Paragraph {
  return new Paragraph({ ...options, children: piecesToRuns(pieces, pictures) })
}

export const QUOTE_LOOK: IParagraphOptions = {
  spacing: { before: 60, after: 60 },
  shading: clear('F8F9FA'),
  border: { left: { style: BorderStyle.SINGLE, size: 16, color: '4472C4', space: 16 } },
  indent: { left: 240 },
}

/** The paragraphs of a code block: the language label (when tagged) and the code, blank lines kept. */
export function buildCodeBlock(element: Element): Paragraph[] {
  const code = element.querySelector('code')
  const text = (code ?? element).textContent ?? ''
  const language = /(?:^|\s)language-(\S+)/.exec(code?.getAttribute('class') ?? '')?.[1] ?? ''
  const blocks: Paragraph[] = []
  if (language) {
    blocks.push(
      new Paragraph({
        spacing: { before: 80, after: 40 },
        shading: clear('E8E8E8'),
        indent: { left: 60, right: 60 },
        children: [new TextRun({ text: xmlSafe(language.toUpperCase()), font: FONT, size: 16, color: '888888', bold: true })],
      }),
    )
  }
  const edge = { style: BorderStyle.SINGLE, size: 4, color: 'E1E4E8', space: 1 }
  const lines = text ? codeLines(text) : []
  blocks.push(
    new Paragraph({
      spacing: { before: 0, after: 80 },
      shading: clear('F6F8FA'),
      border: { top: edge, bottom: edge, left: edge, right: edge },
      indent: { left: 60, right: 60 },
      children: lines.map(
        (line, i) => new TextRun({ text: xmlSafe(line), font: CODE_FONT, size: 16, color: '24292E', break: i > 0 ? 1 : undefined }),
      ),
    }),
  )
  return blocks
}

/** The table of the element, columns spread evenly across the text width; null when it has no rows. */
export function buildTable(element: Element): Table | null {
  const rows = Array.from(element.querySelectorAll('tr'))
  if (rows.length === 0) return null
  const cellsOf = (row: Element) => Array.from(row.children).filter((cell) => cell.tagName === 'TH' || cell.tagName === 'TD')
  const columns = Math.max(1, ...rows.map((row) => cellsOf(row).length))
  const columnWidth = Math.floor(TEXT_WIDTH / columns)
  const edge = { style: BorderStyle.SINGLE, size: 1, color: 'E1E4E8' }
  return new Table({
    width: { size: columnWidth * columns, type: WidthType.DXA },
    columnWidths: Array<number>(columns).fill(columnWidth),
    rows: rows.map((row, r) => {
      const header = r === 0
      const fill = header ? '4472C4' : r % 2 === 1 ? 'F2F2F2' : undefined
      const cells = cellsOf(row)
      return new TableRow({
        tableHeader: header,
        children: Array.from({ length: columns }, (_, c) => {
          const cell = cells[c]
          return new TableCell({
            width: { size: columnWidth, type: WidthType.DXA },
            verticalAlign: VerticalAlignTable.CENTER,
            shading: fill ? clear(fill) : undefined,
            borders: { top: edge, bottom: edge, left: edge, right: edge },
            children: [
              new Paragraph({
                children: [new TextRun({ text: xmlSafe(cell ? plainText(cell) : ''), font: FONT, size: header ? 24 : 22, bold: header || undefined })],
              }),
            ],
          })
        }),
      })
    }),
  })
}
