import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import Toolbar from '../../src/components/Toolbar.vue'
import { fileNameOf } from '../../src/composables/useTabs'
import { getLocale, i18n, setLocale } from '../../src/i18n'

let wrapper: VueWrapper

function mountToolbar(props: Record<string, unknown> = {}) {
  wrapper = mount(Toolbar, {
    props: { isDark: true, recentFiles: [], showLineNumbers: true, lineWrapping: true, ...props },
    global: { plugins: [i18n] },
    attachTo: document.body,
  })
  return wrapper
}

const menuButton = (menu: string) => wrapper.get(`[data-menu="${menu}"] > button`)
const openMenus = () => wrapper.findAll('.dropdown').map((d) => d.element.parentElement!.dataset.menu)
const items = (menu: string) => wrapper.findAll(`[data-menu="${menu}"] .dropdown-item`)
const button = (title: string) => wrapper.findAll('button').find((b) => b.attributes('title') === title)!
/** The window's next frame and the changes it brings: a menu whose item was chosen closes with it. */
const frameDrawn = async () => {
  await new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))
  await wrapper.vm.$nextTick()
}

beforeEach(() => {
  setLocale('zh-CN')
})

afterEach(() => {
  wrapper.unmount()
  localStorage.clear()
})

describe('menus', () => {
  it('keeps at most one open, and a second click on its button closes it', async () => {
    mountToolbar()
    await menuButton('mermaid').trigger('click')
    expect(openMenus()).toEqual(['mermaid'])
    await menuButton('echarts').trigger('click')
    expect(openMenus()).toEqual(['echarts'])
    await menuButton('echarts').trigger('click')
    expect(openMenus()).toEqual([])
  })

  const outside: [string, () => Element][] = [
    ['the page', () => document.body],
    ['a toolbar button', () => button('粗体 (Ctrl+B)').element],
    ['the language button', () => wrapper.get('.btn-language').element],
  ]
  it.each(outside)('closes on a click on %s', async (_name, target) => {
    mountToolbar()
    await menuButton('math').trigger('click')
    ;(target() as HTMLElement).click()
    await wrapper.vm.$nextTick()
    expect(openMenus()).toEqual([])
  })

  const inside: [string, string, string][] = [
    ['a section title', 'mermaid', '.section-title'],
    ['a section divider', 'mermaid', '.section-divider'],
    ['the empty recent-files row', 'recent', '.dropdown-empty'],
  ]
  it.each(inside)('stays open on a click on %s', async (_name, menu, selector) => {
    mountToolbar()
    await menuButton(menu).trigger('click')
    ;(wrapper.get(`[data-menu="${menu}"] ${selector}`).element as HTMLElement).click()
    await wrapper.vm.$nextTick()
    expect(openMenus()).toEqual([menu])
  })

  it('emits the chosen item and closes', async () => {
    mountToolbar()
    await menuButton('mermaid').trigger('click')
    await wrapper.get('[data-menu="mermaid"] [data-type="sequence"]').trigger('click')
    expect(wrapper.emitted('insert-mermaid-type')).toEqual([['sequence']])
    await frameDrawn()
    expect(openMenus()).toEqual([])
  })

  it('keeps a menu whose item was chosen until the next frame, and takes no second choice from it meanwhile', async () => {
    mountToolbar()
    await menuButton('mermaid').trigger('click')
    const item = wrapper.get('[data-menu="mermaid"] [data-type="sequence"]')
    await item.trigger('click')
    await item.trigger('click')
    expect(openMenus()).toEqual(['mermaid'])
    expect(wrapper.emitted('insert-mermaid-type')).toEqual([['sequence']])
    await frameDrawn()
    expect(openMenus()).toEqual([])
    await menuButton('mermaid').trigger('click')
    await wrapper.get('[data-menu="mermaid"] [data-type="state"]').trigger('click')
    expect(wrapper.emitted('insert-mermaid-type')).toEqual([['sequence'], ['state']])
  })

  it('leaves open a menu opened before the frame that closes the chosen one', async () => {
    mountToolbar()
    await menuButton('mermaid').trigger('click')
    await wrapper.get('[data-menu="mermaid"] [data-type="sequence"]').trigger('click')
    await menuButton('echarts').trigger('click')
    await frameDrawn()
    expect(openMenus()).toEqual(['echarts'])
  })

  it.each([
    ['the chosen item holds it', null, 'menu'],
    ['the action has moved it elsewhere', 'elsewhere', 'elsewhere'],
  ])('gives the focus back to the menu button only while %s', async (_name, movedTo, expected) => {
    const elsewhere = document.body.appendChild(document.createElement('input'))
    mountToolbar({ onInsertMermaidType: () => movedTo && elsewhere.focus() })
    await menuButton('mermaid').trigger('click')
    const item = wrapper.get('[data-menu="mermaid"] [data-type="sequence"]').element as HTMLElement
    item.focus()
    item.click()
    await wrapper.vm.$nextTick()
    expect(document.activeElement).toBe(expected === 'menu' ? menuButton('mermaid').element : elsewhere)
    elsewhere.remove()
  })

  const templateMenus: [string, string, string[][]][] = [
    ['mermaid', 'insert-mermaid-type', [
      ['流程与结构', 'flowchart', 'sequence', 'state', 'class'],
      ['数据与统计', 'er', 'pie', 'sankey', 'quadrant', 'xychart'],
      ['项目与管理', 'gantt', 'git', 'journey', 'kanban', 'timeline'],
      ['思维与架构', 'mindmap', 'requirement', 'block', 'architecture'],
      ['更多', 'packet', 'c4', 'radar', 'treemap'],
    ]],
    ['echarts', 'insert-chart-type', [
      ['基础图表', 'bar', 'line', 'pie', 'scatter'],
      ['进阶图表', 'area', 'stackedBar', 'multiLine', 'radar'],
      ['数据展示', 'gauge', 'funnel', 'heatmap', 'treemapChart', 'sunburst'],
    ]],
    ['math', 'insert-math-type', [
      ['基础运算', 'fraction', 'sqrt', 'nthRoot', 'subscript', 'exponent'],
      ['微积分', 'integral', 'definiteIntegral', 'derivative', 'partial', 'limit', 'sum', 'product'],
      ['线性代数', 'matrix2', 'matrix3', 'determinant'],
      ['三角与方程', 'trig', 'equation', 'cases', 'aligned'],
    ]],
  ]
  it.each(templateMenus)('%s lists its sections and passes each type on', async (menu, event, sections) => {
    mountToolbar()
    await menuButton(menu).trigger('click')
    const rows = wrapper.findAll(`[data-menu="${menu}"] .section-title, [data-menu="${menu}"] .dropdown-item`)
    const shown = rows.map((row) => (row.classes('section-title') ? row.text() : row.attributes('data-type')))
    expect(shown).toEqual(sections.flat())
    expect(wrapper.findAll(`[data-menu="${menu}"] .section-divider`)).toHaveLength(sections.length - 1)

    const types = sections.flatMap((section) => section.slice(1))
    for (const type of types) {
      if (openMenus().length === 0) await menuButton(menu).trigger('click')
      await wrapper.get(`[data-menu="${menu}"] [data-type="${type}"]`).trigger('click')
      await frameDrawn()
    }
    expect(wrapper.emitted(event)).toEqual(types.map((type) => [type]))
  })

  it('labels items from the catalogue group of their menu', async () => {
    mountToolbar()
    await menuButton('echarts').trigger('click')
    expect(wrapper.get('[data-type="treemapChart"]').text()).toBe('矩形树图')
    await menuButton('mermaid').trigger('click')
    expect(wrapper.get('[data-type="treemap"]').text()).toBe('树状图')
  })
})

