import { computed, ref } from 'vue'
import { confirm } from '../shell'
import type { Tab } from '../types'
import { lastPathPiece } from './useFileSystem'
import { flushEditorReport } from '../utils/editor/reportAfterPaint'

export const UNTITLED_TITLE = '无标题.md'

/** The last piece of a path, or "untitled.md" when that piece is empty. A path that starts with
 * "/" is split at "/" only: there a backslash is part of a file's name. */
export function fileNameOf(path: string): string {
  return lastPathPiece(path) || 'untitled.md'
}

/** Runs `run` once every earlier write of the same tab has ended. */
export type TabWriteLock = <T>(id: string, run: () => Promise<T>) => Promise<T>

export function useTabs() {
  const tabs = ref<Tab[]>([])
  const activeTabId = ref<string | null>(null)
  const activeTab = computed(() => tabs.value.find((tab) => tab.id === activeTabId.value) ?? null)

  const findTab = (id: string) => tabs.value.find((tab) => tab.id === id)

  function newTabId(): string {
    let stamp = Date.now()
    while (findTab(`tab-${stamp}`)) stamp += 1
    return `tab-${stamp}`
  }

  function appendTab(fields: Omit<Tab, 'id' | 'isDirty'>): Tab {
    tabs.value.push({ id: newTabId(), isDirty: false, ...fields })
    const tab = tabs.value[tabs.value.length - 1]
    activeTabId.value = tab.id
    return tab
  }

  function createNewTab(content: string): Tab {
    return appendTab({ title: UNTITLED_TITLE, content, filePath: null })
  }

  /** A tab for a file that has no known path (a drop that gave only its name). */
  function createNamedTab(title: string, content: string): Tab {
    return appendTab({ title, content, filePath: null })
  }

  function openFileInTab(filePath: string, content: string, validUtf8 = true): Tab {
    const open = tabs.value.find((tab) => tab.filePath === filePath)
    if (open) {
      activeTabId.value = open.id
      return open
    }
    return appendTab({ title: fileNameOf(filePath), content, filePath, ...(validUtf8 ? {} : { invalidUtf8: true }) })
  }

  async function closeTab(id: string): Promise<boolean> {
    flushEditorReport()
    const tab = findTab(id)
    if (!tab) return false
    if (tab.isDirty) {
      let yes = false
      try {
        yes = await confirm(`文件 "${tab.title}" 未保存，确定要关闭吗？`)
      } catch {
        yes = false
      }
      if (!yes) return false
    }
    const index = tabs.value.findIndex((t) => t.id === id)
    if (index < 0) return false
    tabs.value.splice(index, 1)
    if (activeTabId.value === id) {
      const next = tabs.value[index] ?? tabs.value[tabs.value.length - 1]
      activeTabId.value = next ? next.id : null
    }
    return true
  }

  function switchTab(id: string): void {
    if (findTab(id)) activeTabId.value = id
  }

  function updateTabContent(id: string, content: string): void {
    const tab = findTab(id)
    if (!tab || tab.content === content) return
    tab.content = content
    tab.isDirty = true
  }

  function markTabAsSaved(id: string): void {
    const tab = findTab(id)
    if (tab) tab.isDirty = false
  }

  /** The tab's file was deleted: the text is kept, unsaved, until the user saves it again. */
  function markTabFileDeleted(id: string): void {
    const tab = findTab(id)
    if (!tab) return
    tab.isDirty = true
    tab.fileDeleted = true
  }

  function updateTabTitle(id: string, title: string): void {
    const tab = findTab(id)
    if (tab) tab.title = title
  }

  /** The tab's text now stands in the file at `filePath`, written as UTF-8: the tab takes the
   * path and its title, and its text no longer stands for undecodable bytes. */
  function recordTabFile(id: string, filePath: string): void {
    const tab = findTab(id)
    if (!tab) return
    if (tab.filePath !== filePath) {
      tab.filePath = filePath
      updateTabTitle(id, fileNameOf(filePath))
    }
    delete tab.invalidUtf8
    delete tab.fileDeleted
  }

  // One chain of writes per tab, so two writes of one tab never overlap.
  const writeChains = new Map<string, Promise<unknown>>()

  const withTabWrite: TabWriteLock = (id, run) => {
    const result = (writeChains.get(id) ?? Promise.resolve()).then(run)
    const chain = result.catch(() => {})
    writeChains.set(id, chain)
    void chain.then(() => {
      if (writeChains.get(id) === chain) writeChains.delete(id)
    })
    return result
  }

  const isWriting = (id: string) => writeChains.has(id)

  async function writesSettled(): Promise<void> {
    while (writeChains.size > 0) await Promise.all(writeChains.values())
  }

  return {
    tabs,
    activeTabId,
    activeTab,
    createNewTab,
    createNamedTab,
    openFileInTab,
    closeTab,
    switchTab,
    updateTabContent,
    markTabAsSaved,
    markTabFileDeleted,
    updateTabTitle,
    recordTabFile,
    findTab,
    withTabWrite,
    isWriting,
    writesSettled,
  }
}
