import { invoke, listen } from '../shell'

// Events the host sends the page beyond the bridge's own calls.
export const DRAG_DROP_EVENT = 'tolvane://drag-drop'
export const CLOSE_REQUESTED_EVENT = 'tolvane://close-requested'
export const COLOR_SCHEME_EVENT = 'tolvane://color-scheme'

export interface DragDropPayload {
  paths: string[]
}

export interface ColorSchemePayload {
  dark: boolean
}

type Unlisten = () => void

/** Subscribes to a host event; a page without the host (tests, a plain browser) gets a no-op. */
async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  try {
    return await listen<T>(event, handler)
  } catch {
    return () => {}
  }
}

/** Files dropped on the window, with their full paths, in drop order. */
export function onFilesDropped(handler: (paths: string[]) => void): Promise<Unlisten> {
  return subscribe<DragDropPayload>(DRAG_DROP_EVENT, (payload) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === 'string') : []
    if (paths.length > 0) handler(paths)
  })
}

/** The user asked to close the window; the host keeps it open until `closeWindow` is called. */
export function onCloseRequested(handler: () => void): Promise<Unlisten> {
  return subscribe<unknown>(CLOSE_REQUESTED_EVENT, () => handler())
}

/** The desktop switched between a light and a dark colour scheme. */
export function onColorSchemeChanged(handler: (dark: boolean) => void): Promise<Unlisten> {
  return subscribe<ColorSchemePayload>(COLOR_SCHEME_EVENT, (payload) => {
    if (typeof payload?.dark === 'boolean') handler(payload.dark)
  })
}

export async function closeWindow(): Promise<void> {
  try {
    await invoke('plugin:window|close')
  } catch {
    window.close()
  }
}
