import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'
import { answerHost as answer, documentOf, reply, type FakeShell } from './harness'

vi.mock('../../src/shell', async () => (await import('./harness')).fakeShell())

// Each test loads the notice afresh, with its own shared state and its own faked host.
let notice: typeof import('../../src/composables/useAutoUpdate')
let host: FakeShell
const answerHost = (options?: Parameters<typeof answer>[1]) => answer(host, options)
const fetchMock = vi.fn()

const DAY = 86_400_000

beforeEach(async () => {
  vi.useFakeTimers()
  vi.resetModules()
  notice = await import('../../src/composables/useAutoUpdate')
  host = (await import('../../src/shell')) as unknown as FakeShell
  host.invoke.mockReset()
  host.getVersion.mockReset()
  host.openUrl.mockReset()
  answerHost()
  fetchMock.mockReset()
  vi.stubGlobal('fetch', fetchMock)
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

/** A component that holds the notice, as the dialog does. */
function mountUser() {
  return mount(defineComponent({ setup: () => (notice.useAutoUpdate(), () => h('div')) }))
}

describe('isNewer against the running 0.9.0', () => {
  it.each([
    ['1.0.0', true],
    ['v1.0.0', true],
    ['0.10.0', true],
    ['0.9.1', true],
    ['1.0.0-beta', true],
    ['1', true],
    [' 1 . 0 . 0 ', true],
    ['0.9.0', false],
    ['v0.9.0', false],
    ['0.9.0.1', false],
    ['0.9', false],
    ['0.8.99', false],
    ['V1.0.0', false],
    ['vv1.0.0', false],
    ['0x1.0.0', false],
    ['+1.0.0', false],
    ['', false],
    ['abc', false],
  ])('%j is newer: %s', (published, expected) => {
    expect(notice.isNewer(published, '0.9.0')).toBe(expected)
  })

  it.each([
    ['1.0.0', 'v0.9.9', true],
    ['1.0.0', '', true],
    ['0.0.0', '', false],
    ['1.2.3', '1.2.3-rc1', true],
    ['2.0.0', '10.0.0', false],
    ['99999999999999999999.0.0', '9.0.0', true],
  ])('%j against %j: %s', (published, running, expected) => {
    expect(notice.isNewer(published, running)).toBe(expected)
  })
})

describe('checkForUpdate', () => {
  it('offers a newer version with its date and notes, fetched past the cache', async () => {
    fetchMock.mockResolvedValue(documentOf({ version: 'v1.2.0', pub_date: '2026-12-01', notes: 'a\nb', extra: 1 }))
    await notice.checkForUpdate()
    expect(notice.useAutoUpdate().status.value).toBe('available')
    expect(notice.useAutoUpdate().updateInfo.value).toEqual({ version: 'v1.2.0', date: '2026-12-01', body: 'a\nb' })
    expect(fetchMock).toHaveBeenCalledTimes(1)
    const [url, init] = fetchMock.mock.calls[0]
    expect(url).toBe(notice.CHECK_URL)
    expect(init).toMatchObject({ method: 'GET', cache: 'no-store' })
  })

  it('asks the address the host names', async () => {
    answerHost({ urls: { update_url: 'http://127.0.0.1:4000/latest.json', download_url: null } })
    fetchMock.mockResolvedValue(documentOf({ version: '1.0.0' }))
    await notice.checkForUpdate()
    expect(fetchMock.mock.calls[0][0]).toBe('http://127.0.0.1:4000/latest.json')
  })

  it.each([
    ['the host cannot name addresses', () => host.invoke.mockRejectedValue(new Error('Command get_update_urls not found'))],
    ['the host names none', () => answerHost({ urls: {} })],
    ['the host answers nonsense', () => answerHost({ urls: { update_url: 5 } })],
  ])('keeps the default address when %s', async (_name, arrange) => {
    arrange()
    fetchMock.mockResolvedValue(documentOf({ version: '1.0.0' }))
    await notice.checkForUpdate()
    expect(fetchMock.mock.calls[0][0]).toBe(notice.CHECK_URL)
  })

  it('keeps notes and a date only when they are texts', async () => {
    fetchMock.mockResolvedValue(documentOf({ version: '1.0.0', pub_date: 20261201, notes: { html: '<b>x</b>' } }))
    await notice.checkForUpdate()
    expect(notice.useAutoUpdate().updateInfo.value).toEqual({ version: '1.0.0', date: undefined, body: undefined })
  })

  it('compares with 0.0.0 when the running version cannot be had', async () => {
    host.getVersion.mockRejectedValue(new Error('no host'))
    fetchMock.mockResolvedValue(documentOf({ version: '0.0.1' }))
    await notice.checkForUpdate()
    expect(notice.useAutoUpdate().status.value).toBe('available')
  })

  const big = 'x'.repeat(1024 * 1024)
  const failures: [string, () => unknown][] = [
    ['the network fails', () => Promise.reject(new TypeError('Load failed'))],
    ['404', () => reply('{"version":"9.0.0"}', { status: 404 })],
    ['500', () => reply('{"version":"9.0.0"}', { status: 500 })],
    ['a status below 200', () => ({ status: 199, ok: false, headers: new Headers(), body: null })],
    ['a body that is not JSON', () => reply('<html>not found</html>')],
    ['an empty body', () => reply('')],
    ['JSON null', () => reply('null')],
    ['a JSON array', () => reply('["9.0.0"]')],
    ['no version', () => documentOf({ notes: 'x' })],
    ['a number as version', () => documentOf({ version: 9 })],
    ['the same version', () => documentOf({ version: '0.9.0' })],
    ['an older version', () => documentOf({ version: '0.8.0', notes: 'old' })],
    [
      'a declared length over 1 MiB',
      () => reply('{"version":"9.0.0"}', { headers: { 'Content-Length': String(1024 * 1024 + 1) } }),
    ],
    [
      'over 1 MiB without a declared length',
      () => reply(new Blob([`{"version":"9.0.0","notes":"${big}"}`]).stream()),
    ],
  ]

  it.each(failures)('is silent and back to idle when %s, the offered version kept', async (_name, answer) => {
    fetchMock.mockResolvedValueOnce(documentOf({ version: '2.0.0', notes: 'kept' }))
    await notice.checkForUpdate()
    const errors = vi.spyOn(console, 'error')
    fetchMock.mockImplementationOnce(answer)
    await notice.checkForUpdate()
    const { status, updateInfo } = notice.useAutoUpdate()
    expect(status.value).toBe('idle')
    expect(updateInfo.value).toEqual({ version: '2.0.0', date: undefined, body: 'kept' })
    expect(errors).not.toHaveBeenCalled()
  })

  it('takes a reply of exactly 1 MiB', async () => {
    const head = '{"version":"9.0.0","notes":"'
    const body = head + 'x'.repeat(notice.MAX_REPLY_BYTES - head.length - 2) + '"}'
    expect(new TextEncoder().encode(body).byteLength).toBe(notice.MAX_REPLY_BYTES)
    fetchMock.mockResolvedValue(reply(new Blob([body]).stream()))
    await notice.checkForUpdate()
    expect(notice.useAutoUpdate().status.value).toBe('available')
  })

  it('gives up after 30 seconds without an answer, and aborts the request', async () => {
    let signal: AbortSignal | undefined
    fetchMock.mockImplementation((_url: string, init: RequestInit) => {
      signal = init.signal ?? undefined
      return new Promise(() => {})
    })
    const check = notice.checkForUpdate()
    const { status } = notice.useAutoUpdate()
    await vi.advanceTimersByTimeAsync(notice.CHECK_TIMEOUT - 1)
    expect(status.value).toBe('checking')
    await vi.advanceTimersByTimeAsync(1)
    await check
    expect(status.value).toBe('idle')
    expect(signal?.aborted).toBe(true)
  })

  it('never overlaps: a check while one is under way does nothing', async () => {
    let answer: (value: Response) => void = () => {}
    fetchMock.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const first = notice.checkForUpdate()
    await vi.advanceTimersByTimeAsync(0)
    await notice.checkForUpdate()
    await notice.checkForUpdate()
    expect(fetchMock).toHaveBeenCalledTimes(1)
    expect(notice.useAutoUpdate().status.value).toBe('checking')
    answer(documentOf({ version: '1.0.0' }))
    await first
    expect(notice.useAutoUpdate().status.value).toBe('available')
    fetchMock.mockResolvedValue(documentOf({ version: '1.0.0' }))
    await notice.checkForUpdate()
    expect(fetchMock).toHaveBeenCalledTimes(2)
  })
})

describe('timers', () => {
  it('checks 5 seconds after the mount and every 24 hours, until the unmount', async () => {
    fetchMock.mockImplementation(async () => documentOf({ version: '0.9.0' }))
    const wrapper = mountUser()
    await vi.advanceTimersByTimeAsync(notice.AUTO_CHECK_DELAY - 1)
    expect(fetchMock).toHaveBeenCalledTimes(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(fetchMock).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(DAY - notice.AUTO_CHECK_DELAY - 1)
    expect(fetchMock).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(fetchMock).toHaveBeenCalledTimes(2)
    await vi.advanceTimersByTimeAsync(DAY)
    expect(fetchMock).toHaveBeenCalledTimes(3)
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(3 * DAY)
    expect(fetchMock).toHaveBeenCalledTimes(3)
  })

  it('starts no timers for a caller outside a component', async () => {
    notice.useAutoUpdate()
    await vi.advanceTimersByTimeAsync(2 * DAY)
    expect(fetchMock).not.toHaveBeenCalled()
  })

  it('a failed first check is not retried before the next 24-hour tick', async () => {
    fetchMock.mockImplementation(async () => reply('', { status: 404 }))
    mountUser()
    await vi.advanceTimersByTimeAsync(DAY - 1)
    expect(fetchMock).toHaveBeenCalledTimes(1)
    fetchMock.mockImplementation(async () => documentOf({ version: '1.0.0' }))
    await vi.advanceTimersByTimeAsync(1)
    expect(fetchMock).toHaveBeenCalledTimes(2)
    expect(notice.useAutoUpdate().status.value).toBe('available')
  })

  it('dismissing forgets the offer; the next tick offers the same version again', async () => {
    let answer: (value: Response) => void = () => {}
    fetchMock.mockImplementation(async () => documentOf({ version: '1.0.0', notes: 'n' }))
    mountUser()
    const { status, updateInfo, dismissUpdate } = notice.useAutoUpdate()
    await vi.advanceTimersByTimeAsync(notice.AUTO_CHECK_DELAY)
    expect(status.value).toBe('available')
    dismissUpdate()
    expect([status.value, updateInfo.value]).toEqual(['idle', null])
    fetchMock.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    await vi.advanceTimersByTimeAsync(DAY - notice.AUTO_CHECK_DELAY)
    expect(status.value).toBe('checking')
    dismissUpdate()
    expect(status.value).toBe('checking')
    answer(documentOf({ version: '1.0.0', notes: 'n' }))
    await vi.advanceTimersByTimeAsync(0)
    expect(status.value).toBe('available')
    expect(updateInfo.value).toEqual({ version: '1.0.0', date: undefined, body: 'n' })
  })

  it('a tick while the offer is shown hides it during the request and brings it back', async () => {
    let answer: (value: Response) => void = () => {}
    fetchMock.mockImplementation(async () => documentOf({ version: '1.0.0' }))
    mountUser()
    const { status } = notice.useAutoUpdate()
    await vi.advanceTimersByTimeAsync(notice.AUTO_CHECK_DELAY)
    expect(status.value).toBe('available')
    fetchMock.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    await vi.advanceTimersByTimeAsync(DAY - notice.AUTO_CHECK_DELAY)
    expect(status.value).toBe('checking')
    answer(documentOf({ version: '1.1.0' }))
    await vi.advanceTimersByTimeAsync(0)
    expect(status.value).toBe('available')
    expect(notice.useAutoUpdate().updateInfo.value?.version).toBe('1.1.0')
  })
})

describe('goToDownloadPage', () => {
  it.each([
    ['my machine 01', '?mid=my%20machine%2001'],
    ['f72620a54e95e732bab0c9e0d3a715f7', '?mid=f72620a54e95e732bab0c9e0d3a715f7'],
    ["-_.!~*'()", "?mid=-_.!~*'()"],
    ['a/b?c=d&e#f+g', '?mid=a%2Fb%3Fc%3Dd%26e%23f%2Bg'],
    ['é机\n', '?mid=%C3%A9%E6%9C%BA%0A'],
    ['', ''],
  ])('opens the download page with the identifier %j', async (machineId, query) => {
    answerHost({ machineId })
    await notice.goToDownloadPage()
    expect(host.openUrl.mock.calls).toEqual([[`${notice.DOWNLOAD_PAGE_URL}${query}`]])
  })

  it('uses the download page the host names', async () => {
    answerHost({ machineId: 'id 1', urls: { update_url: null, download_url: 'http://127.0.0.1:4000/get' } })
    await notice.goToDownloadPage()
    expect(host.openUrl.mock.calls).toEqual([['http://127.0.0.1:4000/get?mid=id%201']])
  })

  it.each([
    ['HTTPS://Mirror.example/get', 'https://Mirror.example/get?mid=id%201'],
    ['https://mirror.example/get?lang=zh', 'https://mirror.example/get?lang=zh&mid=id%201'],
    ['https://mirror.example/get?', 'https://mirror.example/get?mid=id%201'],
    ['https://mirror.example/get#latest', 'https://mirror.example/get?mid=id%201#latest'],
    ['Http://mirror.example/get?a=1#x?y', 'http://mirror.example/get?a=1&mid=id%201#x?y'],
  ])('joins the identifier to the download page %j', async (download_url, opened) => {
    answerHost({ machineId: 'id 1', urls: { update_url: null, download_url } })
    await notice.goToDownloadPage()
    expect(host.openUrl.mock.calls).toEqual([[opened]])
  })

  it.each([
    ['the identifier cannot be had', () => host.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'get_machine_id') throw new Error('no host')
      return { update_url: null, download_url: 'https://mirror.example/get' }
    })],
    ['the link opener refuses', () => {
      answerHost({ urls: { update_url: null, download_url: 'https://mirror.example/get' } })
      host.openUrl.mockRejectedValue(new Error('Not allowed to open url'))
    }],
  ])('asks the web view for the bare page when %s', async (_name, arrange) => {
    arrange()
    const opened = vi.spyOn(window, 'open').mockReturnValue(null)
    await notice.goToDownloadPage()
    expect(opened.mock.calls).toEqual([['https://mirror.example/get', '_blank', 'noopener,noreferrer']])
  })
})
