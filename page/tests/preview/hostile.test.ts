import './pageEnvironment'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { readdirSync } from 'node:fs'
import { join } from 'node:path'
import Preview from '../../src/components/Preview.vue'
import { fixture, renderText } from './harness'
import { isGroup } from '../../src/utils/preview/blockGroups'
import { charts, resetLibraryMocks } from './libraryMocks'

const shell = vi.hoisted(() => ({
  invoke: vi.fn(async (_command: string, _args?: unknown) => null),
  listen: vi.fn(async () => () => {}),
  openUrl: vi.fn(async (_url: string) => {}),
  message: vi.fn(async () => {}),
  save: vi.fn(async () => null),
  writeFile: vi.fn(async () => {}),
}))
vi.mock('../../src/shell', async (importOriginal) => ({ ...(await importOriginal<object>()), ...shell }))
vi.mock('mermaid', async () => ({ default: (await import('./libraryMocks')).mermaid }))
vi.mock('echarts', async () => (await import('./libraryMocks')).echarts)

declare global {
  interface Window {
    __tolvaneCanary?: unknown
  }
}

const hostileDir = join(__dirname, '../fixtures/hostile')
const documents = readdirSync(hostileDir).filter((name) => name.endsWith('.md'))

const FORBIDDEN_ELEMENTS = 'script, iframe, frame, object, embed, base, meta, link, form, style, template, textarea'
const URL_ATTRIBUTES = ['href', 'src', 'xlink:href', 'action', 'formaction', 'data', 'srcdoc', 'background']
const OPENED = /^(https?:|mailto:|tel:)/

function isTheCopyButton(element: Element, name: string, value: string): boolean {
  return (
    name === 'onclick' &&
    value === 'copyCode(this)' &&
    element.matches('.code-block-wrapper > .code-header > button.code-copy-btn') &&
    element.getAttribute('class') === 'code-copy-btn'
  )
}

