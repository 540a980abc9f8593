import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { FileNode } from '../../src/types'

type TreeModule = typeof import('../../src/composables/useFileTree')
const KEY = 'tolvane-file-tree'

/** A fresh copy of the module (one tree per page), started from what storage holds. */
async function freshTree(stored?: string): Promise<{ mod: TreeModule; api: ReturnType<TreeModule['useFileTree']> }> {
  vi.resetModules()
  localStorage.clear()
  if (stored !== undefined) localStorage.setItem(KEY, stored)
  writes.length = 0
  const mod = await import('../../src/composables/useFileTree')
  const api = mod.useFileTree()
  api.initialize()
  return { mod, api }
}

const names = (nodes: FileNode[]) => nodes.map((n) => n.name)
const storedNames = () => {
  const walk = (nodes: Array<{ name: string; children: unknown[] }>): unknown[] =>
    nodes.map((n) => (n.children.length ? [n.name, walk(n.children as never)] : n.name))
  return walk(JSON.parse(localStorage.getItem(KEY)!))
}

let writes: string[]
beforeEach(() => {
  vi.useFakeTimers()
  writes = []
  const setItem = Storage.prototype.setItem
  vi.spyOn(Storage.prototype, 'setItem').mockImplementation(function (this: Storage, key: string, value: string) {
    if (key === KEY) writes.push(value)
    return setItem.call(this, key, value)
  })
})
afterEach(() => {
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('the demo tree', () => {
  it('is built on a first run and stored once, 500 ms later, without any text', async () => {
    const { api } = await freshTree()
    expect(names(api.flatList.value)).toEqual(['项目文档', '需求文档.md', '设计笔记.md', '个人笔记', '未分类.md'])
    const [project, , , personal, loose] = api.flatList.value
    expect([project.isExpanded, personal.isExpanded]).toEqual([true, true])
    expect(api.selectedId.value).toBe(loose.id)
    expect(loose.content).toBe('# 快速笔记\n\n...')
    expect(project.children![0].content).toBe('# 需求文档\n\n## 概述\n本项目旨在...')
    expect(project.children![1].content).toBe('# 设计笔记\n\n## 架构设计\n...')
    expect(loose.id).toMatch(/^node_\d+_[0-9a-z]{1,7}$/)

    await vi.advanceTimersByTimeAsync(499)
    expect(writes).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(writes).toHaveLength(1)
    const stored = JSON.parse(writes[0])
    expect(Object.keys(stored[0])).toEqual(['id', 'name', 'type', 'children', 'isExpanded', 'lastModified'])
    expect(writes[0]).not.toContain('content')
    expect(storedNames()).toEqual([['项目文档', ['需求文档.md', '设计笔记.md']], '个人笔记', '未分类.md'])

    // A reload reads it back: the same nodes, the texts gone, nothing written.
    const reloaded = await freshTree(writes[0])
    expect(reloaded.api.flatList.value.map((n) => [n.id, n.name, n.content])).toEqual(
      api.flatList.value.map((n) => [n.id, n.name, undefined]),
    )
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toHaveLength(0)
  })

  it.each([
    ['an empty list', '[]'],
    ['a value that is not JSON', '{oops'],
    ['an object', '{"a":1}'],
    ['an empty text', ''],
    ['a list of numbers', '[1,2]'],
    ['a list holding null', '[null]'],
    ['a node without a name', '[{"id":"node_1","type":"file","children":[]}]'],
    ['a node with a broken child', '[{"id":"a","name":"a","type":"folder","children":[null]}]'],
  ])('replaces %s', async (_, stored) => {
    const { api } = await freshTree(stored)
    expect(api.flatList.value).toHaveLength(5)
    await vi.advanceTimersByTimeAsync(500)
    expect(writes).toHaveLength(1)
  })
})

describe('operations', () => {
  const start = () => freshTree(JSON.stringify([
    { id: 'a', name: 'A', type: 'folder', children: [
      { id: 'b', name: 'B', type: 'folder', children: [{ id: 'c', name: 'C', type: 'folder', children: [], isExpanded: false, lastModified: 1 }], isExpanded: false, lastModified: 1 },
      { id: 'f', name: 'f.md', type: 'file', children: [], isExpanded: false, lastModified: 1 },
    ], isExpanded: false, lastModified: 1 },
    { id: 'g', name: 'f.md', type: 'file', children: [], isExpanded: false, lastModified: 1, extra: 'kept' },
  ]))

  it('moves a node to the end of a folder, which opens, or to the end of the top level', async () => {
    const { api } = await start()
    expect(api.moveNode('g', 'c')).toBe(true)
    expect(names(api.flatList.value)).toEqual(['A', 'B', 'C', 'f.md', 'f.md'])
    expect(api.flatList.value[2].isExpanded).toBe(true)
    expect(api.moveNode('b', null)).toBe(true)
    expect(names(api.tree.value)).toEqual(['A', 'B'])
    expect(api.getBreadcrumb('g')).toEqual(['B', 'C', 'f.md'])
  })

  it.each([
    ['into its own grandchild', 'a', 'c'],
    ['into itself', 'b', 'b'],
    ['into a file', 'b', 'f'],
    ['into no node', 'b', 'nowhere'],
    ['a node that is not there', 'nowhere', null],
  ])('refuses a move %s and changes nothing', async (_, node, parent) => {
    const { api } = await start()
    const before = JSON.stringify(api.tree.value)
    expect(api.moveNode(node, parent)).toBe(false)
    expect(JSON.stringify(api.tree.value)).toBe(before)
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toHaveLength(0)
  })

  it('creates, deletes, renames, toggles and selects', async () => {
    const { api } = await start()
    const folder = api.createFolder('b')
    expect(api.selectedId.value).toBe(folder)
    expect(api.getBreadcrumb(folder)).toEqual(['A', 'B', '新建文件夹'])
    expect(api.flatList.value.find((n) => n.id === 'b')!.isExpanded).toBe(true)
    const file = api.createFile(folder)
    expect(api.getBreadcrumb(file)).toEqual(['A', 'B', '新建文件夹', '未命名.md'])

    // A file's id as the parent: the node is selected but stands nowhere.
    const orphan = api.createFile('f', 'lost.md')
    expect(api.selectedId.value).toBe(orphan)
    expect(api.getBreadcrumb(orphan)).toEqual([])

    api.selectNode(file)
    expect(api.deleteNode(file)).toBe(true)
    expect(api.selectedId.value).toBeNull()
    expect(api.deleteNode(file)).toBe(false)

    expect(api.renameNode('g', '')).toBe(true)
    expect(api.renameNode('nowhere', 'x')).toBe(false)
    api.toggleFolder('a')
    expect(api.tree.value[0].isExpanded).toBe(true)
    api.selectNode('a')
    expect([api.selectedId.value, api.tree.value[0].isExpanded]).toEqual(['a', false])
    api.selectNode('nowhere')
    expect(api.selectedId.value).toBe('nowhere')

    expect(api.searchNodes('  ')).toEqual([])
    expect(names(api.searchNodes('F.M'))).toEqual(['f.md'])
    expect(names(api.searchNodes('b '))).toEqual([])
  })

  it('opens the folders on the way to a node, the node itself excluded', async () => {
    const { api } = await start()
    api.expandToNode('c')
    expect(api.flatList.value.map((n) => [n.name, n.isExpanded])).toEqual([['A', true], ['B', true], ['C', false], ['f.md', false], ['f.md', false]])
    api.expandToNode('nowhere')
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toHaveLength(0)
  })

  it('writes a burst of changes once, 500 ms after the last; a failed write is dropped and tried again', async () => {
    const { api } = await start()
    for (let i = 0; i < 5; i++) {
      api.updateFileContent('f', `text ${i}`)
      await vi.advanceTimersByTimeAsync(400)
    }
    expect(writes).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(100)
    expect(writes).toHaveLength(1)
    expect(api.flatList.value.find((n) => n.id === 'f')!.content).toBe('text 4')
    expect(writes[0]).not.toContain('text 4')
    expect(JSON.parse(writes[0])[1]).not.toHaveProperty('extra')

    // Only file nodes take text; a folder or no node writes nothing.
    api.updateFileContent('a', 'x')
    api.updateFileContent('nowhere', 'x')
    await vi.advanceTimersByTimeAsync(1000)
    expect(writes).toHaveLength(1)

    vi.mocked(Storage.prototype.setItem).mockImplementationOnce(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    api.renameNode('f', 'renamed.md')
    await vi.advanceTimersByTimeAsync(500)
    expect(api.flatList.value.find((n) => n.id === 'f')!.name).toBe('renamed.md')
    api.toggleFolder('nowhere')
    await vi.advanceTimersByTimeAsync(500)
    expect(JSON.parse(localStorage.getItem(KEY)!)[0].children[1].name).toBe('renamed.md')
  })

  it('finds the first node named like a title, parents before children', async () => {
    const { mod } = await start()
    expect(mod.findFileNodeByTitle('f.md')?.id).toBe('f')
    expect(mod.findFileNodeByTitle('A')?.type).toBe('folder')
    expect(mod.findFileNodeByTitle('F.md')).toBeNull()
  })
})
