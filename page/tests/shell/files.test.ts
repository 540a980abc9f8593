import { afterEach, describe, expect, it, vi } from 'vitest'
import { readTextFileChecked, writeFile, writeTextFile } from '../../src/shell'

/** A host bridge whose byte path answers with `answer` and records what it was sent. */
function fakeHost(answer: () => Response) {
  const host = {
    invoke: vi.fn(async () => null),
    invokeBytes: vi.fn(async () => new ArrayBuffer(0)),
    invokeRaw: vi.fn(async (_cmd: string, _args: unknown, _body?: Uint8Array | string) => answer()),
    invokeText: vi.fn(async (_cmd: string, _args: unknown, _text: string | Uint8Array) => (await answer()).json()),
    // As the bridge does on the byte path: the web view decodes, the host's word is a header.
    invokeForText: vi.fn(async (_cmd: string, _args: unknown) => {
      const response = answer()
      return { text: await response.text(), meta: JSON.parse(response.headers.get('Tolvane-Meta') ?? 'null') }
    }),
    listen: vi.fn(),
  }
  window.__TOLVANE_IPC__ = host
  return host
}

const bytesAnswer = (bytes: number[], meta: unknown) => () =>
  new Response(new Uint8Array(bytes), { headers: { 'Tolvane-Meta': JSON.stringify(meta) } })

afterEach(() => {
  delete window.__TOLVANE_IPC__
})

describe('file text on the byte path', () => {
  it.each([
    ['valid, with a byte-order mark', [0xef, 0xbb, 0xbf, 0x68, 0xc3, 0xa9, 0x0a], { valid: true }, 'hé\n', true],
    ['malformed', [0x68, 0xff, 0x69], { valid: false }, 'h\uFFFDi', false],
    ['without the host\'s word on it', [0x68], null, 'h', false],
  ])('reads a file\'s raw bytes as UTF-8: %s', async (_, bytes, meta, text, valid) => {
    const host = fakeHost(bytesAnswer(bytes, meta))
    expect(await readTextFileChecked('/d/a.md')).toEqual({ text, valid })
    expect(host.invokeForText.mock.calls).toEqual([['plugin:fs|read_text_file', { path: '/d/a.md' }]])
    expect(host.invoke).not.toHaveBeenCalled()
  })

  it('writes the text beside the arguments, never inside them', async () => {
    const host = fakeHost(() => new Response('null'))
    await writeTextFile('/d/a.md', '# 标题\n')
    expect(host.invokeText.mock.calls).toEqual([['plugin:fs|write_text_file', { path: '/d/a.md' }, '# 标题\n']])
    expect(host.invoke).not.toHaveBeenCalled()
  })

  it('writes bytes beside the arguments too, the array itself, not a copy or a text', async () => {
    const host = fakeHost(() => new Response('null'))
    const bytes = new Uint8Array([0, 255, 10, 13])
    await writeFile('/d/a.docx', bytes)
    expect(host.invokeText).toHaveBeenCalledTimes(1)
    expect(host.invokeText.mock.calls[0].slice(0, 2)).toEqual(['plugin:fs|write_file', { path: '/d/a.docx' }])
    expect(host.invokeText.mock.calls[0][2]).toBe(bytes)
    expect(host.invoke).not.toHaveBeenCalled()
    expect(host.invokeBytes).not.toHaveBeenCalled()
  })

  it('passes a failure of the host on unchanged', async () => {
    const failure = 'failed to open file at path: /d/none.md with error: No such file or directory (os error 2)'
    const host = fakeHost(() => new Response())
    host.invokeForText.mockRejectedValue(failure)
    host.invokeText.mockRejectedValue(failure)
    await expect(readTextFileChecked('/d/none.md')).rejects.toBe(failure)
    await expect(writeTextFile('/d/none.md', 'x')).rejects.toBe(failure)
    await expect(writeFile('/d/none.md', new Uint8Array([1]))).rejects.toBe(failure)
  })
})
