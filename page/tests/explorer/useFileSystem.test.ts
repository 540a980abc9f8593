import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const shell = vi.hoisted(() => ({ readDir: vi.fn(), invoke: vi.fn() }))
vi.mock('../../src/shell', () => shell)

import type { DirEntry } from '../../src/shell'
import { fileIcon, isTextFile, TEXT_FILE_EXTENSIONS } from '../../src/composables/useFileSystem'

type Fs = typeof import('../../src/composables/useFileSystem')

/** A fresh copy of the module (its state is one per page) over a fake disk of listings. */
async function freshModule(disk: Record<string, DirEntry[]>): Promise<Fs> {
  vi.resetModules()
  shell.readDir.mockReset()
  shell.readDir.mockImplementation(async (path: string) => {
    const listing = disk[path]
    if (!listing) throw new Error(`failed to read dir at path: ${path}`)
    return listing
  })
  return import('../../src/composables/useFileSystem')
}

const dir = (name: string): DirEntry => ({ name, isDirectory: true, isFile: false, isSymlink: false })
const file = (name: string): DirEntry => ({ name, isDirectory: false, isFile: true, isSymlink: false })
const link = (name: string): DirEntry => ({ name, isDirectory: false, isFile: false, isSymlink: true })
// A FIFO, socket or device: the listing flags it neither a directory nor a file.
const special = (name: string): DirEntry => ({ name, isDirectory: false, isFile: false, isSymlink: false })

const readPaths = (): string[] => shell.readDir.mock.calls.map(([path]) => path)
const names = (nodes: Array<{ name: string }>) => nodes.map((n) => n.name)

/** The system the web view says it runs on. */
const onHost = (platform: string) => vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform)
const WINDOWS = 'Win32'
const LINUX = 'Linux x86_64'
const MAC = 'MacIntel'

beforeEach(() => shell.invoke.mockReset())
afterEach(() => vi.restoreAllMocks())

describe('the text-file filter', () => {
  it('holds 75 extensions', () => {
    expect(TEXT_FILE_EXTENSIONS.size).toBe(75)
  })

  it.each([
    ['README', true], ['Makefile', true], ['LICENSE', true], ['Dockerfile', true], ['CHANGELOG', true],
    ['LICENSE-MIT', false], ['photo.png', false], ['notes.MD', true], ['a.markdown', true],
    ['script.R', true], ['script.r', true], ['.gitignore', false], ['x.gitignore', true],
    ['.env', false], ['readme.', false], ['archive.tar.gz', false], ['data.CSV', true], ['noext', false],
    ['Cargo.toml', true], ['a.b.ts', true],
  ])('%j is text: %j', (name, text) => {
    expect(isTextFile(name)).toBe(text)
  })

  it.each([
    [{ name: 'a.md', type: 'file' }, '📝'],
    [{ name: 'A.MARKDOWN', type: 'file' }, '📝'],
    [{ name: 'x.tsx', type: 'file' }, '⚛️'],
    [{ name: 'Cargo.toml', type: 'file' }, '🦀'],
    [{ name: 'cargo.toml', type: 'file' }, '⚙️'],
    [{ name: 'package.json', type: 'file' }, '📦'],
    [{ name: 'tsconfig.json', type: 'file' }, '⚙️'],
    [{ name: 'other.json', type: 'file' }, '📋'],
    [{ name: 'run.sh', type: 'file' }, '🖥️'],
    [{ name: 'README', type: 'file' }, '📄'],
    [{ name: 'notes.md', type: 'folder' }, '📁'],
  ] as const)('%j shows %s', (node, icon) => {
    expect(fileIcon(node)).toBe(icon)
  })
})

