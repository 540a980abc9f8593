import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import type { Tab } from '../../src/types'

const shell = vi.hoisted(() => ({
  confirm: vi.fn(),
  open: vi.fn(),
  save: vi.fn(),
  readTextFileChecked: vi.fn(),
  writeTextFile: vi.fn(),
  writeFile: vi.fn(),
}))
vi.mock('../../src/shell', () => shell)

import { fileNameOf, useTabs } from '../../src/composables/useTabs'
import { formatSaveAge, useAutoSave } from '../../src/composables/useAutoSave'
import { tabWriter } from '../../src/composables/useDocuments'
import { reportAfterPaint } from '../../src/utils/editor/reportAfterPaint'
import {
  addRecentFile,
  exportFile,
  loadRecentFiles,
  openFile,
  RECENT_FILES_KEY,
  saveAsFile,
} from '../../src/utils/fileOperations'

/** A write that ends only when the test says so. */
function pendingWrite() {
  let finish!: () => void
  let fail!: (error: Error) => void
  const promise = new Promise<void>((resolve, reject) => {
    finish = resolve
    fail = reject
  })
  return { promise, finish, fail }
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

beforeEach(() => {
  for (const fn of Object.values(shell)) fn.mockReset()
  shell.writeTextFile.mockResolvedValue(undefined)
  localStorage.clear()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('tab set', () => {
  it('gives tabs made in one millisecond different ids', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 })
    const { createNewTab, tabs } = useTabs()
    createNewTab('a')
    createNewTab('b')
    createNewTab('c')
    expect(tabs.value.map((tab) => tab.id)).toEqual(['tab-1700000000000', 'tab-1700000000001', 'tab-1700000000002'])
  })

  it('closes B to C, then C to A, then A to the empty state', async () => {
    const set = useTabs()
    const [a, b, c] = ['A', 'B', 'C'].map((text) => set.createNewTab(text).id)
    set.switchTab(b)
    expect(await set.closeTab(b)).toBe(true)
    expect(set.activeTabId.value).toBe(c)
    await set.closeTab(c)
    expect(set.activeTabId.value).toBe(a)
    await set.closeTab(a)
    expect(set.activeTabId.value).toBeNull()
    expect(set.activeTab.value).toBeNull()
    expect(await set.closeTab(a)).toBe(false)
    expect(shell.confirm).not.toHaveBeenCalled()
  })

  it('keeps the active tab when another one closes', async () => {
    const set = useTabs()
    const a = set.createNewTab('A').id
    const b = set.createNewTab('B').id
    await set.closeTab(a)
    expect(set.activeTabId.value).toBe(b)
  })

  it.each([
    [false, true],
    [true, false],
  ])('asks before closing an unsaved tab (answer %s keeps it: %s)', async (answer, kept) => {
    shell.confirm.mockResolvedValue(answer)
    const set = useTabs()
    const tab = set.openFileInTab('/d/notes.md', 'x')
    set.updateTabContent(tab.id, 'xy')
    expect(await set.closeTab(tab.id)).toBe(!kept)
    expect(shell.confirm).toHaveBeenCalledWith('文件 "notes.md" 未保存，确定要关闭吗？')
    expect(set.tabs.value.length).toBe(kept ? 1 : 0)
    if (kept) expect(set.activeTab.value?.content).toBe('xy')
  })

  it('treats a dismissed question as no', async () => {
    shell.confirm.mockRejectedValue(new Error('dismissed'))
    const set = useTabs()
    const tab = set.createNewTab('')
    set.updateTabContent(tab.id, 'typed')
    expect(await set.closeTab(tab.id)).toBe(false)
    expect(set.tabs.value).toHaveLength(1)
  })

  it('activates the open tab of a path and keeps its unsaved text', () => {
    const set = useTabs()
    const first = set.openFileInTab('C:\\docs\\a.md', 'disk')
    set.updateTabContent(first.id, 'edited')
    set.createNewTab('other')
    const again = set.openFileInTab('C:\\docs\\a.md', 'disk again')
    expect(again.id).toBe(first.id)
    expect(set.activeTabId.value).toBe(first.id)
    expect(again.content).toBe('edited')
    expect(again.isDirty).toBe(true)
    expect(set.openFileInTab('C:\\docs\\A.md', '').id).not.toBe(first.id)
  })

  it('marks a tab unsaved only when its text changes', () => {
    const set = useTabs()
    const tab = set.openFileInTab('/a.md', 'same')
    set.updateTabContent(tab.id, 'same')
    expect(tab.isDirty).toBe(false)
    set.updateTabContent(tab.id, 'other')
    expect(tab.isDirty).toBe(true)
    set.updateTabContent('tab-missing', 'x')
  })

  it.each([
    ['/home/u/plan.md', 'plan.md'],
    ['C:\\docs\\a.b.md', 'a.b.md'],
    ['C:\\docs/mixed\\x.txt', 'x.txt'],
    ['/home/u/', 'untitled.md'],
  ])('titles %s as %s', (path, title) => {
    expect(fileNameOf(path)).toBe(title)
  })

  it('flags a file whose bytes were not UTF-8', () => {
    const set = useTabs()
    expect(set.openFileInTab('/bad.md', '\uFFFD', false).invalidUtf8).toBe(true)
    expect(set.openFileInTab('/good.md', 'ok').invalidUtf8).toBeUndefined()
  })
})