describe('recent files', () => {
  it('shows the first ten by file name, with the path as tooltip', async () => {
    const paths = Array.from({ length: 12 }, (_, i) => (i % 2 ? `C:\\docs\\note${i}.md` : `/home/u/note${i}.md`))
    mountToolbar({ recentFiles: paths })
    await menuButton('recent').trigger('click')
    const rows = items('recent')
    expect(rows.map((row) => row.text())).toEqual(paths.slice(0, 10).map((_, i) => `note${i}.md`))
    expect(rows.map((row) => row.attributes('title'))).toEqual(paths.slice(0, 10))

    await rows[3].trigger('click')
    expect(wrapper.emitted('open-recent')).toEqual([[paths[3]]])
    await frameDrawn()
    expect(openMenus()).toEqual([])
  })

  it('names each file as its tab title does: a backslash belongs to a name on a path from the root', async () => {
    const paths = ['/home/u/back\\slash.md', 'C:\\docs\\win.md', 'docs/sub\\mixed.md']
    mountToolbar({ recentFiles: paths })
    await menuButton('recent').trigger('click')
    const names = items('recent').map((row) => row.text())
    expect(names).toEqual(['back\\slash.md', 'win.md', 'mixed.md'])
    expect(names).toEqual(paths.map(fileNameOf))
  })

  it('shows one inert row when the list is empty', async () => {
    mountToolbar()
    await menuButton('recent').trigger('click')
    expect(items('recent').map((row) => row.text())).toEqual(['无最近文件'])
    await items('recent')[0].trigger('click')
    expect(wrapper.emitted('open-recent')).toBeUndefined()
  })
})