/** What a shown document must never hold, whatever it was written to do. */
function dangers(root: HTMLElement): string[] {
  const found: string[] = []
  root.querySelectorAll(FORBIDDEN_ELEMENTS).forEach((element) => found.push(`element ${element.tagName}`))
  for (const element of [root, ...root.querySelectorAll('*')]) {
    for (const { name, value } of [...element.attributes]) {
      const compact = value.replace(/[\s\u0000-\u001f]/g, '').toLowerCase()
      if (name.startsWith('on') && !isTheCopyButton(element, name, value)) found.push(`${element.tagName} ${name}`)
      if (URL_ATTRIBUTES.includes(name) && /^(javascript|vbscript|data:(?!image\/(png|jpe?g|gif|webp)))/.test(compact)) {
        found.push(`${element.tagName} ${name}=${value}`)
      }
      if (name === 'style' && /url\(|expression\(/.test(compact)) found.push(`${element.tagName} style=${value}`)
    }
  }
  return found
}

beforeEach(() => {
  resetLibraryMocks()
  vi.clearAllMocks()
  delete window.__tolvaneCanary
  document.body.replaceChildren()
})

afterEach(() => {
  expect(window.__tolvaneCanary).toBeUndefined()
})

describe.each(documents)('the hostile document %s', (name) => {
  it('renders without a script, a handler, a script address or a loaded style', async () => {
    const { root } = await renderText(fixture(`hostile/${name}`))
    expect(dangers(root)).toEqual([])
  })

  it('reaches nothing but the link opener for web addresses when every link and button is clicked', async () => {
    const location = window.location.href
    const wrapper = mount(Preview, { props: { markdown: fixture(`hostile/${name}`), fileName: name }, attachTo: document.body })
    await vi.waitFor(() => expect(wrapper.emitted('headings-updated')).toBeTruthy())
    await flushPromises()
    const root = wrapper.find('.preview-container').element as HTMLElement
    const unhandled: string[] = []
    root.addEventListener('click', (event) => {
      const link = (event.target as Element).closest('a')
      if (link && !event.defaultPrevented) unhandled.push(link.outerHTML)
    })
    root.querySelectorAll<HTMLElement>('a, button:not(.export-excel-btn), input, summary').forEach((element) => element.click())
    await flushPromises()
    expect(unhandled).toEqual([])
    expect(shell.openUrl.mock.calls.map(([url]) => url).filter((url) => !OPENED.test(url))).toEqual([])
    // the theme state mirrors the theme once per page when its first user mounts
    expect(shell.invoke.mock.calls.map(([command]) => command).filter((command) => command !== 'save_theme')).toEqual([])
    expect(window.location.href).toBe(location)
    wrapper.unmount()
  })
})

describe('hostile chart options', () => {
  const options = () => charts.map((chart) => chart.option as Record<string, unknown>)

  function keysAnywhere(value: unknown, path = ''): string[] {
    if (typeof value !== 'object' || value === null) return []
    return Object.entries(value).flatMap(([key, child]) => [`${path}${key}`, ...keysAnywhere(child, `${path}${key}.`)])
  }

  it('reach the chart library with tooltips as plain text and without markup, styles or script links', async () => {
    await renderText(fixture('hostile/chart-options.md'))
    const keys = options().flatMap((option) => keysAnywhere(option))
    expect(keys.filter((key) => /(^|\.)(formatter|extraCssText|link|sublink|lang|appendTo|__proto__|constructor)$/.test(key))).toEqual([])
    expect(keys.filter((key) => /dataView\.title$/.test(key))).toEqual([])
    const [first] = options()
    expect(first.tooltip).toMatchObject({ renderMode: 'richText' })
    expect(first.legend).toMatchObject({ tooltip: { renderMode: 'richText' } })
    expect(first.title).toEqual({ text: 'Script link', subtext: 'sub' })
    expect(({} as Record<string, unknown>).polluted).toBeUndefined()
  })

  it('keep a web title link, which opens through the link opener', async () => {
    const { links } = await renderText(fixture('hostile/chart-options.md'))
    const last = charts.at(-1)!
    expect(last.option).toMatchObject({ title: { text: 'Web link', triggerEvent: true } })
    last.handlers.get('click')!({ componentType: 'title', componentIndex: 0, event: { target: { style: { text: 'Web link' } } } })
    expect(links).toEqual(['https://example.com/report'])
  })
})

describe('a hostile HTML file', () => {
  it('is shown in a frame that may not run scripts', async () => {
    const text = fixture('hostile/page-with-scripts.html')
    const wrapper = mount(Preview, { props: { markdown: text, fileName: 'page-with-scripts.html' }, attachTo: document.body })
    await flushPromises()
    const frame = wrapper.find('iframe')
    expect(frame.classes()).toContain('preview-iframe')
    const sandbox = frame.attributes('sandbox')!.split(/\s+/)
    expect(sandbox.sort()).toEqual(['allow-popups', 'allow-same-origin'])
    expect(frame.attributes('srcdoc')).toBe(text)
    expect(wrapper.emitted('headings-updated')!.at(-1)![0]).toEqual([])
    wrapper.unmount()
  })
})

describe('styles that would load something', () => {
  it.each([
    ['image-set', "background-image:image-set('x/a.png')"],
    ['-webkit-image-set', "background:-webkit-image-set('x/a.png')"],
    ['cross-fade', "background-image:cross-fade('x/a.png','x/b.png',50%)"],
    ['url', "background:url('x/a.png')"],
  ])('%s in a style attribute is dropped', async (_name, style) => {
    const { root } = await renderText(`text {style="${style}"}`)
    expect(root.querySelector('p')?.textContent).toBe('text')
    // The preview's own boxes carry a style; nothing of the document does.
    expect([...root.querySelectorAll('[style]')].filter((element) => !(isGroup(element) && element.parentElement?.parentNode === root))).toEqual([])
  })

  it('a style that loads nothing stays', async () => {
    const { root } = await renderText('text {style="color: red"}')
    expect(root.querySelector('p')?.getAttribute('style')).toBe('color: red')
  })
})