describe('one write per tab', () => {
  it('starts a second write of a tab only after the first has ended, and never waits on other tabs', async () => {
    const { withTabWrite } = useTabs()
    const order: string[] = []
    const first = pendingWrite()
    const a1 = withTabWrite('a', async () => {
      order.push('a1 start')
      await first.promise
      order.push('a1 end')
    })
    const a2 = withTabWrite('a', async () => {
      order.push('a2 start')
    })
    const b1 = withTabWrite('b', async () => {
      order.push('b1 start')
    })
    await flush()
    expect(order).toEqual(['a1 start', 'b1 start'])
    first.finish()
    await Promise.all([a1, a2, b1])
    expect(order).toEqual(['a1 start', 'b1 start', 'a1 end', 'a2 start'])
  })

  it('goes on after a failed write and reports the failure to its caller', async () => {
    const { withTabWrite, isWriting, writesSettled } = useTabs()
    const failed = withTabWrite('a', async () => {
      throw new Error('disk full')
    })
    const next = withTabWrite('a', async () => 'written')
    expect(isWriting('a')).toBe(true)
    await expect(failed).rejects.toThrow('disk full')
    await expect(next).resolves.toBe('written')
    await writesSettled()
    expect(isWriting('a')).toBe(false)
  })
})

describe('file operations', () => {
  it('opens with the Markdown filters and reads the first chosen path', async () => {
    shell.open.mockResolvedValue(['/d/a.md', '/d/b.md'])
    shell.readTextFileChecked.mockResolvedValue({ text: 'hello', valid: true })
    expect(await openFile()).toEqual({ path: '/d/a.md', content: 'hello', valid: true })
    expect(shell.open.mock.calls[0][0].filters).toEqual([
      { name: 'Markdown 文件', extensions: ['md', 'markdown', 'txt'] },
      { name: '所有文件', extensions: ['*'] },
    ])
    expect(shell.readTextFileChecked).toHaveBeenCalledWith('/d/a.md')
  })

  it('passes a read failure on unchanged', async () => {
    shell.open.mockResolvedValue('/d/gone.md')
    shell.readTextFileChecked.mockRejectedValue('No such file or directory (os error 2)')
    await expect(openFile()).rejects.toBe('No such file or directory (os error 2)')
  })

  it.each([
    ['save as', () => saveAsFile('untitled.md', 'text')],
    ['export', () => exportFile('t.xlsx', new Uint8Array([1]), 'xlsx')],
    ['open', () => openFile()],
  ])('%s: a cancelled dialog writes nothing and gives null', async (_name, run) => {
    shell.open.mockResolvedValue(null)
    shell.save.mockResolvedValue(null)
    expect(await run()).toBeNull()
    expect(shell.writeTextFile).not.toHaveBeenCalled()
    expect(shell.writeFile).not.toHaveBeenCalled()
  })

  it('saves as with the suggested name and three filters', async () => {
    shell.save.mockResolvedValue('/d/plan.md')
    expect(await saveAsFile('untitled.md', 'text')).toBe('/d/plan.md')
    expect(shell.save).toHaveBeenCalledWith({
      defaultPath: 'untitled.md',
      filters: [
        { name: 'Markdown 文件', extensions: ['md', 'markdown'] },
        { name: '文本文件', extensions: ['txt'] },
        { name: '所有文件', extensions: ['*'] },
      ],
    })
    expect(shell.writeTextFile).toHaveBeenCalledWith('/d/plan.md', 'text')
  })

  it('exports with one upper-case filter for the extension', async () => {
    shell.save.mockResolvedValue('/d/t.xlsx')
    const bytes = new Uint8Array([1, 2])
    expect(await exportFile('t.xlsx', bytes, 'xlsx')).toBe('/d/t.xlsx')
    expect(shell.save.mock.calls[0][0].filters).toEqual([{ name: 'XLSX', extensions: ['xlsx'] }])
    expect(shell.writeFile).toHaveBeenCalledWith('/d/t.xlsx', bytes)
  })
})

