import { getCurrentInstance, onUnmounted, ref } from 'vue'
import type { Ref } from 'vue'
import type { Tab } from '../types'
import { saveFile } from '../utils/fileOperations'
import type { TabWriteLock } from './useTabs'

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

const runDirectly: TabWriteLock = (_id, run) => run()

/** Writes every unsaved tab that has a path, one after another, every `saveInterval` ms. */
export function useAutoSave(
  tabs: Ref<Tab[]>,
  markSaved: (id: string) => void,
  saveInterval = 30000,
  withTabWrite: TabWriteLock = runDirectly,
) {
  let timer: ReturnType<typeof setInterval> | null = null
  let tick: Promise<void> | null = null
  const lastSavedAt = ref<number | null>(null)

  // A tab whose bytes did not decode would lose them; only an explicit save writes it.
  const isDue = (tab: Tab) => tab.isDirty && !!tab.filePath && !tab.invalidUtf8

  async function saveDueTabs(): Promise<void> {
    for (const tab of tabs.value.filter(isDue)) {
      try {
        await withTabWrite(tab.id, async () => {
          // Checked again at its turn: a save may have written it meanwhile, or it was closed.
          if (!isDue(tab) || !tabs.value.some((t) => t.id === tab.id)) return
          const text = tab.content
          await saveFile(tab.filePath!, text)
          if (tab.content === text) markSaved(tab.id)
          lastSavedAt.value = Date.now()
        })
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

  function getLastSavedTimeString(): string {
    return formatSaveAge(lastSavedAt.value, Date.now())
  }

  if (getCurrentInstance()) onUnmounted(() => void stopAutoSave())

  return { startAutoSave, stopAutoSave, getLastSavedTimeString, lastSavedAt }
}
