import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

const shell = vi.hoisted(() => ({
  invoke: vi.fn(),
  listen: vi.fn(),
  confirm: vi.fn(),
  message: vi.fn(),
  open: vi.fn(),
  save: vi.fn(),
  readTextFileChecked: vi.fn(),
  writeTextFile: vi.fn(),
  writeFile: vi.fn(),
  setFullscreen: vi.fn(),
  hostHandlers: new Map<string, (payload: unknown) => void>(),
}))
vi.mock('../../src/shell', () => shell)

import App from '../../src/App.vue'
import Toolbar from '../../src/components/Toolbar.vue'
import Editor from '../../src/components/Editor.vue'
import FileExplorer from '../../src/components/FileExplorer.vue'
import Preview from '../../src/components/Preview.vue'
import TableOfContents from '../../src/components/TableOfContents.vue'
import StatusBar from '../../src/components/StatusBar.vue'
import { LARGE_TEXT, countText } from '../../src/composables/useWordCount'
import { i18n, setLocale } from '../../src/i18n'

let wrapper: VueWrapper

async function start() {
  wrapper = mount(App, {
    attachTo: document.body,
    global: {
      plugins: [i18n],
      stubs: { Toolbar: true, Editor: true, Preview: true, TableOfContents: true, UpdateDialog: true, AboutDialog: true, Icon: true },
    },
  })
  await flushPromises()
  return wrapper
}

const toolbar = () => wrapper.findComponent(Toolbar)
const editor = () => wrapper.findComponent(Editor)
const tabTitles = () => wrapper.findAll('.tab-title').map((tab) => tab.text())
const activeTitle = () => wrapper.find('.tab.active .tab-title').text()

async function type(text: string) {
  editor().vm.$emit('update:modelValue', text)
  await flushPromises()
}

async function toolbarEvent(name: string, ...payload: unknown[]) {
  toolbar().vm.$emit(name, ...payload)
  await flushPromises()
}

/** Starts the workbench with /d/a.md opened through the dialog and edited from "one" to "two". */
async function openEdited() {
  shell.open.mockResolvedValue('/d/a.md')
  shell.readTextFileChecked.mockResolvedValue({ text: 'one', valid: true })
  await start()
  await toolbarEvent('open-file')
  await type('two')
}

function pendingWrite() {
  let finish!: () => void
  const promise = new Promise<void>((resolve) => (finish = resolve))
  return { promise, finish }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] })
  for (const fn of Object.values(shell)) if (typeof fn === 'function') fn.mockReset()
  shell.hostHandlers.clear()
  shell.listen.mockImplementation(async (event: string, handler: (payload: unknown) => void) => {
    shell.hostHandlers.set(event, handler)
    return () => shell.hostHandlers.delete(event)
  })
  shell.invoke.mockResolvedValue(null)
  shell.writeTextFile.mockResolvedValue(undefined)
  shell.message.mockResolvedValue(undefined)
  localStorage.clear()
  setLocale('zh-CN')
})

afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
})

