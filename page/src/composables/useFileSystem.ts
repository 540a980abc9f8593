// The disk browser's module: path utilities, platform and drive detection, the text-file
// filter and the directory listing. Its state is one copy for the whole page.
import { ref } from 'vue'
import { invoke, readDir } from '../shell'
import type { FileNode } from '../types'

export type Platform = 'windows' | 'macos' | 'linux' | 'unknown'

export interface Breadcrumb {
  name: string
  path: string
}

export const TEXT_FILE_EXTENSIONS: ReadonlySet<string> = new Set([
  '.md', '.markdown', '.txt', '.text', '.html', '.htm', '.xhtml', '.css', '.scss', '.less', '.sass',
  '.js', '.jsx', '.mjs', '.cjs', '.ts', '.tsx', '.mts', '.cts', '.vue', '.svelte', '.json', '.jsonc',
  '.json5', '.yaml', '.yml', '.toml', '.ini', '.cfg', '.conf', '.env', '.xml', '.svg', '.py', '.pyw',
  '.java', '.kt', '.kts', '.c', '.h', '.cpp', '.hpp', '.cc', '.cxx', '.rs', '.go', '.rb', '.php', '.lua',
  '.r', '.R', '.sh', '.bash', '.zsh', '.fish', '.bat', '.cmd', '.ps1', '.psm1', '.sql', '.dart', '.swift',
  '.clj', '.ex', '.exs', '.erl', '.dockerfile', '.makefile', '.log', '.csv', '.tsv', '.gitignore',
  '.editorconfig', '.prettierrc', '.eslintrc',
])

const TEXT_FILE_NAMES: ReadonlySet<string> = new Set([
  'makefile', 'dockerfile', 'vagrantfile', 'gemfile', 'rakefile', 'procfile', 'license', 'readme',
  'changelog', 'authors', 'contributors',
])

const FILE_ICONS: Readonly<Record<string, string>> = {
  '.md': '📝', '.markdown': '📝',
  '.ts': '🔷',
  '.tsx': '⚛️', '.jsx': '⚛️',
  '.js': '📜',
  '.vue': '💚',
  '.html': '🌐',
  '.css': '🎨',
  '.json': '📋',
  '.yaml': '⚙️', '.yml': '⚙️', '.toml': '⚙️',
  '.xml': '📄', '.txt': '📄',
  '.png': '🖼️', '.jpg': '🖼️', '.jpeg': '🖼️', '.svg': '🖼️', '.gif': '🖼️', '.ico': '🖼️',
  '.rs': '🦀',
  '.go': '🐹',
  '.py': '🐍',
  '.java': '☕',
  '.log': '📃',
  '.bat': '🖥️', '.ps1': '🖥️', '.sh': '🖥️',
}

const NAMED_ICONS: Readonly<Record<string, string>> = {
  'Cargo.toml': '🦀',
  'package.json': '📦',
  'tsconfig.json': '⚙️',
}

export const FOLDER_ICON = '📁'
export const DRIVE_ICON = '💾'

/** The lower-cased extension with its dot, or null for a name without one (or a dot-name). */
function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot).toLowerCase() : null
}

export function isTextFile(name: string): boolean {
  const extension = extensionOf(name)
  return extension === null ? TEXT_FILE_NAMES.has(name.toLowerCase()) : TEXT_FILE_EXTENSIONS.has(extension)
}

export function fileIcon(node: Pick<FileNode, 'name' | 'type'>): string {
  if (node.type === 'folder') return FOLDER_ICON
  return NAMED_ICONS[node.name] ?? FILE_ICONS[extensionOf(node.name) ?? ''] ?? '📄'
}

// ---- Paths ----
// A path that starts with "/" is a POSIX path: "/" is its only separator, and a backslash is part
// of a name. Any other path takes "\" as its separator when it holds one, "/" otherwise, and
// counts both kinds as separators.

const isPosix = (path: string) => path.startsWith('/')
const DRIVE_ROOT = /^[A-Za-z]:[\\/]*$/
const DRIVE = /^[A-Za-z]:/

export function separatorOf(path: string): '/' | '\\' {
  return !isPosix(path) && path.includes('\\') ? '\\' : '/'
}

