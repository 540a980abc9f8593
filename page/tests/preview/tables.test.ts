import './pageEnvironment'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import * as XLSX from 'xlsx'
import { columnWidths } from '../../src/utils/preview/tables'
import { renderText } from './harness'

const shell = vi.hoisted(() => ({
  save: vi.fn(),
  writeFile: vi.fn(),
  message: vi.fn(),
  invoke: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
}))
vi.mock('../../src/shell', async (importOriginal) => ({ ...(await importOriginal<object>()), ...shell }))

const table = (header: string, ...rows: string[]) => [header, header.replace(/[^|]+/g, ' - '), ...rows].join('\n') + '\n'

async function clickExport(text: string, index: number) {
  const { root } = await renderText(text)
  const buttons = root.querySelectorAll<HTMLButtonElement>('.table-export-container > .export-excel-btn')
  buttons[index].click()
  await vi.waitFor(() => expect(shell.message).toHaveBeenCalled())
}

function writtenSheet() {
  const [, bytes] = shell.writeFile.mock.calls[0]
  const book = XLSX.read(bytes, { type: 'array', cellStyles: true })
  return { names: book.SheetNames, sheet: book.Sheets[book.SheetNames[0]] }
}

beforeEach(() => {
  vi.clearAllMocks()
  shell.save.mockResolvedValue('/home/user/chosen.xlsx')
  shell.writeFile.mockResolvedValue(undefined)
  shell.message.mockResolvedValue(undefined)
})

describe('spreadsheet export of a table', () => {
  it.each([
    [['Name'], [10]],
    [['Fourteen chars'], [14]],
    [['', 'a much longer header text'], [10, 25]],
  ])('gives header %j the column widths %j', (header, widths) => {
    expect(columnWidths(header).map((column) => column.wch)).toEqual(widths)
  })

  it('suggests table-n.xlsx for the n-th table and reports the suggested name', async () => {
    const text = [table('| a |', '| 1 |'), table('| b |', '| 2 |'), table('| c |', '| 3 |')].join('\n')
    await clickExport(text, 2)
    expect(shell.save).toHaveBeenCalledWith({ defaultPath: 'table-2.xlsx', filters: [{ name: 'XLSX', extensions: ['xlsx'] }] })
    expect(shell.writeFile.mock.calls[0][0]).toBe('/home/user/chosen.xlsx')
    expect(shell.message).toHaveBeenCalledWith('表格已导出为 table-2.xlsx')
  })

  it('writes one sheet named Sheet1 with the header, the trimmed body texts and the widths', async () => {
    await clickExport(table('| Product | Sold in the last quarter |', '|  Pens  | 0012 |', '| =1+1 | **bold** text |'), 0)
    const { names, sheet } = writtenSheet()
    expect(names).toEqual(['Sheet1'])
    expect(XLSX.utils.sheet_to_json(sheet, { header: 1 })).toEqual([
      ['Product', 'Sold in the last quarter'],
      ['Pens', '0012'],
      ['=1+1', 'bold text'],
    ])
    expect(Object.keys(sheet).filter((key) => !key.startsWith('!')).map((key) => sheet[key].t)).toEqual(['s', 's', 's', 's', 's', 's'])
    expect(sheet['!cols']!.map((column) => column.wch)).toEqual([10, 24])
  })

  it('writes a formula cell as its TeX source', async () => {
    await clickExport(table('| Law |', '| \\(E=mc^2\\) |'), 0)
    expect(XLSX.utils.sheet_to_json(writtenSheet().sheet, { header: 1 })).toEqual([['Law'], ['E=mc^2']])
  })

  it('says nothing when the dialog is cancelled', async () => {
    shell.save.mockResolvedValue(null)
    const { root } = await renderText(table('| a |', '| 1 |'))
    root.querySelector<HTMLButtonElement>('.export-excel-btn')!.click()
    await vi.waitFor(() => expect(shell.save).toHaveBeenCalled())
    await flushPromises()
    expect(shell.writeFile).not.toHaveBeenCalled()
    expect(shell.message).not.toHaveBeenCalled()
  })

  it('reports a failed write with the error\'s text', async () => {
    shell.writeFile.mockRejectedValue(new Error('disk full'))
    await clickExport(table('| a |', '| 1 |'), 0)
    expect(shell.message).toHaveBeenCalledWith('表格导出失败: disk full')
  })
})