describe('start', () => {
  it('opens one clean untitled tab with the welcome document and the outline', async () => {
    await start()
    expect(tabTitles()).toEqual(['无标题.md'])
    expect(wrapper.find('.tab.dirty').exists()).toBe(false)
    expect(editor().props('modelValue')).toMatch(/^# 欢迎使用 托尔万Scrivla\n\n## 功能特色\n/)
    expect(wrapper.find('table-of-contents-stub').exists()).toBe(true)
    expect(wrapper.find('.status-title').text()).toBe('无标题.md')
    expect(wrapper.find('.status-saved').text()).toBe('✅ 自动保存：未保存')
  })

  it('hands the preview the active text and title, and the outline the tree of its headings', async () => {
    await start()
    const preview = wrapper.findComponent(Preview)
    expect(preview.props('markdown')).toBe(editor().props('modelValue'))
    expect(preview.props('fileName')).toBe('无标题.md')
    preview.vm.$emit('headings-updated', [
      { id: 'heading-0', level: 1, title: 'A' },
      { id: 'heading-1', level: 2, title: 'B' },
    ])
    await flushPromises()
    expect(wrapper.findComponent(TableOfContents).props('items')).toEqual([
      { id: 'heading-0', level: 1, title: 'A', children: [{ id: 'heading-1', level: 2, title: 'B' }] },
    ])
  })

  it('writes the welcome document in English when English is chosen', async () => {
    setLocale('en')
    await start()
    expect(editor().props('modelValue')).toMatch(/^# Welcome to Tolvane Scrivla\n/)
    setLocale('zh-CN')
    await flushPromises()
    expect(editor().props('modelValue')).toMatch(/^# Welcome to Tolvane Scrivla\n/)
  })
})

describe('saving', () => {
  it('saves a new document through Save As with "untitled.md", then writes to its path directly', async () => {
    await start()
    await type('# plan')
    shell.save.mockResolvedValue('/home/u/plan.md')
    await toolbarEvent('save-file')
    expect(shell.save.mock.calls[0][0].defaultPath).toBe('untitled.md')
    expect(shell.writeTextFile).toHaveBeenCalledWith('/home/u/plan.md', '# plan')
    expect(tabTitles()).toEqual(['plan.md'])
    expect(wrapper.find('.tab.dirty').exists()).toBe(false)

    await type('# plan 2')
    await toolbarEvent('save-file')
    expect(shell.save).toHaveBeenCalledTimes(1)
    expect(shell.writeTextFile).toHaveBeenLastCalledWith('/home/u/plan.md', '# plan 2')
    expect(JSON.parse(localStorage.getItem('scrivla-recent-files') ?? '[]')).toEqual([])
  })

  it('cancelling the save dialog changes nothing and shows nothing', async () => {
    await start()
    await type('draft')
    shell.save.mockResolvedValue(null)
    await toolbarEvent('save-as')
    expect(tabTitles()).toEqual(['无标题.md'])
    expect(wrapper.find('.tab.dirty').exists()).toBe(true)
    expect(shell.writeTextFile).not.toHaveBeenCalled()
    expect(shell.message).not.toHaveBeenCalled()
  })

  it('keeps the tab unsaved when it is edited while its text is written', async () => {
    await openEdited()
    const write = pendingWrite()
    shell.writeTextFile.mockReturnValueOnce(write.promise)
    await toolbarEvent('save-file')
    await type('three')
    write.finish()
    await flushPromises()
    expect(wrapper.find('.tab.active.dirty').exists()).toBe(true)
    expect(wrapper.find('.status-unsaved').text()).toBe('*未保存')
    await toolbarEvent('save-file')
    expect(shell.writeTextFile).toHaveBeenLastCalledWith('/d/a.md', 'three')
    expect(wrapper.find('.tab.active.dirty').exists()).toBe(false)
  })

  it('never overlaps two saves of one tab', async () => {
    await openEdited()
    const write = pendingWrite()
    shell.writeTextFile.mockReturnValueOnce(write.promise)
    await toolbarEvent('save-file')
    await type('three')
    await toolbarEvent('save-file')
    expect(shell.writeTextFile).toHaveBeenCalledTimes(1)
    write.finish()
    await flushPromises()
    expect(shell.writeTextFile.mock.calls.map(([, text]) => text)).toEqual(['two', 'three'])
    expect(wrapper.find('.tab.active.dirty').exists()).toBe(false)
  })

  it.each([
    ['save-file', '保存文件失败: Permission denied (os error 13)'],
    ['save-as', '另存为失败: Permission denied (os error 13)'],
  ])('%s: a failed write shows one message and keeps the tab unsaved', async (event, text) => {
    shell.save.mockResolvedValue('/d/b.md')
    await openEdited()
    shell.writeTextFile.mockRejectedValue('Permission denied (os error 13)')
    await toolbarEvent(event)
    expect(shell.message.mock.calls).toEqual([[text]])
    expect(activeTitle()).toBe('a.md')
    expect(wrapper.find('.tab.active.dirty').exists()).toBe(true)
  })

  it('asks before Save writes a file that did not decode, and auto-saves it only after that', async () => {
    shell.open.mockResolvedValue('/d/gbk.txt')
    shell.readTextFileChecked.mockResolvedValue({ text: 'caf\uFFFD', valid: false })
    await start()
    await toolbarEvent('open-file')
    await type('caf\uFFFD!')
    await vi.advanceTimersByTimeAsync(60000)
    expect(shell.writeTextFile).not.toHaveBeenCalled()

    shell.confirm.mockResolvedValueOnce(false)
    await toolbarEvent('save-file')
    expect(shell.confirm.mock.calls).toEqual([
      ['文件 "gbk.txt" 含有不是 UTF-8 编码的字节，保存后这些字节将被替换为 �，无法恢复。仍要保存吗？'],
    ])
    expect(shell.writeTextFile).not.toHaveBeenCalled()
    expect(wrapper.find('.tab.active.dirty').exists()).toBe(true)

    shell.confirm.mockResolvedValueOnce(true)
    await toolbarEvent('save-file')
    expect(shell.writeTextFile.mock.calls).toEqual([['/d/gbk.txt', 'caf\uFFFD!']])
    expect(wrapper.find('.tab.active.dirty').exists()).toBe(false)

    await type('caf\uFFFD!!')
    await vi.advanceTimersByTimeAsync(30000)
    expect(shell.writeTextFile).toHaveBeenLastCalledWith('/d/gbk.txt', 'caf\uFFFD!!')
    expect(wrapper.find('.status-saved').text()).toBe('✅ 自动保存：0秒前')
    await toolbarEvent('save-file')
    expect(shell.confirm).toHaveBeenCalledTimes(2)
  })

  it('asks in English too, and Save As asks before its dialog', async () => {
    setLocale('en')
    shell.open.mockResolvedValue('/d/bin.dat')
    shell.readTextFileChecked.mockResolvedValue({ text: '\uFFFD', valid: false })
    shell.confirm.mockResolvedValue(false)
    await start()
    await toolbarEvent('open-file')
    await type('\uFFFDx')
    await toolbarEvent('save-as')
    expect(shell.confirm.mock.calls).toEqual([
      ['The file "bin.dat" holds bytes that are not UTF-8. Saving replaces them with � for good. Save anyway?'],
    ])
    expect(shell.save).not.toHaveBeenCalled()
    expect(shell.writeTextFile).not.toHaveBeenCalled()
  })

  it("shows each tab's own auto-save age", async () => {
    await openEdited()
    await vi.advanceTimersByTimeAsync(30000)
    expect(wrapper.find('.status-saved').text()).toBe('✅ 自动保存：0秒前')
    await toolbarEvent('new-file')
    await vi.advanceTimersByTimeAsync(4000)
    expect(wrapper.find('.status-saved').text()).toBe('✅ 自动保存：未保存')
    await wrapper.findAll('.tab')[1].trigger('click')
    expect(wrapper.find('.status-saved').text()).toBe('✅ 自动保存：4秒前')
  })
})

describe('opening', () => {
  it('shows the failure of a dialog open once, in the catalogue text', async () => {
    shell.open.mockResolvedValue('/d/gone.md')
    shell.readTextFileChecked.mockRejectedValue(new Error('No such file or directory (os error 2)'))
    await start()
    await toolbarEvent('open-file')
    expect(shell.message.mock.calls).toEqual([['打开文件失败: No such file or directory (os error 2)']])
    expect(tabTitles()).toEqual(['无标题.md'])
  })

  it('reports a disk-browser file that cannot be read', async () => {
    await start()
    await wrapper.findAll('.sidebar-tab')[0].trigger('click')
    shell.readTextFileChecked.mockRejectedValueOnce('Permission denied (os error 13)')
    wrapper.findComponent(FileExplorer).vm.$emit('open-disk-file', '/d/secret.md')
    await flushPromises()
    expect(shell.message.mock.calls).toEqual([['打开文件失败: Permission denied (os error 13)']])
    expect(tabTitles()).toEqual(['无标题.md'])
  })

  it('opens a recent entry silently or not at all', async () => {
    await start()
    shell.readTextFileChecked.mockRejectedValueOnce(new Error('gone'))
    await toolbarEvent('open-recent', '/d/gone.md')
    expect(shell.message).not.toHaveBeenCalled()
    shell.readTextFileChecked.mockResolvedValueOnce({ text: 'x', valid: true })
    await toolbarEvent('open-recent', '/d/here.md')
    expect(activeTitle()).toBe('here.md')
    expect(toolbar().props('recentFiles')).toEqual(['/d/here.md'])
  })

  it('opens files dropped on the window in order, skipping what is not a document', async () => {
    shell.readTextFileChecked.mockImplementation(async (path: string) => {
      if (path.endsWith('broken.md')) throw new Error('unreadable')
      return { text: `text of ${path}`, valid: true }
    })
    await start()
    shell.hostHandlers.get('tolvane://drag-drop')!({ paths: ['/d/a.md', '/d/b.png', '/d/broken.md', '/d/c.txt', '/d/D.MD'] })
    await flushPromises()
    expect(tabTitles()).toEqual(['无标题.md', 'a.md', 'c.txt'])
    expect(activeTitle()).toBe('c.txt')
    expect(toolbar().props('recentFiles')).toEqual(['/d/c.txt', '/d/a.md'])
    expect(shell.message).not.toHaveBeenCalled()
  })

  it('opens a large file once, in a later task than the one its text arrived in, with its counts ready', async () => {
    const large = 'word '.repeat(LARGE_TEXT / 5 + 1)
    shell.readTextFileChecked.mockResolvedValue({ text: large, valid: true })
    await start()
    // Opened twice before its tab appears: still one tab.
    await toolbarEvent('open-recent', '/d/big.md')
    await toolbarEvent('open-recent', '/d/big.md')
    expect(tabTitles()).toEqual(['无标题.md'])
    await vi.waitFor(() => expect(tabTitles()).toEqual(['无标题.md', 'big.md']))
    await flushPromises()
    expect(activeTitle()).toBe('big.md')
    expect(editor().props('modelValue')).toBe(large)
    expect(wrapper.findComponent(StatusBar).props('stats')).toEqual(countText(large))
    expect(toolbar().props('recentFiles')).toEqual(['/d/big.md'])
  })

  it('opens a file dropped without its path as a tab without a path', async () => {
    await start()
    const files = [new File(['dropped text'], 'note.md'), new File(['x'], 'pic.png')]
    const drop = new Event('drop', { bubbles: true, cancelable: true }) as DragEvent
    Object.defineProperty(drop, 'dataTransfer', { value: { files } })
    wrapper.find('.app').element.dispatchEvent(drop)
    await flushPromises()
    await vi.waitFor(() => expect(tabTitles()).toEqual(['无标题.md', 'note.md']))
    expect(drop.defaultPrevented).toBe(true)
    expect(editor().props('modelValue')).toBe('dropped text')
    expect(toolbar().props('recentFiles')).toEqual([])
  })
})

describe('panels', () => {
  it('hides and shows panels from the icon rail, keeping the editor or the preview', async () => {
    await start()
    const rail = () => wrapper.findAll('.rail-button')
    const shown = () => ['.sidebar', '.editor-panel', '.preview-panel'].map((panel) => wrapper.find(panel).exists())
    expect(shown()).toEqual([true, true, true])
    await rail()[2].trigger('click')
    expect(shown()).toEqual([true, true, false])
    await rail()[1].trigger('click')
    expect(shown()).toEqual([true, false, true])
    await rail()[0].trigger('click')
    expect(shown()).toEqual([false, false, true])
    expect(rail().map((button) => button.classes().includes('active'))).toEqual([false, false, true])
    await rail()[0].trigger('click')
    await rail()[1].trigger('click')
    expect(shown()).toEqual([true, true, true])
  })
})

describe('closing', () => {
  it('shows the empty state after the last tab closes and comes back with New', async () => {
    await start()
    await wrapper.find('.tab-close').trigger('click')
    await flushPromises()
    expect(wrapper.find('.tab-bar-empty').text()).toBe('没有打开的文档')
    expect(wrapper.find('.empty-text').text()).toBe('没有打开的文档')
    expect(wrapper.find('.work-area').exists()).toBe(false)
    expect(wrapper.find('.status-bar').exists()).toBe(false)
    await wrapper.find('.empty-button').trigger('click')
    expect(editor().props('modelValue')).toBe('# 新建文档\n\n开始编写你的文字...')
    expect(wrapper.find('table-of-contents-stub').exists()).toBe(true)
  })

  const requestClose = async () => {
    shell.hostHandlers.get('tolvane://close-requested')!(null)
    await flushPromises()
  }
  const closedWindow = () => shell.invoke.mock.calls.some(([cmd]) => cmd === 'plugin:window|close')

  it('closes the window at once when nothing is unsaved', async () => {
    await start()
    await requestClose()
    expect(shell.confirm).not.toHaveBeenCalled()
    expect(closedWindow()).toBe(true)
  })

  it.each([
    [false, false],
    [true, true],
  ])('asks first when a tab is unsaved (answer %s closes: %s)', async (answer, closes) => {
    shell.confirm.mockResolvedValue(answer)
    await start()
    await type('unsaved')
    await requestClose()
    expect(shell.confirm).toHaveBeenCalledWith('有文件未保存，确定要关闭窗口吗？')
    expect(closedWindow()).toBe(closes)
  })

  it('lets a write in progress finish before closing', async () => {
    await openEdited()
    const write = pendingWrite()
    shell.writeTextFile.mockReturnValueOnce(write.promise)
    await toolbarEvent('save-file')
    await requestClose()
    expect(closedWindow()).toBe(false)
    write.finish()
    await flushPromises()
    expect(shell.confirm).not.toHaveBeenCalled()
    expect(closedWindow()).toBe(true)
  })
})
