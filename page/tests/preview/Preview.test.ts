import './pageEnvironment'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import Preview from '../../src/components/Preview.vue'
import { useTheme } from '../../src/composables/useTheme'
import { fixture } from './harness'
import { charts, resetLibraryMocks } from './libraryMocks'

const shell = vi.hoisted(() => ({
  invoke: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
  openUrl: vi.fn(async (_url: string) => {}),
}))
vi.mock('../../src/shell', async (importOriginal) => ({ ...(await importOriginal<object>()), ...shell }))
vi.mock('mermaid', async () => ({ default: (await import('./libraryMocks')).mermaid }))
vi.mock('echarts', async () => (await import('./libraryMocks')).echarts)

type PreviewExposed = {
  getPreviewElement: () => HTMLElement | null
  toggleAsciiMermaid: () => void
  asciiMermaidEnabled: boolean
}

let wrapper: VueWrapper
let received: string[][] = []
const reports = () => received
const shown = () => wrapper.find('.preview-container').element as HTMLElement
const exposed = () => wrapper.vm as unknown as PreviewExposed

async function mountPreview(markdown: string, fileName = 'notes.md') {
  received = []
  const onHeadingsUpdated = (headings: Array<{ title: string }>) => received.push(headings.map((h) => h.title))
  wrapper = mount(Preview, { props: { markdown, fileName, onHeadingsUpdated }, attachTo: document.body })
  await vi.waitFor(() => expect(reports().length).toBeGreaterThan(0))
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  resetLibraryMocks()
  vi.clearAllMocks()
  useTheme().currentTheme.value = 'light'
})

afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
  document.body.replaceChildren()
})

describe('scheduling', () => {
  it('renders the first pass as soon as the parser is ready', async () => {
    // no debounced pass can stand in for it
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    await mountPreview('# First')
    expect(reports()).toEqual([['First']])
    expect(shown().querySelector('h1')!.textContent).toBe('First')
  })

  it('renders 300 ms after the last change of the text or of the theme, once', async () => {
    await mountPreview('# One')
    vi.useFakeTimers()
    await wrapper.setProps({ markdown: '# Two' })
    vi.advanceTimersByTime(200)
    useTheme().currentTheme.value = 'dark'
    await flushPromises()
    vi.advanceTimersByTime(299)
    await flushPromises()
    expect(reports()).toEqual([['One']])
    vi.advanceTimersByTime(1)
    await flushPromises()
    expect(reports()).toEqual([['One'], ['Two']])
    expect(shown().classList.contains('preview-dark')).toBe(true)
  })

  it('shows an HTML document in the frame at once and reports no headings', async () => {
    await mountPreview('# Notes')
    await wrapper.setProps({ markdown: '<!DOCTYPE html><h1>Page</h1>' })
    await flushPromises()
    expect(wrapper.find('iframe.preview-iframe').attributes('srcdoc')).toBe('<!DOCTYPE html><h1>Page</h1>')
    expect(wrapper.find('.ascii-toggle').exists()).toBe(false)
    expect(reports().at(-1)).toEqual([])
  })

  it('renders at once when a new title turns an HTML file into a Markdown document', async () => {
    await mountPreview('# Same text', 'page.html')
    expect(wrapper.find('iframe').exists()).toBe(true)
    vi.useFakeTimers()
    await wrapper.setProps({ fileName: 'page.md' })
    await flushPromises()
    expect(shown().querySelector('h1')!.textContent).toBe('Same text')
    expect(reports().at(-1)).toEqual(['Same text'])
  })

  it('stops rendering and removes its page function and charts when removed', async () => {
    await mountPreview('```chart\n{}\n```\n')
    await vi.waitFor(() => expect(charts).toHaveLength(1))
    expect(typeof window.copyCode).toBe('function')
    vi.useFakeTimers()
    await wrapper.setProps({ markdown: '# Later' })
    const passes = reports().length
    wrapper.unmount()
    vi.advanceTimersByTime(1000)
    await flushPromises()
    expect(reports()).toHaveLength(passes)
    expect(window.copyCode).toBeUndefined()
    expect(charts[0].dispose).toHaveBeenCalled()
  })
})

describe('the box-art switch', () => {
  it('renders at once without conversion and stays on screen', async () => {
    await mountPreview(fixture('box-art/layered.md'))
    const toggle = () => wrapper.find('.ascii-toggle')
    expect(shown().querySelector('.mermaid')).not.toBeNull()
    expect([toggle().attributes('title'), toggle().text()]).toEqual(['点击关闭 ASCII→Mermaid 转换', '🔄'])
    await toggle().trigger('click')
    await flushPromises()
    expect(exposed().asciiMermaidEnabled).toBe(false)
    expect(shown().querySelector('.mermaid')).toBeNull()
    expect(shown().querySelector('pre code')!.textContent).toContain('界面层')
    expect(toggle().classes()).toContain('off')
    expect([toggle().attributes('title'), toggle().text()]).toEqual(['点击开启 ASCII→Mermaid 转换', '📊'])
  })
})

describe('the rendered element', () => {
  it('is the rendered document without the switch, or the framed page\'s body', async () => {
    await mountPreview('# Doc')
    const element = exposed().getPreviewElement()!
    expect(element.querySelector('h1')).not.toBeNull()
    expect(element.querySelector('.ascii-toggle')).toBeNull()
    await wrapper.setProps({ fileName: 'doc.html' })
    await flushPromises()
    const frame = wrapper.find('iframe').element as HTMLIFrameElement
    expect(exposed().getPreviewElement()).toBe(frame.contentDocument?.body ?? null)
  })

  it('keeps a task\'s box as the document has it when it or its label is clicked', async () => {
    await mountPreview('- [x] done\n- [ ] open\n')
    const labels = shown().querySelectorAll('li > label')
    labels[0].querySelector('input')!.click()
    ;(labels[1] as HTMLElement).click()
    expect([...shown().querySelectorAll('input')].map((box) => box.checked)).toEqual([true, false])
  })

  it('sends a clicked web link to the link opener and keeps the page', async () => {
    await mountPreview('[site](https://example.com/x) [local](other.md)')
    const [site, local] = shown().querySelectorAll('a')
    site.click()
    local.click()
    expect(shell.openUrl.mock.calls).toEqual([['https://example.com/x']])
  })
})
