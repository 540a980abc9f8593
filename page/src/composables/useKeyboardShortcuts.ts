import { onMounted, onUnmounted } from 'vue'

export interface ShortcutDef {
  key: string
  description: string
  action: () => void
  preventDefault?: boolean
}

type KeyState = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>

/** Whether a key press is exactly the shortcut: its modifiers, no others, and its key. Meta stands in for Ctrl. */
export function matchesShortcut(shortcut: string, event: KeyState): boolean {
  const pieces = shortcut.toLowerCase().split('+')
  const keyName = pieces[pieces.length - 1]
  const ctrl = event.ctrlKey || event.metaKey
  return (
    ctrl === pieces.includes('ctrl') &&
    event.shiftKey === pieces.includes('shift') &&
    event.altKey === pieces.includes('alt') &&
    event.key.toLowerCase() === keyName
  )
}

export function useKeyboardShortcuts(shortcuts: ShortcutDef[]): void {
  function onKeyDown(event: KeyboardEvent): void {
    const shortcut = shortcuts.find((entry) => matchesShortcut(entry.key, event))
    if (!shortcut) return
    if (shortcut.preventDefault !== false) event.preventDefault()
    shortcut.action()
  }
  onMounted(() => document.addEventListener('keydown', onKeyDown))
  onUnmounted(() => document.removeEventListener('keydown', onKeyDown))
}
