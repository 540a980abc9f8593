import { open, readTextFileChecked, save, writeFile, writeTextFile } from '../shell'
import type { DialogFilter } from '../shell'

export const OPEN_FILTERS: DialogFilter[] = [
  { name: 'Markdown 文件', extensions: ['md', 'markdown', 'txt'] },
  { name: '所有文件', extensions: ['*'] },
]

export const SAVE_AS_FILTERS: DialogFilter[] = [
  { name: 'Markdown 文件', extensions: ['md', 'markdown'] },
  { name: '文本文件', extensions: ['txt'] },
  { name: '所有文件', extensions: ['*'] },
]

export interface DocumentText {
  content: string
  /** False when the bytes were not valid UTF-8 and the text holds U+FFFD in their place. */
  valid: boolean
}

export async function readDocument(path: string): Promise<DocumentText> {
  const { text, valid } = await readTextFileChecked(path)
  return { content: text, valid }
}

/** Asks for one file and reads it; null when the dialog is cancelled. */
export async function openFile(): Promise<({ path: string } & DocumentText) | null> {
  const chosen = await open({ multiple: false, directory: false, filters: OPEN_FILTERS })
  const path = Array.isArray(chosen) ? chosen[0] : chosen
  if (!path) return null
  return { path, ...(await readDocument(path)) }
}

export async function saveFile(filePath: string, content: string): Promise<void> {
  await writeTextFile(filePath, content)
}

/** Asks for a path and writes the text there; null when the dialog is cancelled. */
export async function saveAsFile(defaultName: string, content: string): Promise<string | null> {
  const path = await save({ defaultPath: defaultName, filters: SAVE_AS_FILTERS })
  if (!path) return null
  await writeTextFile(path, content)
  return path
}

/** Asks for a path with one filter for `extension` and writes the bytes there; null when cancelled. */
export async function exportFile(defaultName: string, content: Uint8Array, extension: string): Promise<string | null> {
  const path = await save({
    defaultPath: defaultName,
    filters: [{ name: extension.toUpperCase(), extensions: [extension] }],
  })
  if (!path) return null
  await writeFile(path, content)
  return path
}

// ---- Recent files ----

export const RECENT_FILES_KEY = 'scrivla-recent-files'
export const MAX_RECENT_FILES = 10

/** The stored list, or the empty list when it is missing, unreadable or not a list of texts. */
export function loadRecentFiles(): string[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(RECENT_FILES_KEY) ?? '[]')
    return Array.isArray(value) && value.every((entry) => typeof entry === 'string') ? value : []
  } catch {
    return []
  }
}

/** Puts `path` in front of the stored list and stores it; null when the storage refused. */
export function addRecentFile(path: string): string[] | null {
  const list = [path, ...loadRecentFiles().filter((entry) => entry !== path)].slice(0, MAX_RECENT_FILES)
  try {
    localStorage.setItem(RECENT_FILES_KEY, JSON.stringify(list))
    return list
  } catch {
    return null
  }
}