describe('readDirEntries', () => {
  it('lists folders, then text files, each in the zh-CN collation; hidden, links, special files and other files are left out', async () => {
    const fs = await freshModule({
      '/d': [
        file('notes.MD'), file('README'), file('Makefile'), file('LICENSE-MIT'), file('photo.png'), dir('.git'),
        file('.hidden.md'), link('link.md'), link('linked-dir'), special('pipe.md'), special('README.txt'),
        dir('zeta'), dir('阿尔法'), dir('Beta'), file('中文.md'), file('apple.txt'), file('Zebra.md'),
      ],
    })
    const collator = new Intl.Collator('zh-CN')
    const nodes = await fs.readDirEntries('/d')
    const folders = nodes.filter((n) => n.type === 'folder')
    const files = nodes.filter((n) => n.type === 'file')
    expect(names(folders)).toEqual(['Beta', 'zeta', '阿尔法'].sort(collator.compare))
    expect(names(files)).toEqual(['notes.MD', 'README', 'Makefile', '中文.md', 'apple.txt', 'Zebra.md'].sort(collator.compare))
    expect(names(nodes)).toEqual([...names(folders), ...names(files)])
    expect(nodes[0]).toMatchObject({ path: `/d/${nodes[0].name}`, children: [], isExpanded: false })
    expect(files[0]).toMatchObject({ content: '' })
    expect(nodes[0].id).toMatch(/^fs_\d+_[0-9a-z]{1,7}$/)
    expect(new Set(nodes.map((n) => n.id)).size).toBe(nodes.length)
  })

  it('builds each path with the directory\'s own separator', async () => {
    const fs = await freshModule({ 'C:\\Users': [file('a.md')], '/': [dir('home')], '/tmp/a\\b': [file('c\\d.md')] })
    expect((await fs.readDirEntries('C:\\Users'))[0].path).toBe('C:\\Users\\a.md')
    expect((await fs.readDirEntries('/'))[0].path).toBe('/home')
    expect((await fs.readDirEntries('/tmp/a\\b'))[0].path).toBe('/tmp/a\\b/c\\d.md')
  })

  it.each([
    ['/', 'a.md'], ['/home/user/', 'a.md'], ['//srv//x//', 'b.md'], ['C:\\', 'c.md'], ['C:\\Users\\', 'x.md'],
    ['C:/Users', 'x.md'], ['/tmp', 'c\\d.md'], ['\\\\srv\\share', 'a.md'], ['\\', 'a.md'],
  ])('lists %j\'s entry %j at the path joinPath gives', async (dirPath, name) => {
    const fs = await freshModule({ [dirPath]: [file(name)] })
    expect((await fs.readDirEntries(dirPath))[0].path).toBe(fs.joinPath(dirPath, name))
  })

  it('gives the empty list for a directory that cannot be read', async () => {
    const fs = await freshModule({})
    expect(await fs.readDirEntries('/nowhere')).toEqual([])
  })
})

describe('platform and drives', () => {
  it.each([
    ['windows', WINDOWS, { 'C:\\': [], 'D:\\': [], 'F:\\': [] }, ['C:', 'D:', 'F:']],
    ['macos', MAC, { '/': [], '/Applications': [], '/Volumes': [dir('Macintosh HD'), dir('.hidden'), file('x'), dir('USB')] }, ['/', '/Volumes/Macintosh HD', '/Volumes/USB']],
    ['linux', LINUX, { '/': [], '/mnt': [dir('usb'), link('l'), dir('.x')], '/media': [dir('cd')] }, ['/', '/mnt/usb', '/media/cd']],
    ['linux', LINUX, { '/': [] }, ['/']],
    ['unknown', LINUX, {}, ['/']],
    // Started from a folder that holds folders named C:\ and D:\: relative paths, not drives.
    ['linux', LINUX, { 'C:\\': [], 'D:\\': [], '/': [] }, ['/']],
    // On Windows "/" is the current drive's root, not a sign of another system.
    ['unknown', WINDOWS, { '/': [], '/Applications': [] }, ['/']],
  ] as const)('finds %s (web view on %s) and its drives', async (platform, host, disk, drives) => {
    onHost(host)
    const fs = await freshModule(disk as Record<string, DirEntry[]>)
    const { currentPlatform, availableDrives } = fs.useFileSystem()
    expect(currentPlatform.value).toBe('unknown')
    expect(await fs.detectPlatform()).toBe(platform)
    await fs.detectDrives()
    expect(currentPlatform.value).toBe(platform)
    expect(availableDrives.value).toEqual(drives)
    if (host !== WINDOWS) expect(readPaths().filter((path) => !path.startsWith('/'))).toEqual([])
  })

  it('probes the letters C to Z one after another, never A or B, never two at once', async () => {
    onHost(WINDOWS)
    const fs = await freshModule({ 'C:\\': [] })
    await fs.detectPlatform()
    shell.readDir.mockClear()
    let open = 0
    let most = 0
    shell.readDir.mockImplementation(async (path: string) => {
      most = Math.max(most, ++open)
      await new Promise((r) => setTimeout(r, 1))
      open--
      if (path !== 'C:\\') throw new Error('no drive')
      return []
    })
    await fs.detectDrives()
    const probed = shell.readDir.mock.calls.map(([path]) => path)
    expect(probed).toEqual([...'CDEFGHIJKLMNOPQRSTUVWXYZ'].map((letter) => `${letter}:\\`))
    expect(most).toBe(1)
  })

  it('shares one detection between overlapping callers', async () => {
    const fs = await freshModule({ '/': [], '/mnt': [dir('usb')] })
    await fs.detectPlatform()
    await Promise.all([fs.detectDrives(), fs.detectDrives()])
    expect(fs.useFileSystem().availableDrives.value).toEqual(['/', '/mnt/usb'])
    expect(shell.readDir.mock.calls.filter(([path]) => path === '/mnt')).toHaveLength(1)
  })

  it('compares paths without letter case on Windows only', async () => {
    onHost(WINDOWS)
    const fs = await freshModule({ 'C:\\': [] })
    expect(fs.pathEquals('/D/a', '/d/a')).toBe(false)
    expect(fs.pathEquals('/d//a/', '/d/a')).toBe(true)
    expect(fs.getDefaultRoot()).toBe('/')
    await fs.detectPlatform()
    expect(fs.pathEquals('c:\\users\\A\\', 'C:\\Users\\\\a')).toBe(true)
    expect(fs.getDefaultRoot()).toBe('C:\\')
  })
})

