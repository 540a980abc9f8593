import { getCurrentInstance, onUnmounted, reactive } from 'vue'
import type { Ref } from 'vue'
import type { Tab } from '../types'
import { saveFile } from '../utils/fileOperations'
import type { TabWriter } from './useDocuments'
import { flushEditorReport } from '../utils/editor/reportAfterPaint'

const pad = (n: number) => String(n).padStart(2, '0')

/** How long ago the last auto-save was, as the status bar shows it. */
export function formatSaveAge(lastSavedAt: number | null, now: number): string {
  if (lastSavedAt === null) return '未保存'
  const seconds = Math.floor((now - lastSavedAt) / 1000)
  if (seconds < 60) return `${seconds}秒前`
  if (seconds < 3600) return `${Math.floor(seconds / 60)}分钟前`
  const at = new Date(lastSavedAt)
  return `${pad(at.getHours())}:${pad(at.getMinutes())}`
}

/** Writes every unsaved tab that has a path, one after another, every `saveInterval` ms. */
export function useAutoSave(tabs: Ref<Tab[]>, writeTab: TabWriter, saveInterval = 30000) {
  let timer: ReturnType<typeof setInterval> | null = null
  let tick: Promise<void> | null = null
  // The moment of each tab's last auto-save: a tab's age never comes from another tab.
  const lastSavedAt = reactive(new Map<string, number>())

  // A tab whose bytes did not decode would lose them, and one whose file was deleted would bring
  // it back; only an explicit save writes either.
  const isDue = (tab: Tab) => tab.isDirty && !!tab.filePath && !tab.invalidUtf8 && !tab.fileDeleted

  async function saveDueTabs(): Promise<void> {
    flushEditorReport()
    for (const { id } of tabs.value.filter(isDue)) {
      try {
        const written = await writeTab(id, async (tab, text) => {
          // Checked again at its turn: a save may have written it meanwhile.
          if (!isDue(tab)) return null
          await saveFile(tab.filePath!, text)
          return tab.filePath
        })
        if (written) lastSavedAt.set(id, Date.now())
      } catch {
        // left unsaved; the next tick tries again
      }
    }
  }

  function runTick(): void {
    if (tick) return
    tick = saveDueTabs().finally(() => {
      tick = null
    })
  }

  function startAutoSave(): void {
    if (timer !== null) clearInterval(timer)
    timer = setInterval(runTick, saveInterval)
  }

  /** Stops the timer; the returned promise ends with the tick still writing, if any. */
  function stopAutoSave(): Promise<void> {
    if (timer !== null) clearInterval(timer)
    timer = null
    return tick ?? Promise.resolve()
  }

  /** The age of the tab's last auto-save, worked out now. */
  function getLastSavedTimeString(id: string | null): string {
    return formatSaveAge(id === null ? null : (lastSavedAt.get(id) ?? null), Date.now())
  }

  /** A closed tab's moment is let go. */
  function forgetTab(id: string): void {
    lastSavedAt.delete(id)
  }

  if (getCurrentInstance()) onUnmounted(() => void stopAutoSave())

  return { startAutoSave, stopAutoSave, getLastSavedTimeString, forgetTab }
}