describe('recent files', () => {
  it('keeps the ten newest of eleven files', () => {
    for (let i = 1; i <= 11; i++) addRecentFile(`/d/${i}.md`)
    const list = loadRecentFiles()
    expect(list).toHaveLength(10)
    expect(list[0]).toBe('/d/11.md')
    expect(list).not.toContain('/d/1.md')
    expect(JSON.parse(localStorage.getItem(RECENT_FILES_KEY)!)).toEqual(list)
  })

  it('moves a reopened entry to the front without duplicating it', () => {
    for (const name of ['a', 'b', 'c', 'd']) addRecentFile(`/d/${name}.md`)
    expect(addRecentFile('/d/b.md')).toEqual(['/d/b.md', '/d/d.md', '/d/c.md', '/d/a.md'])
  })

  it('counts paths that differ in letter case as two entries', () => {
    addRecentFile('/d/Notes.md')
    expect(addRecentFile('/d/notes.md')).toEqual(['/d/notes.md', '/d/Notes.md'])
  })

  it.each(['{not json', '"a text"', '[1, 2]', '{"0": "/a.md"}'])('treats the stored value %s as empty', (stored) => {
    localStorage.setItem(RECENT_FILES_KEY, stored)
    expect(loadRecentFiles()).toEqual([])
    expect(addRecentFile('/d/a.md')).toEqual(['/d/a.md'])
  })

  it('gives null when the storage refuses the write', () => {
    vi.stubGlobal('localStorage', {
      getItem: () => '["/d/old.md"]',
      setItem: () => {
        throw new Error('quota')
      },
    })
    expect(addRecentFile('/d/a.md')).toBeNull()
    vi.unstubAllGlobals()
  })
})