describe('buttons', () => {
  const plain: [string, string, unknown[]][] = [
    ['新建 (Ctrl+N)', 'new-file', []],
    ['打开 (Ctrl+O)', 'open-file', []],
    ['保存 (Ctrl+S)', 'save-file', []],
    ['另存为 (Ctrl+Shift+S)', 'save-as', []],
    ['一级标题', 'insert-heading', [1]],
    ['二级标题', 'insert-heading', [2]],
    ['三级标题', 'insert-heading', [3]],
    ['粗体 (Ctrl+B)', 'insert-bold', []],
    ['斜体 (Ctrl+I)', 'insert-italic', []],
    ['链接 (Ctrl+K)', 'insert-link', []],
    ['图片', 'insert-image', []],
    ['代码块', 'insert-code', []],
    ['表格', 'insert-table', []],
    ['全屏模式', 'toggle-fullscreen', []],
    ['关于', 'show-about', []],
  ]
  it.each(plain)('"%s" emits %s', async (title, event, payload) => {
    mountToolbar()
    await button(title).trigger('click')
    expect(wrapper.emitted(event)).toEqual([payload])
  })

  it.each([
    ['导出 DOCX', 'export-docx'],
    ['导出 HTML', 'export-html'],
  ])('export item %s emits %s', async (label, event) => {
    mountToolbar()
    await menuButton('export').trigger('click')
    await items('export').find((row) => row.text() === label)!.trigger('click')
    expect(wrapper.emitted(event)).toEqual([[]])
  })

  it('marks the editor settings that are on and emits their toggles', async () => {
    mountToolbar({ showLineNumbers: true, lineWrapping: false })
    await menuButton('settings').trigger('click')
    const [lineNumbers, wrapping] = items('settings')
    expect(lineNumbers.find('.check svg').exists()).toBe(true)
    expect(wrapping.find('.check svg').exists()).toBe(false)
    await lineNumbers.trigger('click')
    expect(wrapper.emitted('toggle-line-numbers')).toEqual([[]])
    await frameDrawn()
    expect(openMenus()).toEqual([])
    await menuButton('settings').trigger('click')
    await items('settings')[1].trigger('click')
    expect(wrapper.emitted('toggle-line-wrapping')).toEqual([[]])
  })

  it('shows the sun while dark and the moon while light', async () => {
    mountToolbar({ isDark: true })
    const theme = () => wrapper.get('[data-action="theme"]')
    expect(theme().attributes('title')).toBe('切换到亮色')
    const sunDrawing = theme().html()
    await theme().trigger('click')
    expect(wrapper.emitted('toggle-theme')).toEqual([[]])
    await wrapper.setProps({ isDark: false })
    expect(theme().attributes('title')).toBe('切换到暗色')
    expect(theme().html()).not.toBe(sunDrawing)
  })

  it('switches the language at once and stores it', async () => {
    mountToolbar()
    const language = () => wrapper.get('.btn-language')
    expect(language().text()).toBe('EN')
    await language().trigger('click')
    expect(getLocale()).toBe('en')
    expect(localStorage.getItem('scrivla-locale')).toBe('en')
    expect(language().text()).toBe('中')
    expect(button('Bold (Ctrl+B)')).toBeDefined()
    await language().trigger('click')
    expect(getLocale()).toBe('zh-CN')
    expect(language().text()).toBe('EN')
  })

  it('stands its controls in three groups, in order', () => {
    mountToolbar()
    const titles = (css: string) => wrapper.findAll(`${css} > .btn, ${css} > .toolbar-menu > .btn`).map((b) => b.attributes('title'))
    expect(titles('.file-buttons')).toEqual([
      '新建 (Ctrl+N)', '打开 (Ctrl+O)', '保存 (Ctrl+S)', '另存为 (Ctrl+Shift+S)', '导出', '最近文件',
    ])
    expect(titles('.button-group')).toEqual([
      '一级标题', '二级标题', '三级标题', '粗体 (Ctrl+B)', '斜体 (Ctrl+I)', '链接 (Ctrl+K)', '图片', '代码块', '表格',
      'Mermaid 图表', '统计图表 (ECharts)', '数学公式',
    ])
    expect(titles('.view-buttons')).toEqual(['编辑器设置', '切换到亮色', '语言', '全屏模式', '关于'])
    expect(wrapper.findAll('.button-group > .divider')).toHaveLength(2)
    expect(wrapper.findAll('.view-buttons > .divider')).toHaveLength(2)
    expect(wrapper.findAll('.file-buttons .btn-primary').map((b) => b.attributes('title'))).toEqual(['保存 (Ctrl+S)'])
  })
})