describe('the disk tree', () => {
  const disk = {
    '/': [dir('home'), dir('etc'), file('notes.md')],
    '/home': [dir('user')],
    '/home/user': [dir('docs'), file('a.md')],
    '/home/user/docs': [],
    '/etc': [],
  }

  it('loads the root, opens folders lazily and expands to a path', async () => {
    const fs = await freshModule(disk)
    const api = fs.useFileSystem()
    await api.loadFsTree()
    expect(api.fsRootPath.value).toBe('/')
    expect(api.currentPlatform.value).toBe('linux')
    expect(names(api.fsTree.value)).toEqual(['etc', 'home', 'notes.md'])
    expect(api.fsLoading.value).toBe(false)

    const etc = api.fsTree.value[0]
    await api.toggleFsFolder(etc)
    expect(etc.isExpanded).toBe(true)
    await api.toggleFsFolder(etc)
    expect(etc.isExpanded).toBe(false)
    // A folder that proved empty is read again next time.
    await api.loadChildren(etc)
    expect(shell.readDir.mock.calls.filter(([p]) => p === '/etc')).toHaveLength(2)

    await api.expandToPath('/home/user/docs/')
    const home = api.fsTree.value[1]
    const user = home.children![0]
    expect([home.isExpanded, user.isExpanded, user.children![0].isExpanded]).toEqual([true, true, true])
    expect(api.findNodeByPath(api.fsTree.value, '/home//user/a.md')?.name).toBe('a.md')
    expect(api.findNodeByPath(api.fsTree.value, '/nowhere')).toBeNull()

    // Expanding elsewhere closes what was open; a file ends the walk.
    await api.expandToPath('/notes.md/x')
    expect([home.isExpanded, user.isExpanded]).toEqual([false, false])
    await api.toggleFsFolder(api.fsTree.value[2])
    expect(api.fsTree.value[2].isExpanded).toBe(false)
  })

  it('loads an empty tree from a root that cannot be read', async () => {
    const fs = await freshModule({ '/': [] })
    const api = fs.useFileSystem()
    await api.loadFsTree('/gone')
    expect([api.fsRootPath.value, api.fsTree.value, api.fsLoading.value]).toEqual(['/gone', [], false])
  })
})

describe('deleteDiskEntry', () => {
  it('calls the host\'s delete command and passes its failure on unchanged', async () => {
    const fs = await freshModule({})
    shell.invoke.mockResolvedValueOnce(null)
    await fs.deleteDiskEntry('/d/a.md')
    expect(shell.invoke).toHaveBeenCalledWith('delete_file', { filePath: '/d/a.md' })
    const failure = { code: 'NOT_FOUND', message: '文件不存在: /d/b.md' }
    shell.invoke.mockRejectedValueOnce(failure)
    await expect(fs.deleteDiskEntry('/d/b.md')).rejects.toBe(failure)
  })
})
