import { message } from '../../shell'
import { exportFile } from '../fileOperations'
import { within, type PageEdits } from './places'
import { shownText } from './shownText'

export interface TableRows {
  header: string[]
  body: string[][]
}

const cellText = shownText

export function tableRows(table: HTMLTableElement): TableRows {
  const header = [...table.querySelectorAll('thead th')].map(cellText)
  const body: string[][] = []
  table.querySelectorAll('tbody tr').forEach((row) => {
    const cells = [...row.querySelectorAll('td')].map(cellText)
    if (cells.length > 0) body.push(cells)
  })
  return { header, body }
}

/** One column per header cell, as wide as its text and at least 10 characters. */
export function columnWidths(header: string[]): Array<{ wch: number }> {
  return header.map((text) => ({ wch: Math.max(text.length, 10) }))
}

export function tableFileName(n: number): string {
  return `table-${n}.xlsx`
}

export async function tableToXlsx(table: HTMLTableElement): Promise<Uint8Array> {
  const XLSX = await import('xlsx')
  const { header, body } = tableRows(table)
  const sheet = XLSX.utils.aoa_to_sheet([header, ...body])
  sheet['!cols'] = columnWidths(header)
  const book = XLSX.utils.book_new()
  XLSX.utils.book_append_sheet(book, sheet, 'Sheet1')
  return new Uint8Array(XLSX.write(book, { bookType: 'xlsx', type: 'array' }) as ArrayBuffer)
}

export async function exportTable(table: HTMLTableElement, n: number): Promise<void> {
  const defaultName = tableFileName(n)
  try {
    const chosen = await exportFile(defaultName, await tableToXlsx(table), 'xlsx')
    if (chosen) await message(`表格已导出为 ${defaultName}`)
  } catch (error) {
    await message(`表格导出失败: ${error instanceof Error ? error.message : String(error)}`).catch(() => {})
  }
}

/**
 * An export button after every new table; it exports the table under the number it has in the
 * page when clicked.
 */
export function renderTableExportButtons(roots: Iterable<Node>, page: ParentNode, edits: PageEdits, onExport = exportTable): void {
  for (const table of within(roots, 'table') as HTMLTableElement[]) {
    if (!table.parentNode) continue
    const container = document.createElement('div')
    container.className = 'table-export-container'
    container.style.cssText = 'margin-top: 10px; margin-bottom: 20px;'
    const button = document.createElement('button')
    button.className = 'export-excel-btn'
    button.textContent = '导出 Excel'
    button.addEventListener('click', () => void onExport(table, [...page.querySelectorAll('table')].indexOf(table)))
    container.append(button)
    edits.insertAfter(table, container)
  }
}
