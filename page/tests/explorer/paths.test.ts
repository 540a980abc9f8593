import { describe, expect, it } from 'vitest'
import {
  breadcrumbsOf,
  getDirPath,
  getWindowsDrive,
  isSameOrInside,
  isWindowsRoot,
  joinPath,
  lastPathPiece,
  normalizePath,
  parentDirPath,
} from '../../src/composables/useFileSystem'

describe('joinPath', () => {
  it.each([
    [[], ''],
    [['C:\\', 'Users'], 'C:\\Users'],
    [['C:\\Users\\', '\\a\\'], 'C:\\Users\\a'],
    [['/', 'home'], '/home'],
    [['/mnt/usb', 'a'], '/mnt/usb/a'],
    [['/', '/'], '/'],
    [['/', '', 'x'], '/x'],
    [['\\\\server\\share', 'docs'], '\\\\server\\share\\docs'],
    // A POSIX directory whose name holds a backslash, and a file name that does.
    [['/tmp/a\\b', 'c.md'], '/tmp/a\\b/c.md'],
    [['/tmp', 'x\\'], '/tmp/x\\'],
  ])('joins %j into %j', (parts, joined) => {
    expect(joinPath(...parts)).toBe(joined)
  })
})

type Row = [path: string, normalized: string, dirOfFile: string, crumbs: Array<[string, string]>, up: string | null]

// Each path as a directory (normalised, its crumbs and what Up shows) and as a file (its directory).
const rows: Row[] = [
  ['C:\\Users\\test', 'C:\\Users\\test', 'C:\\Users', [['C:', 'C:\\'], ['Users', 'C:\\Users'], ['test', 'C:\\Users\\test']], 'C:\\Users'],
  ['C:\\Users', 'C:\\Users', 'C:\\', [['C:', 'C:\\'], ['Users', 'C:\\Users']], 'C:\\'],
  ['C:\\', 'C:\\', 'C:\\', [['C:', 'C:\\']], 'C:\\'],
  ['c:\\\\', 'c:\\', 'c:\\', [['c:', 'c:\\']], 'c:\\'],
  ['C:', 'C:/', 'C:\\', [['C:', 'C:\\']], 'C:\\'],
  ['C:/', 'C:/', 'C:\\', [['C:', 'C:\\']], 'C:\\'],
  ['D:/work/x', 'D:/work/x', 'D:/work', [['D:', 'D:\\'], ['work', 'D:\\work'], ['x', 'D:\\work\\x']], 'D:/work'],
  ['C:/Users\\\\x\\', 'C:\\Users\\x', 'C:\\Users', [['C:', 'C:\\'], ['Users', 'C:\\Users'], ['x', 'C:\\Users\\x']], 'C:\\Users'],
  ['C:\\notes\\a.md', 'C:\\notes\\a.md', 'C:\\notes', [['C:', 'C:\\'], ['notes', 'C:\\notes'], ['a.md', 'C:\\notes\\a.md']], 'C:\\notes'],
  ['/', '/', '/', [['/', '/']], null],
  ['', '', '/', [['/', '/']], null],
  ['/home', '/home', '/', [['/', '/'], ['home', '/home']], '/'],
  ['/home//user/', '/home/user', '/home', [['/', '/'], ['home', '/home'], ['user', '/home/user']], '/home'],
  ['/mnt/usb', '/mnt/usb', '/mnt', [['/', '/'], ['mnt', '/mnt'], ['usb', '/mnt/usb']], '/mnt'],
  // "/" is the only separator of a path that starts with it: a backslash is part of a name.
  ['/tmp/a\\b', '/tmp/a\\b', '/tmp', [['/', '/'], ['tmp', '/tmp'], ['a\\b', '/tmp/a\\b']], '/tmp'],
  ['/tmp/x\\/', '/tmp/x\\', '/tmp', [['/', '/'], ['tmp', '/tmp'], ['x\\', '/tmp/x\\']], '/tmp'],
  ['/\\\\', '/\\\\', '/', [['/', '/'], ['\\\\', '/\\\\']], '/'],
  // Network shares keep both leading backslashes; a share's root is as far up as Up goes.
  ['\\\\server\\share\\docs\\', '\\\\server\\share\\docs', '\\\\server\\share', [['\\\\server\\share', '\\\\server\\share\\'], ['docs', '\\\\server\\share\\docs']], '\\\\server\\share'],
  ['\\\\server\\share', '\\\\server\\share', '\\\\server\\share', [['\\\\server\\share', '\\\\server\\share\\']], '\\\\server\\share'],
  ['\\\\', '\\', 'C:\\', [], null],
]

describe.each(rows)('%j', (path, normalized, dirOfFile, crumbs, up) => {
  it('normalises, gives the directory of a file, its crumbs and the directory above', () => {
    expect(normalizePath(path)).toBe(normalized)
    expect(getDirPath(path)).toBe(dirOfFile)
    expect(breadcrumbsOf(path).map((c) => [c.name, c.path])).toEqual(crumbs)
    expect(parentDirPath(path)).toBe(up)
  })
})

describe('drives', () => {
  it.each([
    ['C:\\', true, 'C:'],
    ['c:', true, 'C:'],
    ['d:\\\\/', true, 'D:'],
    ['c:\\x', false, 'C:'],
    ['/', false, null],
    ['/c:', false, null],
    ['1:\\', false, null],
  ])('%j is a drive root: %j; its drive is %j', (path, root, drive) => {
    expect(isWindowsRoot(path)).toBe(root)
    expect(getWindowsDrive(path)).toBe(drive)
  })
})

describe('isSameOrInside', () => {
  it.each([
    ['/d/a.md', '/d/a.md', true],
    ['/d/sub/a.md', '/d', true],
    ['/d/sub/a.md', '/d/', true],
    ['/dx/a.md', '/d', false],
    ['/d', '/d/sub', false],
    ['/anything', '/', true],
    ['C:\\d\\a.md', 'C:\\d', true],
    ['C:\\dx', 'C:\\d', false],
  ])('%j in %j: %j', (path, dir, inside) => {
    expect(isSameOrInside(path, dir)).toBe(inside)
  })
})

describe('lastPathPiece', () => {
  it.each([
    ['C:\\notes\\a.md', 'a.md'],
    ['C:/notes\\a.md', 'a.md'],
    ['/home/u/a.md', 'a.md'],
    ['/tmp/a\\b.md', 'a\\b.md'],
    ['/home/u/', ''],
    ['a.md', 'a.md'],
  ])('%j ends with %j', (path, piece) => {
    expect(lastPathPiece(path)).toBe(piece)
  })
})
