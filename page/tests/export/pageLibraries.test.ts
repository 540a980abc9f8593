import { afterEach, describe, expect, it, vi } from 'vitest'
import { fetchText } from '../../src/utils/htmlExport/pageLibraries'

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('library text', () => {
  // Each case: the text, with characters of two to four bytes lying across the pieces decoded at once.
  it.each([
    ['Latin only', 'a'.repeat((1 << 18) * 2 + 5)],
    ['a Chinese character across the first end', `${'a'.repeat((1 << 18) - 1)}中文${'b'.repeat(10)}`],
    ['an emoji across the first end', `${'a'.repeat((1 << 18) - 2)}😀c`],
    ['a byte order mark at the start', `\uFEFF${'é'.repeat(1 << 18)}`],
  ])('%s is read as the whole file decoded at once', async (_name, text) => {
    const bytes = new TextEncoder().encode(text)
    vi.stubGlobal('fetch', async () => new Response(bytes))
    expect(await fetchText('vendor/x.js')).toBe(new TextDecoder().decode(bytes))
  })

  it('fails with the address and status when the file cannot be had', async () => {
    vi.stubGlobal('fetch', async () => new Response('', { status: 404, statusText: 'Not Found' }))
    await expect(fetchText('vendor/x.js')).rejects.toThrow('vendor/x.js: 404 Not Found')
  })
})