describe('auto-save', () => {
  function workbench() {
    const set = useTabs()
    const autoSave = useAutoSave(set.tabs, tabWriter(set), 30000)
    return { ...set, ...autoSave }
  }

  function edited(set: ReturnType<typeof useTabs>, path: string | null, text = 'edited'): Tab {
    const tab = path ? set.openFileInTab(path, 'disk') : set.createNewTab('')
    set.updateTabContent(tab.id, text)
    return tab
  }

  it('takes in the edits the editor still holds back: a tick, a write and a close act on the text as typed', async () => {
    vi.useFakeTimers()
    const w = workbench()
    const tab = w.openFileInTab('/d/a.md', 'disk')
    reportAfterPaint(w, () => w.updateTabContent(tab.id, 'typed'))
    w.startAutoSave()
    await vi.advanceTimersByTimeAsync(30000)
    expect(shell.writeTextFile.mock.calls).toEqual([['/d/a.md', 'typed']])

    reportAfterPaint(w, () => w.updateTabContent(tab.id, 'typed more'))
    await tabWriter(w)(tab.id, async (_tab, text) => {
      expect(text).toBe('typed more')
      return '/d/a.md'
    })
    expect(tab.isDirty).toBe(false)

    shell.confirm.mockResolvedValue(false)
    reportAfterPaint(w, () => w.updateTabContent(tab.id, 'typed again'))
    expect(await w.closeTab(tab.id)).toBe(false)
    expect(shell.confirm).toHaveBeenCalledTimes(1)
    expect(tab.content).toBe('typed again')
  })

  it('writes unsaved tabs with a path at the first tick, and nothing else', async () => {
    vi.useFakeTimers()
    const w = workbench()
    const withPath = edited(w, '/d/a.md')
    const untitled = edited(w, null)
    const clean = w.openFileInTab('/d/clean.md', 'disk')
    w.startAutoSave()
    await vi.advanceTimersByTimeAsync(29999)
    expect(shell.writeTextFile).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(shell.writeTextFile.mock.calls).toEqual([['/d/a.md', 'edited']])
    expect(withPath.isDirty).toBe(false)
    expect(untitled.isDirty).toBe(true)
    expect(clean.isDirty).toBe(false)
    expect(w.getLastSavedTimeString(withPath.id)).toBe('0秒前')
    expect(w.getLastSavedTimeString(untitled.id)).toBe('未保存')
  })

  it('never writes a tab whose file did not decode', async () => {
    vi.useFakeTimers()
    const w = workbench()
    const tab = w.openFileInTab('/d/latin1.md', 'caf\uFFFD', false)
    w.updateTabContent(tab.id, 'caf\uFFFD!')
    w.startAutoSave()
    await vi.advanceTimersByTimeAsync(90000)
    expect(shell.writeTextFile).not.toHaveBeenCalled()
    expect(tab.isDirty).toBe(true)
  })

  it('retries a failing tab silently at every tick and still writes the others', async () => {
    vi.useFakeTimers()
    const w = workbench()
    shell.writeTextFile.mockImplementation(async (path: string) => {
      if (path === '/d/locked.md') throw new Error('Permission denied (os error 13)')
    })
    const locked = edited(w, '/d/locked.md')
    const fine = edited(w, '/d/fine.md')
    w.startAutoSave()
    await vi.advanceTimersByTimeAsync(60000)
    expect(shell.writeTextFile.mock.calls.map(([path]) => path)).toEqual([
      '/d/locked.md', '/d/fine.md', '/d/locked.md',
    ])
    expect(locked.isDirty).toBe(true)
    expect(fine.isDirty).toBe(false)
  })

  it('keeps a tab unsaved when it was edited during its write, and writes the newer text next', async () => {
    vi.useFakeTimers()
    const w = workbench()
    const write = pendingWrite()
    shell.writeTextFile.mockReturnValueOnce(write.promise)
    const tab = edited(w, '/d/a.md', 'first')
    w.startAutoSave()
    await vi.advanceTimersByTimeAsync(30000)
    w.updateTabContent(tab.id, 'second')
    write.finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(tab.isDirty).toBe(true)
    await vi.advanceTimersByTimeAsync(30000)
    expect(shell.writeTextFile.mock.calls.map(([, text]) => text)).toEqual(['first', 'second'])
    expect(tab.isDirty).toBe(false)
  })

  it('skips a tick while the previous one is still writing', async () => {
    vi.useFakeTimers()
    const w = workbench()
    const write = pendingWrite()
    shell.writeTextFile.mockReturnValueOnce(write.promise)
    edited(w, '/d/a.md')
    edited(w, '/d/b.md')
    w.startAutoSave()
    await vi.advanceTimersByTimeAsync(90000)
    expect(shell.writeTextFile).toHaveBeenCalledTimes(1)
    write.finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(shell.writeTextFile.mock.calls.map(([path]) => path)).toEqual(['/d/a.md', '/d/b.md'])
  })

  it('waits behind a save of the same tab and writes nothing when that save left it clean', async () => {
    vi.useFakeTimers()
    const w = workbench()
    const tab = edited(w, '/d/a.md')
    const save = pendingWrite()
    const explicit = w.withTabWrite(tab.id, async () => {
      await save.promise
      w.markTabAsSaved(tab.id)
    })
    w.startAutoSave()
    await vi.advanceTimersByTimeAsync(30000)
    expect(shell.writeTextFile).not.toHaveBeenCalled()
    save.finish()
    await explicit
    await vi.advanceTimersByTimeAsync(0)
    expect(shell.writeTextFile).not.toHaveBeenCalled()
  })

  it('stops ticking and hands back the tick in progress', async () => {
    vi.useFakeTimers()
    const w = workbench()
    const write = pendingWrite()
    shell.writeTextFile.mockReturnValueOnce(write.promise)
    const tab = edited(w, '/d/a.md')
    w.startAutoSave()
    await vi.advanceTimersByTimeAsync(30000)
    let stopped = false
    void w.stopAutoSave().then(() => (stopped = true))
    await vi.advanceTimersByTimeAsync(0)
    expect(stopped).toBe(false)
    write.finish()
    await vi.advanceTimersByTimeAsync(0)
    expect(stopped).toBe(true)
    w.updateTabContent(tab.id, 'later')
    await vi.advanceTimersByTimeAsync(120000)
    expect(shell.writeTextFile).toHaveBeenCalledTimes(1)
  })

  it.each([
    [0, '0秒前'],
    [59, '59秒前'],
    [60, '1分钟前'],
    [3599, '59分钟前'],
    [3600, '14:05'],
  ])('reads the age after %i s as %s', (seconds, text) => {
    const savedAt = new Date(2025, 0, 2, 14, 5, 30).getTime()
    expect(formatSaveAge(savedAt, savedAt + seconds * 1000)).toBe(text)
  })

  it('reads "未保存" before any auto-save and pads early hours', () => {
    expect(formatSaveAge(null, Date.now())).toBe('未保存')
    const savedAt = new Date(2025, 0, 2, 9, 5).getTime()
    expect(formatSaveAge(savedAt, savedAt + 7200_000)).toBe('09:05')
  })
})
