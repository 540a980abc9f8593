import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import TabBar from '../../src/components/TabBar.vue'
import SidebarTabs from '../../src/components/SidebarTabs.vue'
import StatusBar from '../../src/components/StatusBar.vue'
import { i18n, setLocale } from '../../src/i18n'
import type { Tab } from '../../src/types'

const tab = (id: string, title: string, isDirty = false): Tab => ({ id, title, content: '', filePath: null, isDirty })

describe('TabBar', () => {
  it('marks unsaved tabs, names the tab in the close tooltip, and closes without selecting', async () => {
    const wrapper = mount(TabBar, { props: { tabs: [tab('a', 'a.md'), tab('b', 'b.md', true)], activeTabId: 'a' } })
    const cells = wrapper.findAll('.tab')
    expect(cells.map((cell) => cell.find('.dirty-mark').exists())).toEqual([false, true])
    expect(cells[1].find('.tab-close').attributes('title')).toBe('关闭 b.md')
    expect(cells[0].classes()).toContain('active')
    await cells[1].find('.tab-close').trigger('click')
    expect(wrapper.emitted('close')).toEqual([['b']])
    expect(wrapper.emitted('select')).toBeUndefined()
    await cells[1].trigger('click')
    expect(wrapper.emitted('select')).toEqual([['b']])
  })

  it('shows the empty row text without tabs', () => {
    const wrapper = mount(TabBar, { props: { tabs: [], activeTabId: null } })
    expect(wrapper.text()).toBe('没有打开的文档')
  })
})

describe('SidebarTabs', () => {
  it('starts on the outline and reports every click, the shown view included', async () => {
    setLocale('zh-CN')
    const wrapper = mount(SidebarTabs, { global: { plugins: [i18n], stubs: { Icon: true } } })
    const [files, outline] = wrapper.findAll('.sidebar-tab')
    expect(outline.classes()).toContain('active')
    expect(files.text()).toBe('文件')
    await outline.trigger('click')
    await files.trigger('click')
    expect(wrapper.emitted('tab-change')).toEqual([['outline'], ['files']])
  })
})

describe('StatusBar', () => {
  const stats = { characters: 15, charactersNoSpaces: 13, words: 2, chineseChars: 2, paragraphs: 1, lines: 1, readingTime: 1 }

  it.each([
    ['zh-CN', false, '✅ 自动保存：3秒前', '字符: 15', '阅读: 1分钟'],
    ['en', false, '✅ Auto Saved: 3秒前', 'Characters: 15', 'Read: 1min'],
    ['en', true, '*Unsaved', 'Words: 2', 'Chinese: 2'],
  ] as const)('%s, unsaved %s', (locale, isDirty, state, first, second) => {
    setLocale(locale)
    const wrapper = mount(StatusBar, {
      props: { title: 'a.md', isDirty, stats, savedAge: () => '3秒前' },
      global: { plugins: [i18n] },
    })
    const items = wrapper.findAll('.status-item').map((item) => item.text())
    expect(items[0]).toBe('a.md')
    expect(items[1]).toBe(state)
    expect(items).toContain(first)
    expect(items).toContain(second)
    expect(items.slice(-3, -2)).toEqual(['UTF-8'])
    setLocale('zh-CN')
  })
})
