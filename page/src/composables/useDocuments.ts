import { ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { confirm, message } from '../shell'
import type { Tab } from '../types'
import { fileNameOf, useTabs } from './useTabs'
import { useAutoSave } from './useAutoSave'
import { closeWindow, onCloseRequested, onFilesDropped } from './useHostEvents'
import * as fileOperations from '../utils/fileOperations'
import type { DocumentText } from '../utils/fileOperations'
import { newDocumentText, welcomeDocument } from '../i18n/welcome'
import { flushEditorReport } from '../utils/editor/reportAfterPaint'
import { nextFrame } from '../utils/workSlices'
import { prepareLines } from '../utils/preparedLines'
import { LARGE_TEXT, countsOf } from './useWordCount'

export const AUTO_SAVE_INTERVAL = 30000
const CLOSE_WINDOW_QUESTION = '有文件未保存，确定要关闭窗口吗？'
const UNTITLED_FILE_NAME = 'untitled.md'

/**
 * Writes a tab's text: `write` gets the tab and its text of the moment the write starts and gives
 * back the path it wrote to, or null when it wrote nothing. Gives whether something was written.
 */
export type TabWriter = (id: string, write: (tab: Tab, text: string) => Promise<string | null>) => Promise<boolean>

/** A failure's own text, as the facility reported it. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  const text = (error as { message?: unknown } | null)?.message
  return typeof text === 'string' ? text : String(error)
}

type TabSet = ReturnType<typeof useTabs>

/** The one place where a tab's text is written and its unsaved mark cleared, one write of a tab at a time. */
export function tabWriter({ findTab, withTabWrite, markTabAsSaved, recordTabFile }: TabSet): TabWriter {
  return (id, write) =>
    withTabWrite(id, async () => {
      flushEditorReport()
      const tab = findTab(id)
      if (!tab) return false
      const text = tab.content
      const path = await write(tab, text)
      // A tab closed during its write is simply gone.
      if (path === null || !findTab(id)) return false
      recordTabFile(id, path)
      // An edit made while the text was being written keeps the tab unsaved.
      if (tab.content === text) markTabAsSaved(id)
      return true
    })
}

const isDocumentName = (name: string) => /\.(md|markdown|txt)$/.test(name)

/** The workbench's documents: opening, saving, auto-save, drops and the window's close request. */
export function useDocuments() {
  const { t } = useI18n()
  const tabSet = useTabs()
  const { tabs, activeTab } = tabSet

  const writeTab = tabWriter(tabSet)
  const autoSave = useAutoSave(tabs, writeTab, AUTO_SAVE_INTERVAL)
  const recentFiles = ref<string[]>(fileOperations.loadRecentFiles())

  async function showFailure(key: string, error: unknown): Promise<void> {
    try {
      await message(t(key, { error: errorText(error) }))
    } catch {
      // no message box to show it in
    }
  }

  async function ask(question: string): Promise<boolean> {
    try {
      return await confirm(question)
    } catch {
      return false
    }
  }

  // ---- Opening ----

  function newFile(): void {
    tabSet.createNewTab(newDocumentText(t))
  }

  function addToRecentFiles(path: string): void {
    const list = fileOperations.addRecentFile(path)
    if (list) recentFiles.value = list
  }

  /** Whether a text read from `path` is large and not yet in a tab: it is then taken in over several tasks. */
  const arrivesLarge = (path: string, text: string) =>
    text.length > LARGE_TEXT && !tabs.value.some((tab) => tab.filePath === path)

  /**
   * Shows a file's text in a tab. A large text is counted and split into the editor's lines in a
   * task of its own, after the one it arrived in, and its tab opens in the next: the window paints
   * and answers between them.
   */
  async function showDocument(path: string, document: DocumentText): Promise<void> {
    if (arrivesLarge(path, document.content)) {
      await nextFrame()
      countsOf(document.content)
      prepareLines(document.content)
      await nextFrame()
    }
    tabSet.openFileInTab(path, document.content, document.valid)
    addToRecentFiles(path)
  }

  async function openFile(): Promise<void> {
    try {
      const chosen = await fileOperations.openFile()
      if (chosen) await showDocument(chosen.path, chosen)
    } catch (error) {
      await showFailure('messages.openFileFailed', error)
    }
  }

  /** Reads a path and shows it; a recent entry or a drop fails silently, the disk browser with a message. */
  async function openPath(path: string, reportFailure = false): Promise<void> {
    try {
      await showDocument(path, await fileOperations.readDocument(path))
    } catch (error) {
      if (reportFailure) await showFailure('messages.openFileFailed', error)
    }
  }

  const openRecentFile = (path: string) => openPath(path)
  const handleOpenDiskFile = (path: string) => openPath(path, true)

  // ---- Saving ----

  /** Writing back a text that stands for undecodable bytes replaces them for good: the user decides. */
  const mayReplaceBytes = (tab: Tab) =>
    tab.invalidUtf8 ? ask(t('messages.saveInvalidUtf8Confirm', { name: tab.title })) : Promise.resolve(true)

  async function saveFile(): Promise<void> {
    const tab = activeTab.value
    if (!tab) return
    if (!tab.filePath) return saveAsFileFunc()
    try {
      await writeTab(tab.id, async (current, text) => {
        const path = current.filePath
        if (!path || !(await mayReplaceBytes(current))) return null
        await fileOperations.saveFile(path, text)
        return path
      })
    } catch (error) {
      await showFailure('messages.saveFileFailed', error)
    }
  }

  async function saveAsFileFunc(): Promise<void> {
    const tab = activeTab.value
    if (!tab) return
    try {
      await writeTab(tab.id, async (current, text) => {
        if (!(await mayReplaceBytes(current))) return null
        const suggested = current.filePath ? fileNameOf(current.filePath) : UNTITLED_FILE_NAME
        return fileOperations.saveAsFile(suggested, text)
      })
    } catch (error) {
      await showFailure('messages.saveAsFailed', error)
    }
  }

  async function closeDocument(id: string): Promise<boolean> {
    const closed = await tabSet.closeTab(id)
    if (closed) autoSave.forgetTab(id)
    return closed
  }

  /** The status bar's age text: the active tab's own last auto-save. */
  const activeSaveAge = () => autoSave.getLastSavedTimeString(activeTab.value?.id ?? null)

  // ---- Dropped files ----

  // Drops are opened one file after another, also across drops that come quickly.
  let dropQueue: Promise<void> = Promise.resolve()

  function enqueueDrop(open: () => Promise<void>): void {
    dropQueue = dropQueue.then(open, open)
  }

  async function openDroppedPath(path: string): Promise<void> {
    if (isDocumentName(fileNameOf(path))) await openPath(path)
  }

  function handleDragOver(event: DragEvent): void {
    event.preventDefault()
  }

  function handleDrop(event: DragEvent): void {
    event.preventDefault()
    const files = Array.from(event.dataTransfer?.files ?? [])
    enqueueDrop(async () => {
      for (const file of files) {
        if (!isDocumentName(file.name)) continue
        const path = (file as File & { path?: unknown }).path
        if (typeof path === 'string' && path) {
          await openDroppedPath(path)
          continue
        }
        try {
          tabSet.createNamedTab(file.name, await file.text())
        } catch {
          // skipped like any unreadable drop
        }
      }
    })
  }

  function handleHostDrop(paths: string[]): void {
    enqueueDrop(async () => {
      for (const path of paths) await openDroppedPath(path)
    })
  }

  // ---- Closing the window ----

  let closing = false

  async function handleCloseRequested(): Promise<void> {
    if (closing) return
    closing = true
    try {
      // Whatever is being written finishes first, so no file is left half-written and the marks are current.
      await autoSave.stopAutoSave()
      await tabSet.writesSettled()
      flushEditorReport()
      if (tabs.value.some((tab) => tab.isDirty) && !(await ask(CLOSE_WINDOW_QUESTION))) {
        autoSave.startAutoSave()
        return
      }
      await closeWindow()
    } finally {
      closing = false
    }
  }

  // ---- Start and end ----

  const unlisten: Array<() => void> = []

  /** Opens the welcome document, starts auto-save and listens to the host's drops and close requests. */
  async function start(): Promise<void> {
    if (tabs.value.length === 0) tabSet.createNewTab(welcomeDocument(t))
    autoSave.startAutoSave()
    unlisten.push(await onFilesDropped(handleHostDrop), await onCloseRequested(() => void handleCloseRequested()))
  }

  function stop(): void {
    for (const stopListening of unlisten.splice(0)) stopListening()
    void autoSave.stopAutoSave()
  }

  return {
    ...tabSet,
    recentFiles,
    newFile,
    openFile,
    openRecentFile,
    handleOpenDiskFile,
    saveFile,
    saveAsFileFunc,
    closeDocument,
    activeSaveAge,
    handleDragOver,
    handleDrop,
    start,
    stop,
  }
}