function separatorRun(path: string): RegExp {
  return isPosix(path) ? /\/+/g : /[\\/]+/g
}

/** Network-share paths: two leading backslashes followed by a server name. */
const isSharePath = (path: string) => /^\\\\[^\\/]/.test(path)

/** The non-empty pieces of a path between its separators. */
export function pathPieces(path: string): string[] {
  return path.split(separatorRun(path)).filter(Boolean)
}

/** The piece after the last separator: a file's name, or "" when the path ends with a separator. */
export function lastPathPiece(path: string): string {
  return path.split(separatorRun(path)).pop() ?? ''
}

export function joinPath(...parts: string[]): string {
  if (parts.length === 0) return ''
  const first = parts[0]
  const separator = separatorOf(first)
  const edge = isPosix(first) ? /^\/+|\/+$/g : /^[\\/]+|[\\/]+$/g
  const trailing = isPosix(first) ? /\/+$/ : /[\\/]+$/
  const isRoot = first !== '' && first.replace(separatorRun(first), '') === ''
  const pieces = [first.replace(trailing, ''), ...parts.slice(1).map((part) => part.replace(edge, ''))].filter(Boolean)
  return (isRoot ? separator : '') + pieces.join(separator)
}

export function normalizePath(path: string): string {
  if (path === '') return ''
  const separator = separatorOf(path)
  if (!isPosix(path) && DRIVE_ROOT.test(path)) return path.slice(0, 2) + separator
  const run = separatorRun(path)
  if (path.replace(run, '') === '') return separator
  const share = isSharePath(path) ? '\\' : ''
  const joined = path.replace(run, separator)
  return share + (joined.length > 1 ? joined.replace(/[\\/]$/, (end) => (end === separator ? '' : end)) : joined)
}

export function isWindowsRoot(path: string): boolean {
  return DRIVE_ROOT.test(path)
}

/** The drive letter with its colon, upper-cased (c:\x gives C:), or null. */
export function getWindowsDrive(path: string): string | null {
  return DRIVE.test(path) ? path.slice(0, 2).toUpperCase() : null
}

/** A share's root (\\server\share), which has no parent that can be listed. */
function isShareRoot(normalized: string): boolean {
  return isSharePath(normalized) && pathPieces(normalized).length <= 2
}

const isBareDrive = (path: string) => /^[A-Za-z]:$/.test(path)

/** The directory that holds a file. */
export function getDirPath(filePath: string): string {
  const n = normalizePath(filePath)
  const separator = separatorOf(n)
  const k = n.lastIndexOf(separator)
  if (k > 0 && !(isShareRoot(n) && n.indexOf(separator, 2) === k)) {
    const dir = n.slice(0, k)
    return isBareDrive(dir) ? `${dir}\\` : dir
  }
  if (separator === '\\') return isSharePath(n) ? n : `${getWindowsDrive(n) ?? 'C:'}\\`
  return '/'
}

/** The directory that Up shows from `dir`, or null when there is none. */
export function parentDirPath(dir: string): string | null {
  const n = normalizePath(dir)
  const separator = separatorOf(n)
  if (isShareRoot(n)) return n
  const k = n.lastIndexOf(separator)
  if (k > 0) {
    const parent = n.slice(0, k)
    return isBareDrive(parent) ? `${parent}\\` : parent
  }
  if (separator === '\\') {
    const drive = getWindowsDrive(n)
    return drive ? `${drive}\\` : null
  }
  return n.length > 1 ? '/' : null
}

