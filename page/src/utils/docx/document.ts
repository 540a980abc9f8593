// The document around the blocks: page, styles and numbering, and its packing into a DOCX file.
// Used by the page and by the packing worker alike, so it reaches nothing of the page.
import {
  Document,
  ExternalHyperlink,
  ImageRun,
  Packer,
  PageOrientation,
  Paragraph,
  Table,
  TableCell,
  TableRow,
  TextRun,
} from 'docx'
import { paragraph, type Block, type Made, type Recipe } from './recipe'
import { STYLES, numberingLevels } from './settings'

const MAKERS: Record<Made, unknown> = { Paragraph, TextRun, ImageRun, ExternalHyperlink, Table, TableRow, TableCell }

function isRecipe(value: object): value is Recipe {
  return 'make' in value && 'options' in value && typeof (value as Recipe).make === 'string' && (value as Recipe).make in MAKERS
}

/** The option values with every recipe among them made; picture bytes and other values as they are. */
function made(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(made)
  if (value === null || typeof value !== 'object' || ArrayBuffer.isView(value) || value instanceof ArrayBuffer) return value
  if (isRecipe(value)) {
    const Maker = MAKERS[value.make] as unknown as new (options: unknown) => unknown
    return new Maker(made(value.options))
  }
  return Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, made(inner)]))
}

/** The document part a recipe describes. */
export function make(recipe: Block): Paragraph | Table {
  return made(recipe) as Paragraph | Table
}

/** Counts the blocks as the packer writes them. */
type OnWritten = (written: number, total: number) => void

/** The document part of each recipe; each reports to `onWritten` when the packer writes it. */
function madeBlocks(blocks: Block[], onWritten?: OnWritten) {
  let written = 0
  return blocks.map((recipe) => {
    const part = make(recipe)
    if (!onWritten) return part
    const write = part.prepForXml.bind(part)
    part.prepForXml = (context) => {
      onWritten(++written, blocks.length)
      return write(context)
    }
    return part
  })
}

/** The document with the fixed page, styles and numbering, holding the blocks in order. */
export function buildDocument(blocks: Block[], onWritten?: OnWritten): Document {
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
        children: madeBlocks(blocks.length ? blocks : [paragraph({})], onWritten),
      },
    ],
  })
}

/** The bytes of the DOCX file holding the blocks. */
export async function packDocument(blocks: Block[], onWritten?: OnWritten): Promise<Uint8Array> {
  return new Uint8Array(await Packer.toArrayBuffer(buildDocument(blocks, onWritten)))
}
