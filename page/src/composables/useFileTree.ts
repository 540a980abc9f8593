// The stored virtual file tree: named folders and files kept in local storage, independent of
// the disk. One tree and one selection for the whole page.
import { computed, ref } from 'vue'
import type { FileNode } from '../types'

export const FILE_TREE_KEY = 'tolvane-file-tree'
const WRITE_DELAY = 500

const tree = ref<FileNode[]>([])
const selectedId = ref<string | null>(null)

const newNodeId = () => `node_${Date.now()}_${Math.random().toString(36).slice(2, 9)}`
const childrenOf = (node: FileNode) => (node.children ??= [])

/** The first node with the id, depth first, parents before children, with the list that holds it. */
function locate(id: string, nodes: FileNode[] = tree.value): { node: FileNode; siblings: FileNode[] } | null {
  for (const node of nodes) {
    if (node.id === id) return { node, siblings: nodes }
    const inner = locate(id, node.children ?? [])
    if (inner) return inner
  }
  return null
}

const findNode = (id: string) => locate(id)?.node ?? null

function flatten(nodes: FileNode[], into: FileNode[] = []): FileNode[] {
  for (const node of nodes) {
    into.push(node)
    flatten(node.children ?? [], into)
  }
  return into
}

/** The first node named exactly `title`, depth first, parents before children. */
export function findFileNodeByTitle(title: string, nodes: FileNode[] = tree.value): FileNode | null {
  return flatten(nodes).find((node) => node.name === title) ?? null
}

// ---- Storage ----

interface StoredNode {
  id: string
  name: string
  type: FileNode['type']
  children: StoredNode[]
  isExpanded: boolean | undefined
  lastModified: number
}

// Document text belongs to its tab, so it is never stored.
function storedForm(node: FileNode): StoredNode {
  return {
    id: node.id,
    name: node.name,
    type: node.type,
    children: (node.children ?? []).map(storedForm),
    isExpanded: node.isExpanded,
    lastModified: node.lastModified,
  }
}

let pendingWrite: ReturnType<typeof setTimeout> | null = null

function persist(): void {
  if (pendingWrite !== null) clearTimeout(pendingWrite)
  pendingWrite = setTimeout(() => {
    pendingWrite = null
    try {
      localStorage.setItem(FILE_TREE_KEY, JSON.stringify(tree.value.map(storedForm)))
    } catch {
      // storage full or unavailable: the next change tries again
    }
  }, WRITE_DELAY)
}

/** Whether a stored value is a node the tree's operations can walk. */
function isUsableNode(value: unknown): value is FileNode {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false
  const node = value as Partial<FileNode>
  return (
    typeof node.id === 'string' &&
    typeof node.name === 'string' &&
    (node.type === 'file' || node.type === 'folder') &&
    (node.children === undefined || (Array.isArray(node.children) && node.children.every(isUsableNode)))
  )
}

function readStoredTree(): FileNode[] | null {
  let value: unknown
  try {
    const text = localStorage.getItem(FILE_TREE_KEY)
    if (!text) return null
    value = JSON.parse(text)
  } catch {
    return null
  }
  return Array.isArray(value) && value.length > 0 && value.every(isUsableNode) ? value : null
}

// ---- Operations ----

function addNode(parentId: string | null, node: FileNode): string {
  if (parentId === null) {
    tree.value.push(node)
  } else {
    const parent = findNode(parentId)
    if (parent?.type === 'folder') {
      childrenOf(parent).push(node)
      parent.isExpanded = true
    }
  }
  selectedId.value = node.id
  persist()
  return node.id
}

function createFolder(parentId: string | null = null, name = '新建文件夹'): string {
  return addNode(parentId, { id: newNodeId(), name, type: 'folder', children: [], isExpanded: true, lastModified: Date.now() })
}

function createFile(parentId: string | null = null, name = '未命名.md', content = ''): string {
  return addNode(parentId, { id: newNodeId(), name, type: 'file', children: [], content, isExpanded: false, lastModified: Date.now() })
}

function deleteNode(id: string): boolean {
  const found = locate(id)
  if (!found) return false
  found.siblings.splice(found.siblings.indexOf(found.node), 1)
  if (selectedId.value === id) selectedId.value = null
  persist()
  return true
}

function renameNode(id: string, newName: string): boolean {
  const node = findNode(id)
  if (!node) return false
  node.name = newName
  node.lastModified = Date.now()
  persist()
  return true
}

function toggleFolder(id: string): void {
  const node = findNode(id)
  if (node?.type === 'folder') node.isExpanded = !node.isExpanded
  persist()
}

function selectNode(id: string | null): void {
  selectedId.value = id
  const node = id === null ? null : findNode(id)
  if (node?.type === 'folder') node.isExpanded = !node.isExpanded
}

function updateFileContent(id: string, content: string): void {
  const node = findNode(id)
  if (node?.type !== 'file') return
  node.content = content
  node.lastModified = Date.now()
  persist()
}

function moveNode(nodeId: string, newParentId: string | null): boolean {
  const found = locate(nodeId)
  if (!found) return false
  let target: FileNode | null = null
  if (newParentId !== null) {
    if (newParentId === nodeId || locate(newParentId, found.node.children ?? [])) return false
    target = findNode(newParentId)
    if (target?.type !== 'folder') return false
  }
  found.siblings.splice(found.siblings.indexOf(found.node), 1)
  if (target) {
    childrenOf(target).push(found.node)
    target.isExpanded = true
  } else {
    tree.value.push(found.node)
  }
  persist()
  return true
}

/** Opens every folder on the way to the node, the node itself excluded. */
function expandToNode(id: string): void {
  const path: FileNode[] = []
  const walk = (nodes: FileNode[]): boolean => {
    for (const node of nodes) {
      if (node.id === id) return true
      path.push(node)
      if (walk(node.children ?? [])) return true
      path.pop()
    }
    return false
  }
  if (!walk(tree.value)) return
  for (const node of path) node.isExpanded = true
}

const flatList = computed(() => flatten(tree.value))

function searchNodes(query: string): FileNode[] {
  if (query.trim() === '') return []
  const needle = query.toLowerCase()
  return flatList.value.filter((node) => node.name.toLowerCase().includes(needle))
}

function getBreadcrumb(id: string): string[] {
  const names: string[] = []
  const walk = (nodes: FileNode[]): boolean => {
    for (const node of nodes) {
      names.push(node.name)
      if (node.id === id || walk(node.children ?? [])) return true
      names.pop()
    }
    return false
  }
  return walk(tree.value) ? names : []
}

function buildDemoTree(): void {
  tree.value = []
  const project = createFolder(null, '项目文档')
  createFile(project, '需求文档.md', ['# 需求文档', '', '## 概述', '本项目旨在...'].join('\n'))
  createFile(project, '设计笔记.md', ['# 设计笔记', '', '## 架构设计', '...'].join('\n'))
  createFolder(null, '个人笔记')
  createFile(null, '未分类.md', ['# 快速笔记', '', '...'].join('\n'))
}

function initialize(): void {
  const stored = readStoredTree()
  if (stored) tree.value = stored
  else buildDemoTree()
}

export function useFileTree() {
  return {
    tree,
    selectedId,
    createFolder,
    createFile,
    deleteNode,
    renameNode,
    toggleFolder,
    selectNode,
    flatList,
    updateFileContent,
    moveNode,
    getBreadcrumb,
    searchNodes,
    initialize,
    expandToNode,
  }
}
