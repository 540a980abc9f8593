import { beforeEach, describe, expect, it, vi } from 'vitest'
import { useHtmlExport } from '../../src/composables/useHtmlExport'

const shell = vi.hoisted(() => ({ message: vi.fn(async (_text: string) => {}) }))
const exporter = vi.hoisted(() => ({ exportToHtml: vi.fn(async (_element: HTMLElement, _name: string): Promise<string | null> => null) }))
vi.mock('../../src/shell', async (importOriginal) => ({ ...(await importOriginal<object>()), ...shell }))
vi.mock('../../src/utils/htmlExporter', () => exporter)

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key)

function command(element: HTMLElement | null, filePath: string | null) {
  return useHtmlExport({ previewElement: () => element, filePath: () => filePath, t }).exportHtml
}

beforeEach(() => {
  shell.message.mockClear()
  exporter.exportToHtml.mockReset()
})

describe('exportHtml', () => {
  it('says the preview is not ready when there is none, and exports nothing', async () => {
    await command(null, '/d/a.md')()
    expect(shell.message.mock.calls).toEqual([['messages.previewNotReady']])
    expect(exporter.exportToHtml).not.toHaveBeenCalled()
  })

  it.each([
    ['/home/u/a.b.md', 'a.b.html'],
    ['C:\\docs\\README', 'README.html'],
    [null, 'document.html'],
  ])('proposes for %s the name %s and reports success', async (path, name) => {
    const element = document.createElement('div')
    exporter.exportToHtml.mockResolvedValue('/out/x.html')
    await command(element, path)()
    expect(exporter.exportToHtml).toHaveBeenCalledWith(element, name)
    expect(shell.message.mock.calls).toEqual([['messages.htmlExportSuccess']])
  })

  it('reads the preview only once it shows the whole text', async () => {
    let settle = () => {}
    const settled = new Promise<void>((resolve) => (settle = resolve))
    const running = useHtmlExport({ previewElement: () => document.createElement('div'), previewSettled: () => settled, filePath: () => null, t }).exportHtml()
    await new Promise((resolve) => setTimeout(resolve, 20))
    expect(exporter.exportToHtml).not.toHaveBeenCalled()
    settle()
    await running
    expect(exporter.exportToHtml).toHaveBeenCalledTimes(1)
  })

  it('says nothing when the save dialog is cancelled', async () => {
    exporter.exportToHtml.mockResolvedValue(null)
    await command(document.createElement('div'), null)()
    expect(shell.message).not.toHaveBeenCalled()
  })

  it("reports a failure with the failure's own text", async () => {
    exporter.exportToHtml.mockRejectedValue(new Error('No space left on device (os error 28)'))
    await command(document.createElement('div'), null)()
    expect(shell.message.mock.calls).toEqual([['messages.htmlExportFailed {"error":"No space left on device (os error 28)"}']])
  })
})
