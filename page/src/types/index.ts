export interface Tab {
  id: string
  title: string
  content: string
  filePath: string | null
  isDirty: boolean
  /** The file's bytes were not valid UTF-8 when read, so writing the text back would change them. */
  invalidUtf8?: boolean
  /** The file was deleted from the disk browser: only an explicit save writes it again. */
  fileDeleted?: boolean
}

export interface HeadingItem {
  id: string
  level: number
  title: string
}

export interface TocItem {
  id: string
  level: number
  title: string
  children?: TocItem[]
}

export interface WordCountStats {
  characters: number
  charactersNoSpaces: number
  words: number
  chineseChars: number
  paragraphs: number
  lines: number
  readingTime: number
}

export interface ExportProgress {
  stage: string
  percent: number
  logs?: string[]
}

export interface FileNode {
  id: string
  name: string
  type: 'file' | 'folder'
  children?: FileNode[]
  content?: string
  isExpanded?: boolean
  lastModified: number
  path?: string
}
