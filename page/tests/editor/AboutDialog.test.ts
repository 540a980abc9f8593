import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import AboutDialog from '../../src/components/AboutDialog.vue'
import { i18n, setLocale } from '../../src/i18n'
import { getVersion } from '../../src/shell'

vi.mock('../../src/shell', () => ({ getVersion: vi.fn() }))

let wrapper: VueWrapper

async function mountDialog() {
  wrapper = mount(AboutDialog, { global: { plugins: [i18n] }, attachTo: document.body })
  await flushPromises()
}

const box = () => document.body.querySelector('.about-box') as HTMLElement
const text = (selector: string) => document.body.querySelector(selector)?.textContent?.trim()

beforeEach(() => {
  setLocale('zh-CN')
  vi.mocked(getVersion).mockResolvedValue('0.9.0')
})

afterEach(() => {
  wrapper.unmount()
  localStorage.clear()
})

describe('AboutDialog', () => {
  it.each([
    ['the running version', () => Promise.resolve('1.2.3'), '版本 1.2.3'],
    ['0.9.0 when the host cannot tell', () => Promise.reject(new Error('no host')), '版本 0.9.0'],
  ])('shows %s', async (_name, answer, shown) => {
    vi.mocked(getVersion).mockImplementation(answer)
    await mountDialog()
    expect(text('.about-version')).toBe(shown)
  })

  it('sits in the page body above everything with name, picture and the maker lines', async () => {
    await mountDialog()
    expect(box().closest('.about-overlay')!.parentElement).toBe(document.body)
    expect(text('.about-name')).toBe('托尔万 Scrivla')
    const picture = box().querySelector('img')!
    expect([picture.getAttribute('src'), picture.getAttribute('alt')]).toEqual(['/tolvane_icon_2.png', '托尔万 Scrivla'])
    const links = Array.from(box().querySelectorAll('a'))
    expect(links).toHaveLength(2)
    const site = `https://${i18n.global.t('about.website')}`
    for (const link of links) {
      expect([link.getAttribute('href'), link.getAttribute('target')]).toEqual([site, '_blank'])
      expect(link.getAttribute('rel')).toContain('noopener')
    }
    expect(text('.about-rights')).toBe('保留所有权利。')
  })

  it('has no second link line in English', async () => {
    setLocale('en')
    await mountDialog()
    expect(box().querySelectorAll('a')).toHaveLength(1)
    expect(text('.about-close')).toBe('Close')
  })

  it.each([
    ['the layer outside the box', () => box().parentElement!, 1],
    ['the close button', () => box().querySelector('.about-close')!, 1],
    ['inside the box', () => box().querySelector('.about-name')!, 0],
  ])('a click on %s emits close that many times', async (_name, target, times) => {
    await mountDialog()
    ;(target() as HTMLElement).click()
    expect(wrapper.emitted('close') ?? []).toHaveLength(times)
  })
})
