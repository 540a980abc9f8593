import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { answerHost, documentOf, type FakeShell } from './harness'
import { i18n, setLocale } from '../../src/i18n'

vi.mock('../../src/shell', async () => (await import('./harness')).fakeShell())

let host: FakeShell
let wrapper: VueWrapper
const fetchMock = vi.fn()

beforeEach(async () => {
  vi.useFakeTimers()
  vi.resetModules()
  host = (await import('../../src/shell')) as unknown as FakeShell
  answerHost(host, { machineId: 'tester box' })
  fetchMock.mockReset()
  vi.stubGlobal('fetch', fetchMock)
  setLocale('zh-CN')
})

afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  localStorage.clear()
})

/** Mounts the dialog and lets its first check run against the given update document. */
async function offer(document: unknown) {
  fetchMock.mockImplementation(async () => documentOf(document))
  const { default: UpdateDialog } = await import('../../src/components/UpdateDialog.vue')
  wrapper = mount(UpdateDialog, { global: { plugins: [i18n] } })
  expect(wrapper.find('.update-overlay').exists()).toBe(false)
  await vi.advanceTimersByTimeAsync(5000)
}

const shown = () => wrapper.find('.update-card').exists()
const text = (selector: string) => wrapper.find(selector).text()

describe('UpdateDialog', () => {
  it('shows the published version and the notes as typed, markup and line breaks included', async () => {
    const notes = 'Line one\n<b>bold?</b> <img src=x onerror="window.__hit=1">\n\n  indented & "quoted"'
    await offer({ version: '1.2.0', notes })
    expect(shown()).toBe(true)
    expect(text('.update-title')).toBe('发现新版本')
    expect(text('.update-version')).toBe('v1.2.0')
    expect(text('.update-notes-label')).toBe('更新内容')
    const body = wrapper.find('.update-notes-text').element
    expect(body.textContent).toBe(notes)
    expect(body.children).toHaveLength(0)
    expect(wrapper.find('.update-card img, .update-card b').exists()).toBe(false)
    expect(text('.update-hint')).toBe('请前往官网下载最新版本')
    expect(wrapper.findAll('.update-buttons button').map((b) => b.text())).toEqual(['稍后提醒', '前往下载'])
  })

  it('speaks English', async () => {
    setLocale('en')
    await offer({ version: 'v2.0.0', notes: 'x' })
    expect([text('.update-title'), text('.update-notes-label'), text('.update-hint')]).toEqual([
      'Update Available',
      'Release Notes',
      'Please visit the website to download the latest version',
    ])
    expect(wrapper.findAll('.update-buttons button').map((b) => b.text())).toEqual(['Later', 'Go to Download'])
  })

  it.each([
    ['1.2.0', 'v1.2.0'],
    ['v1.2.0', 'v1.2.0'],
    ['1.2.0 v', 'v1.2.0 v'],
    ['2.0.0-beta <b>', 'v2.0.0-beta <b>'],
  ])('shows the published %j as %j', async (version, pill) => {
    await offer({ version })
    expect(text('.update-version')).toBe(pill)
  })

  it.each([
    ['absent', {}],
    ['empty', { notes: '' }],
    ['not a text', { notes: ['<b>x</b>'] }],
  ])('has no notes block when the notes are %s', async (_name, extra) => {
    await offer({ version: '1.0.0', ...extra })
    expect(shown()).toBe(true)
    expect(wrapper.find('.update-notes').exists()).toBe(false)
  })

  it('cuts a version text of absurd length for display', async () => {
    await offer({ version: `1.0.0-${'😀'.repeat(5000)}` })
    const pill = text('.update-version')
    expect(Array.from(pill)).toHaveLength(1 + 64 + 1)
    expect(pill.startsWith('v1.0.0-😀')).toBe(true)
    expect(pill.endsWith('😀…')).toBe(true)
  })

  it('shows a version of 64 characters whole', async () => {
    const version = `1.0.0-${'a'.repeat(58)}`
    await offer({ version })
    expect(text('.update-version')).toBe(`v${version}`)
  })

  it.each([
    ['the later button', '.update-later'],
    ['the close button', '.update-close'],
    ['a click beside the card', '.update-overlay'],
  ])('hides on %s', async (_name, selector) => {
    await offer({ version: '1.0.0' })
    await wrapper.find(selector).trigger('click')
    expect(shown()).toBe(false)
  })

  it('stays on a click inside the card', async () => {
    await offer({ version: '1.0.0', notes: 'n' })
    await wrapper.find('.update-notes-text').trigger('click')
    await wrapper.find('.update-card').trigger('click')
    expect(shown()).toBe(true)
  })

  it('the download button opens the download page with the identifier and stays open', async () => {
    await offer({ version: '1.0.0' })
    await wrapper.find('.update-download').trigger('click')
    await vi.advanceTimersByTimeAsync(0)
    expect(host.openUrl.mock.calls).toEqual([['https://download.tolvane.com/tolvanemd?mid=tester%20box']])
    expect(shown()).toBe(true)
  })

  it('shows nothing when the check fails', async () => {
    fetchMock.mockImplementation(async () => new Response('<html>', { status: 200 }))
    const { default: UpdateDialog } = await import('../../src/components/UpdateDialog.vue')
    wrapper = mount(UpdateDialog, { global: { plugins: [i18n] } })
    await vi.advanceTimersByTimeAsync(5000)
    expect(fetchMock).toHaveBeenCalledTimes(1)
    expect(wrapper.find('.update-overlay').exists()).toBe(false)
  })
})
