// The blocks of a document as plain data: what to make and with which options. The page's
// thread writes recipes while it walks the preview; the document is made from them and packed
// where its slow, single-piece work (writing and zipping the XML) cannot hold the window up.
import type { IImageOptions, IParagraphOptions, IRunOptions, ITableCellOptions, ITableOptions, ITableRowOptions } from 'docx'

/** The kinds of document part a recipe makes: the DOCX library's class names. */
export type Made = 'Paragraph' | 'TextRun' | 'ImageRun' | 'ExternalHyperlink' | 'Table' | 'TableRow' | 'TableCell'

export interface Recipe<M extends Made = Made> {
  readonly make: M
  readonly options: object
}

export type ParagraphRecipe = Recipe<'Paragraph'>
export type TableRecipe = Recipe<'Table'>
/** One block of the document's body. */
export type Block = ParagraphRecipe | TableRecipe

type WithChildren<T, K extends keyof T> = Omit<T, K> & { [P in K]?: Recipe[] }

export const paragraph = (options: WithChildren<IParagraphOptions, 'children'> = {}): ParagraphRecipe => ({ make: 'Paragraph', options })
export const textRun = (options: IRunOptions): Recipe<'TextRun'> => ({ make: 'TextRun', options })
export const imageRun = (options: IImageOptions): Recipe<'ImageRun'> => ({ make: 'ImageRun', options })
export const hyperlink = (options: { link: string; children: Recipe[] }): Recipe<'ExternalHyperlink'> => ({ make: 'ExternalHyperlink', options })
export const table = (options: Omit<ITableOptions, 'rows'> & { rows: Recipe[] }): TableRecipe => ({ make: 'Table', options })
export const tableRow = (options: WithChildren<ITableRowOptions, 'children'>): Recipe<'TableRow'> => ({ make: 'TableRow', options })
export const tableCell = (options: WithChildren<ITableCellOptions, 'children'> & { children: Recipe[] }): Recipe<'TableCell'> => ({
  make: 'TableCell',
  options,
})
