// How the workbench wires the disk browser and the stored tree.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

const shell = vi.hoisted(() => ({
  invoke: vi.fn(),
  listen: vi.fn(),
  confirm: vi.fn(),
  message: vi.fn(),
  open: vi.fn(),
  save: vi.fn(),
  readDir: vi.fn(),
  readTextFileChecked: vi.fn(),
  writeTextFile: vi.fn(),
  writeFile: vi.fn(),
  setFullscreen: vi.fn(),
}))
vi.mock('../../src/shell', () => shell)

import App from '../../src/App.vue'
import Editor from '../../src/components/Editor.vue'
import Toolbar from '../../src/components/Toolbar.vue'
import { i18n, setLocale } from '../../src/i18n'
import { useFileTree } from '../../src/composables/useFileTree'

const scrollToSelected = vi.fn()
const ExplorerStub = defineComponent({
  name: 'FileExplorer',
  props: ['tree', 'selectedId', 'onMoveNode', 'currentFilePath'],
  emits: ['open-disk-file', 'disk-entry-deleted'],
  setup(_, { expose }) {
    expose({ scrollToSelected })
    return () => h('div', { class: 'explorer-stub' })
  },
})

let wrapper: VueWrapper
const KEY = 'tolvane-file-tree'
const { tree, selectedId, flatList } = useFileTree()

async function start(stored?: unknown) {
  if (stored !== undefined) localStorage.setItem(KEY, JSON.stringify(stored))
  wrapper = mount(App, {
    attachTo: document.body,
    global: {
      plugins: [i18n],
      stubs: { Toolbar: true, Editor: true, Preview: true, TableOfContents: true, UpdateDialog: true, AboutDialog: true, Icon: true, FileExplorer: ExplorerStub },
    },
  })
  await flushPromises()
}

const explorer = () => wrapper.findComponent(ExplorerStub)
const node = (name: string) => flatList.value.find((n) => n.name === name)!
const showFiles = async () => {
  await wrapper.findAll('.sidebar-tab')[0].trigger('click')
  await flushPromises()
}

async function openDiskFile(path: string, text: string) {
  shell.readTextFileChecked.mockResolvedValueOnce({ text, valid: true })
  explorer().vm.$emit('open-disk-file', path)
  await flushPromises()
}

async function type(text: string) {
  wrapper.findComponent(Editor).vm.$emit('update:modelValue', text)
  await flushPromises()
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
  for (const fn of Object.values(shell)) fn.mockReset()
  scrollToSelected.mockReset()
  shell.listen.mockResolvedValue(() => {})
  shell.message.mockResolvedValue(undefined)
  localStorage.clear()
  setLocale('zh-CN')
})

afterEach(() => {
  wrapper?.unmount()
  vi.useRealTimers()
})

describe('the stored tree in the workbench', () => {
  it('is initialised at start and handed to the explorer with its selection and move', async () => {
    await start()
    expect(flatList.value).toHaveLength(5)
    await showFiles()
    expect(explorer().props('tree')).toStrictEqual(tree.value)
    expect(explorer().props('selectedId')).toBe(selectedId.value)
    const move = explorer().props('onMoveNode') as (id: string, parent: string | null) => boolean
    expect(move(node('未分类.md').id, node('个人笔记').id)).toBe(true)
    expect(node('个人笔记').children!.map((n) => n.name)).toEqual(['未分类.md'])
    expect(move(node('项目文档').id, node('需求文档.md').id)).toBe(false)
  })

  it('mirrors the edits of a document named like a file node, and nothing for a folder\'s name', async () => {
    await start()
    await vi.advanceTimersByTimeAsync(500)
    const writes = vi.spyOn(localStorage, 'setItem')
    await showFiles()
    await openDiskFile('/d/未分类.md', 'old')
    await type('new text')
    await type('newer text')
    expect(node('未分类.md').content).toBe('newer text')
    await vi.advanceTimersByTimeAsync(500)
    expect(writes.mock.calls.filter(([key]) => key === KEY)).toHaveLength(1)

    await openDiskFile('/d/项目文档', 'x')
    await type('y')
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes.mock.calls.filter(([key]) => key === KEY)).toHaveLength(1)
    writes.mockRestore()
  })

  it('locates the active document in the tree when the Files view is chosen', async () => {
    await start([
      { id: 'a', name: 'A', type: 'folder', children: [{ id: 'f', name: 'note.md', type: 'file', children: [], isExpanded: false, lastModified: 1 }], isExpanded: false, lastModified: 1 },
    ])
    await showFiles()
    expect(scrollToSelected).not.toHaveBeenCalled()
    await openDiskFile('/d/note.md', 'x')
    await showFiles()
    expect([node('A').isExpanded, selectedId.value]).toEqual([true, 'f'])
    expect(scrollToSelected).toHaveBeenCalledTimes(1)
  })
})

describe('a file opened from the disk browser', () => {
  it('is titled by its whole name, a backslash in a POSIX name included', async () => {
    await start()
    await showFiles()
    await openDiskFile('/d/odd\\name.md', 'x')
    await openDiskFile('C:\\docs\\win.md', 'y')
    expect(wrapper.findAll('.tab-title').map((tab) => tab.text())).toEqual(['无标题.md', 'odd\\name.md', 'win.md'])
  })
})

describe('a deleted disk entry', () => {
  it('leaves the documents it held open with their text, unsaved', async () => {
    await start()
    await showFiles()
    await openDiskFile('/d/sub/a.md', 'in a folder')
    await openDiskFile('/d/b.md', 'beside it')
    await openDiskFile('/dx/c.md', 'elsewhere')
    explorer().vm.$emit('disk-entry-deleted', '/d/sub')
    await flushPromises()
    const tabs = () => wrapper.findAll('.tab').map((tab) => [tab.find('.tab-title').text(), tab.classes('dirty')])
    expect(tabs()).toEqual([['无标题.md', false], ['a.md', true], ['b.md', false], ['c.md', false]])
    explorer().vm.$emit('disk-entry-deleted', '/d/b.md')
    await flushPromises()
    expect(tabs()).toEqual([['无标题.md', false], ['a.md', true], ['b.md', true], ['c.md', false]])
  })

  it('is not brought back by auto-save; an explicit save writes it again, and auto-save then covers it', async () => {
    shell.writeTextFile.mockResolvedValue(undefined)
    await start()
    await showFiles()
    await openDiskFile('/d/a.md', 'kept')
    explorer().vm.$emit('disk-entry-deleted', '/d/a.md')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(60000)
    expect(shell.writeTextFile).not.toHaveBeenCalled()

    wrapper.findComponent(Toolbar).vm.$emit('save-file')
    await flushPromises()
    expect(shell.writeTextFile.mock.calls).toEqual([['/d/a.md', 'kept']])
    expect(wrapper.find('.tab.active').classes('dirty')).toBe(false)
    await type('kept and edited')
    await vi.advanceTimersByTimeAsync(30000)
    expect(shell.writeTextFile.mock.calls).toEqual([['/d/a.md', 'kept'], ['/d/a.md', 'kept and edited']])
  })
})