export function breadcrumbsOf(dir: string): Breadcrumb[] {
  let n = normalizePath(dir)
  // A drive path written with "/" (C:/Users) has the crumbs of its backslash form.
  if (!isPosix(n) && getWindowsDrive(n)) n = n.replace(/\//g, '\\')
  if (separatorOf(n) === '\\') {
    const pieces = pathPieces(n)
    if (pieces.length === 0) return []
    const shareRoot = isSharePath(n) && pieces.length >= 2
    const head = shareRoot ? `\\\\${pieces[0]}\\${pieces[1]}` : pieces[0]
    const rest = pieces.slice(shareRoot ? 2 : 1)
    const root = { name: head, path: `${head}\\` }
    return [root, ...rest.map((name, i) => ({ name, path: root.path + rest.slice(0, i + 1).join('\\') }))]
  }
  const pieces = pathPieces(n)
  return [{ name: '/', path: '/' }, ...pieces.map((name, i) => ({ name, path: `/${pieces.slice(0, i + 1).join('/')}` }))]
}

/** Whether `path` is `dir` itself or lies somewhere inside it. */
export function isSameOrInside(path: string, dir: string): boolean {
  if (pathEquals(path, dir)) return true
  const n = normalizePath(dir)
  const prefix = n.endsWith(separatorOf(n)) ? n : n + separatorOf(n)
  const inner = normalizePath(path)
  return fold(inner).startsWith(fold(prefix)) && inner.length > prefix.length
}

// ---- Shared state ----

const currentPlatform = ref<Platform>('unknown')
const availableDrives = ref<string[]>([])
const fsTree = ref<FileNode[]>([])
const fsLoading = ref(false)
const fsRootPath = ref<string | null>(null)

const fold = (path: string) => (currentPlatform.value === 'windows' ? path.toLowerCase() : path)

export function pathEquals(a: string, b: string): boolean {
  return fold(normalizePath(a)) === fold(normalizePath(b))
}

export function getDefaultRoot(): string {
  return currentPlatform.value === 'windows' ? 'C:\\' : '/'
}

// Up to seven base-36 characters: a whole number below 36^7 converts far faster than a fraction.
const RANDOM_ID_SPAN = 36 ** 7
const randomIdPart = () => Math.floor(Math.random() * RANDOM_ID_SPAN).toString(36)
const newNodeId = () => `fs_${Date.now()}_${randomIdPart()}`

async function probe(path: string): Promise<boolean> {
  try {
    await readDir(path)
    return true
  } catch {
    return false
  }
}

const collator = new Intl.Collator('zh-CN')
const byName = (a: FileNode, b: FileNode) => collator.compare(a.name, b.name)

/** The folders and text files of a directory, hidden entries left out; the empty list when it cannot be read. */
export async function readDirEntries(dirPath: string): Promise<FileNode[]> {
  let entries
  try {
    entries = await readDir(dirPath)
  } catch {
    return []
  }
  const folders: FileNode[] = []
  const files: FileNode[] = []
  const now = Date.now()
  // One clock reading for the whole listing: thousands of entries are made within a few milliseconds.
  const idPrefix = `fs_${now}_`
  const childPath = childPathOf(dirPath)
  for (const { name, isDirectory, isFile } of entries) {
    if (name.startsWith('.')) continue
    // Links are flagged neither way, and FIFOs, sockets and devices are not files: none is listed.
    if (isDirectory) {
      folders.push({ id: idPrefix + randomIdPart(), name, type: 'folder', children: [], isExpanded: false, lastModified: now, path: childPath(name) })
    } else if (isFile && isTextFile(name)) {
      files.push({ id: idPrefix + randomIdPart(), name, type: 'file', children: [], content: '', isExpanded: false, lastModified: now, path: childPath(name) })
    }
  }
  return [...folders.sort(byName), ...files.sort(byName)]
}

/** `joinPath(dirPath, name)` for every name of one listing, with the directory's part built once. */
function childPathOf(dirPath: string): (name: string) => string {
  const head = joinPath(dirPath, '')
  const separator = separatorOf(dirPath)
  const prefix = head.endsWith(separator) ? head : head + separator
  // A name holding a separator of either kind takes the general way.
  return (name) => (/[\\/]/.test(name) || head === '' ? joinPath(dirPath, name) : prefix + name)
}

/** Whether the web view runs on Windows, as it reports itself. */
function hostIsWindows(): boolean {
  return /^win/i.test(navigator.platform)
}

// Only absolute paths are probed: elsewhere "C:\\" names a folder below the working
// directory, and on Windows "/" is the root of whichever drive is current.
export async function detectPlatform(): Promise<Platform> {
  let platform: Platform = 'unknown'
  if (hostIsWindows()) {
    if (await probe('C:\\')) platform = 'windows'
  } else if (await probe('/')) platform = (await probe('/Applications')) ? 'macos' : 'linux'
  currentPlatform.value = platform
  return platform
}

/** Sub-directories of `dir` that are neither empty-named nor hidden, as paths; none when unreadable. */
async function mountPoints(dir: string): Promise<string[]> {
  try {
    const entries = await readDir(dir)
    return entries.filter((e) => e.isDirectory && e.name !== '' && !e.name.startsWith('.')).map((e) => `${dir}/${e.name}`)
  } catch {
    return []
  }
}

// Overlapping callers share one detection, so the list is never built twice over.
let drivesInFlight: Promise<string[]> | null = null

export function detectDrives(): Promise<string[]> {
  drivesInFlight ??= (async () => {
    const drives: string[] = []
    if (currentPlatform.value === 'windows') {
      for (let code = 'C'.charCodeAt(0); code <= 'Z'.charCodeAt(0); code++) {
        const letter = String.fromCharCode(code)
        if (await probe(`${letter}:\\`)) drives.push(`${letter}:`)
      }
    } else if (currentPlatform.value === 'macos') {
      drives.push('/', ...(await mountPoints('/Volumes')))
    } else {
      drives.push('/', ...(await mountPoints('/mnt')), ...(await mountPoints('/media')))
    }
    availableDrives.value = drives
    return drives
  })().finally(() => {
    drivesInFlight = null
  })
  return drivesInFlight
}

/** Removes a file, or a folder with everything in it, through the host's delete command. */
export async function deleteDiskEntry(path: string): Promise<void> {
  await invoke('delete_file', { filePath: path })
}

// ---- The lazily expanded disk tree ----

async function loadFsTree(root: string | null = null): Promise<void> {
  fsLoading.value = true
  try {
    if (currentPlatform.value === 'unknown') await detectPlatform()
    if (availableDrives.value.length === 0) await detectDrives()
    fsRootPath.value = root ?? getDefaultRoot()
    fsTree.value = await readDirEntries(fsRootPath.value)
  } finally {
    fsLoading.value = false
  }
}

async function loadChildren(node: FileNode): Promise<void> {
  if (!node.path || (node.children && node.children.length > 0)) return
  node.children = await readDirEntries(node.path)
}

async function toggleFsFolder(node: FileNode): Promise<void> {
  if (node.type !== 'folder') return
  if (node.isExpanded) {
    node.isExpanded = false
    return
  }
  node.isExpanded = true
  await loadChildren(node)
}

function closeAll(nodes: FileNode[]): void {
  for (const node of nodes) {
    if (node.type === 'folder') node.isExpanded = false
    closeAll(node.children ?? [])
  }
}

async function expandToPath(path: string): Promise<void> {
  const n = normalizePath(path)
  const pieces = pathPieces(n)
  const chain =
    currentPlatform.value === 'windows'
      ? pieces.slice(1).map((_, i) => `${pieces[0]}\\${pieces.slice(1, i + 2).join('\\')}`)
      : pieces.map((_, i) => `/${pieces.slice(0, i + 1).join('/')}`)
  closeAll(fsTree.value)
  let level = fsTree.value
  for (const step of chain) {
    const node = level.find((candidate) => candidate.path !== undefined && pathEquals(candidate.path, step))
    if (!node || node.type !== 'folder') return
    node.isExpanded = true
    await loadChildren(node)
    level = node.children ?? []
  }
}

function findNodeByPath(nodes: FileNode[], path: string): FileNode | null {
  for (const node of nodes) {
    if (node.path !== undefined && pathEquals(node.path, path)) return node
    const inner = findNodeByPath(node.children ?? [], path)
    if (inner) return inner
  }
  return null
}

export function useFileSystem() {
  return {
    fsTree,
    fsLoading,
    fsRootPath,
    availableDrives,
    currentPlatform,
    loadFsTree,
    toggleFsFolder,
    loadChildren,
    expandToPath,
    findNodeByPath,
    readDirEntries,
    detectPlatform,
    detectDrives,
    joinPath,
    normalizePath,
    pathEquals,
    isWindowsRoot,
    getWindowsDrive,
    getDefaultRoot,
  }
}
