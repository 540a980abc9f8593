import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import type { DirEntry } from '../../src/shell'
import { i18n, setLocale } from '../../src/i18n'

const shell = vi.hoisted(() => ({ readDir: vi.fn(), invoke: vi.fn(), confirm: vi.fn(), message: vi.fn() }))
vi.mock('../../src/shell', () => shell)

const dir = (name: string): DirEntry => ({ name, isDirectory: true, isFile: false, isSymlink: false })
const file = (name: string): DirEntry => ({ name, isDirectory: false, isFile: true, isSymlink: false })

let disk: Record<string, DirEntry[]>
let wrapper: VueWrapper

/** Mounts a fresh explorer (with a fresh shared module, as at page start) over `disk`. */
async function mountExplorer(props: Record<string, unknown> = {}) {
  vi.resetModules()
  const { default: FileExplorer } = await import('../../src/components/FileExplorer.vue')
  wrapper = mount(FileExplorer, { props, attachTo: document.body, global: { plugins: [i18n] } })
  await flushPromises()
  return wrapper
}

const rows = () => wrapper.findAll('.file-item').map((row) => row.find('.row-name').text())
const crumbs = () => wrapper.findAll('.crumb').map((crumb) => crumb.text())
const selected = () => wrapper.findAll('.file-item.selected').map((row) => row.find('.row-name').text())
const rowNamed = (name: string) => wrapper.findAll('.row').find((row) => row.find('.row-name').text() === name)!
const readPaths = () => shell.readDir.mock.calls.map(([path]) => path)

async function click(target: { trigger: (event: string) => Promise<void> }) {
  await target.trigger('click')
  await flushPromises()
}

beforeEach(() => {
  setLocale('en')
  for (const fn of Object.values(shell)) fn.mockReset()
  disk = {
    '/': [dir('home'), dir('tmp'), file('vmlinuz')],
    '/mnt': [dir('usb')],
    '/home': [dir('user')],
    '/home/user': [dir('docs'), file('a.md'), file('b.md'), file('photo.png')],
    '/home/user/docs': [file('a.md'), file('guide.md')],
    '/tmp': [],
  }
  shell.readDir.mockImplementation(async (path: string) => {
    if (!disk[path]) throw new Error(`failed to read dir at path: ${path}`)
    return disk[path]
  })
})

/** The system the web view says it runs on. */
const onWindows = () => vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Win32')

afterEach(() => {
  vi.restoreAllMocks()
  wrapper?.unmount()
  setLocale('zh-CN')
})

describe('browsing', () => {
  it('starts at the drives and browses through rows, crumbs and Up', async () => {
    await mountExplorer()
    expect(wrapper.find('.list-header').text()).toBe('Drives')
    expect(wrapper.findAll('.drive-item').map((row) => row.text())).toEqual(['💾/›', '💾/mnt/usb›'])
    expect(wrapper.find('.breadcrumb-bar').exists()).toBe(false)

    await click(rowNamed('/'))
    expect(crumbs()).toEqual(['/'])
    expect(rows()).toEqual(['home', 'tmp'])
    await click(rowNamed('home'))
    await click(rowNamed('user'))
    expect(crumbs()).toEqual(['/', 'home', 'user'])
    expect(wrapper.find('.crumb.active').text()).toBe('user')
    expect(rows()).toEqual(['docs', 'a.md', 'b.md'])
    expect(wrapper.findAll('.file-item').map((row) => row.text())).toEqual(['📁docs›', '📝a.md', '📝b.md'])

    await click(wrapper.findAll('.crumb')[1])
    expect(crumbs()).toEqual(['/', 'home'])
    await click(wrapper.find('.up-button'))
    expect(crumbs()).toEqual(['/'])
    const reads = shell.readDir.mock.calls.length
    await click(wrapper.find('.up-button'))
    expect(shell.readDir.mock.calls.length).toBe(reads)

    await click(rowNamed('tmp'))
    expect(wrapper.find('.file-list .empty-state').text()).toContain('This folder is empty')
  })

  it('opens a file row through its event and never reads it', async () => {
    await mountExplorer({ currentFilePath: '/home/user/docs/guide.md' })
    await click(rowNamed('a.md'))
    expect(wrapper.emitted('open-disk-file')).toEqual([['/home/user/docs/a.md']])
    expect(readPaths()).toEqual(['/home/user/docs'])
  })

  it('shows the empty state when no drive is found', async () => {
    // The platform probe of C:\ passes, the drive probes after it all fail.
    onWindows()
    shell.readDir.mockResolvedValueOnce([]).mockRejectedValue(new Error('no drive'))
    await mountExplorer()
    expect(wrapper.find('.drive-list .empty-state').text()).toContain('No drives detected')
    expect(wrapper.findAll('.drive-item')).toHaveLength(0)
  })

  it('opens a Windows drive at its root', async () => {
    disk = { 'C:\\': [dir('Users')], 'D:\\': [], 'C:\\Users': [file('x.md')] }
    onWindows()
    await mountExplorer()
    expect(wrapper.findAll('.drive-item').map((row) => row.find('.row-name').text())).toEqual(['C:', 'D:'])
    await click(rowNamed('C:'))
    expect(crumbs()).toEqual(['C:'])
    await click(rowNamed('Users'))
    expect(crumbs()).toEqual(['C:', 'Users'])
    expect(rowNamed('x.md').attributes('title')).toBe('C:\\Users\\x.md')
    await click(wrapper.find('.up-button'))
    expect(readPaths().slice(-1)).toEqual(['C:\\'])
  })
})

describe('overlapping loads', () => {
  /** Holds the reads of the given paths until they are let go, in any order. */
  function holdReads(...paths: string[]) {
    const gates = new Map<string, () => void>()
    const read = shell.readDir.getMockImplementation()!
    shell.readDir.mockImplementation(async (path: string) => {
      if (paths.includes(path)) await new Promise<void>((release) => gates.set(path, release))
      return read(path)
    })
    return async (path: string) => {
      gates.get(path)!()
      await flushPromises()
    }
  }

  it.each([
    ['the later read ends last', ['/home', '/']],
    ['the earlier read ends last', ['/', '/home']],
  ])('the latest directory wins when %s', async (_, order) => {
    await mountExplorer({ currentFilePath: '/vmlinuz' })
    const release = holdReads('/home', '/')
    await click(rowNamed('home'))
    // The crumb bar already shows the new path while the entries are read.
    expect(crumbs()).toEqual(['/', 'home'])
    expect(wrapper.find('.loading-state').text()).toContain('Loading...')
    await click(wrapper.findAll('.crumb')[0])
    expect(crumbs()).toEqual(['/'])

    await release(order[0])
    await release(order[1])
    expect(crumbs()).toEqual(['/'])
    expect(rows()).toEqual(['home', 'tmp'])
    expect(wrapper.find('.loading-state').exists()).toBe(false)
  })

  it('only the latest load ends the loading state', async () => {
    await mountExplorer({ currentFilePath: '/vmlinuz' })
    const release = holdReads('/home', '/')
    await click(rowNamed('home'))
    await click(wrapper.findAll('.crumb')[0])
    await release('/home')
    expect(wrapper.find('.loading-state').exists()).toBe(true)
    expect(rows()).toEqual([])
    await release('/')
    expect(rows()).toEqual(['home', 'tmp'])
  })

  it('a directory that cannot be read shows the empty state, never the entries shown before', async () => {
    await mountExplorer({ currentFilePath: '/home/user/a.md' })
    expect(rows()).toEqual(['docs', 'a.md', 'b.md'])
    delete disk['/home/user/docs']
    await click(rowNamed('docs'))
    expect(crumbs()).toEqual(['/', 'home', 'user', 'docs'])
    expect(rows()).toEqual([])
    expect(wrapper.find('.empty-state').text()).toContain('This folder is empty')
  })
})

describe('following the active document', () => {
  it('shows the document\'s directory, highlights its row and scrolls it into the middle', async () => {
    const scrollTo = vi.spyOn(HTMLElement.prototype, 'scrollTo').mockImplementation(() => {})
    await mountExplorer({ currentFilePath: '/home//user/a.md' })
    expect(crumbs()).toEqual(['/', 'home', 'user'])
    expect(selected()).toEqual(['a.md'])
    expect(scrollTo).toHaveBeenCalledWith(expect.objectContaining({ behavior: 'smooth' }))

    // Another file in the same directory: nothing is read, the new row is highlighted and scrolled to.
    scrollTo.mockClear()
    const reads = shell.readDir.mock.calls.length
    await wrapper.setProps({ currentFilePath: '/home/user/b.md' })
    await flushPromises()
    expect(shell.readDir.mock.calls.length).toBe(reads)
    expect(selected()).toEqual(['b.md'])
    expect(scrollTo).toHaveBeenCalledTimes(1)

    // An untitled document changes nothing.
    await wrapper.setProps({ currentFilePath: null })
    await flushPromises()
    expect(crumbs()).toEqual(['/', 'home', 'user'])
    expect(selected()).toEqual([])

    // A file of the same name elsewhere is highlighted in the directory shown too.
    await click(rowNamed('docs'))
    await wrapper.setProps({ currentFilePath: '/home/user/a.md' })
    await flushPromises()
    expect(crumbs()).toEqual(['/', 'home', 'user'])
    await click(rowNamed('docs'))
    expect(selected()).toEqual(['a.md'])

    // A file in another directory: that directory is read and its row scrolled to once it is there.
    scrollTo.mockClear()
    await wrapper.setProps({ currentFilePath: '/home/user/b.md' })
    await flushPromises()
    expect(selected()).toEqual(['b.md'])
    expect(scrollTo).toHaveBeenCalledTimes(1)
    scrollTo.mockRestore()
  })

  it('highlights by the exact name, letter case counting, and only files', async () => {
    disk['/x'] = [dir('a.md'), file('A.md'), file('a.md')]
    await mountExplorer({ currentFilePath: '/x/a.md' })
    expect(wrapper.findAll('.row.selected').map((row) => [row.classes('file'), row.find('.row-name').text()])).toEqual([[true, 'a.md']])
  })

  it('takes a backslash in a POSIX file name as part of the name', async () => {
    disk['/tmp/a\\b'] = [file('c\\d.md'), file('d.md')]
    await mountExplorer({ currentFilePath: '/tmp/a\\b/c\\d.md' })
    expect(crumbs()).toEqual(['/', 'tmp', 'a\\b'])
    expect(selected()).toEqual(['c\\d.md'])
    await click(rowNamed('c\\d.md'))
    expect(wrapper.emitted('open-disk-file')).toEqual([['/tmp/a\\b/c\\d.md']])
  })

  it('does nothing for scrollToSelected without a highlighted row', async () => {
    const scrollTo = vi.spyOn(HTMLElement.prototype, 'scrollTo').mockImplementation(() => {})
    await mountExplorer({ currentFilePath: '/home/user/none.md' })
    ;(wrapper.vm as unknown as { scrollToSelected: () => void }).scrollToSelected()
    await flushPromises()
    expect(scrollTo).not.toHaveBeenCalled()
    scrollTo.mockRestore()
  })
})

describe('the context menu', () => {
  async function rightClick(name: string, x: number, y: number) {
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y })
    rowNamed(name).element.dispatchEvent(event)
    await flushPromises()
    return event
  }
  const menuAt = () => {
    const style = (wrapper.find('.context-menu').element as HTMLElement).style
    return [style.left, style.top]
  }

  it('opens at the pointer, or 160 px left of or above it near the window\'s edges', async () => {
    await mountExplorer({ currentFilePath: '/home/user/a.md' })
    const event = await rightClick('a.md', 100, 50)
    expect(event.defaultPrevented).toBe(true)
    expect(menuAt()).toEqual(['100px', '50px'])
    expect(wrapper.find('.context-item.danger').text()).toBe('🗑️ Delete')
    await rightClick('docs', window.innerWidth - 159, window.innerHeight - 160)
    expect(menuAt()).toEqual([`${window.innerWidth - 319}px`, `${window.innerHeight - 160}px`])
    await rightClick('docs', window.innerWidth - 160, window.innerHeight - 159)
    expect(menuAt()).toEqual([`${window.innerWidth - 160}px`, `${window.innerHeight - 319}px`])
  })

  it('closes on a click elsewhere or Esc, not on a click inside it beside its item', async () => {
    await mountExplorer({ currentFilePath: '/home/user/a.md' })
    await rightClick('a.md', 10, 10)
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    await flushPromises()
    expect(wrapper.find('.context-menu').exists()).toBe(false)
    await rightClick('a.md', 10, 10)
    await click(wrapper.find('.context-menu'))
    expect(wrapper.find('.context-menu').exists()).toBe(true)
    document.body.click()
    await flushPromises()
    expect(wrapper.find('.context-menu').exists()).toBe(false)
  })

  it('shows no path tooltip while it is open, so none covers its item', async () => {
    await mountExplorer({ currentFilePath: '/home/user/a.md' })
    const tooltips = () => wrapper.findAll('.file-item, .crumb').map((element) => element.attributes('title') ?? null)
    const shown = tooltips()
    expect(shown).toEqual(['/', '/home', '/home/user', '/home/user/docs', '/home/user/a.md', '/home/user/b.md'])
    await rightClick('a.md', 10, 10)
    expect(tooltips()).toEqual(shown.map(() => null))
    document.body.click()
    await flushPromises()
    expect(tooltips()).toEqual(shown)
  })

  it('leaves the web view\'s own menu on drive rows and crumbs', async () => {
    await mountExplorer()
    const onDrive = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    wrapper.find('.drive-item').element.dispatchEvent(onDrive)
    await click(rowNamed('/'))
    const onCrumb = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    wrapper.find('.crumb').element.dispatchEvent(onCrumb)
    expect([onDrive.defaultPrevented, onCrumb.defaultPrevented]).toEqual([false, false])
    expect(wrapper.find('.context-menu').exists()).toBe(false)
  })

  it.each([
    ['a.md', 'file', 'Delete the file "a.md"?', '/home/user/a.md'],
    ['docs', 'folder', 'Delete the folder "docs" and everything in it?', '/home/user/docs'],
    ['{error} @x|$y.md', 'file', 'Delete the file "{error} @x|$y.md"?', '/home/user/{error} @x|$y.md'],
  ])('deletes %s (a %s) after a question naming it, then reads the list again', async (name, _, question, path) => {
    disk['/home/user'].push(file('{error} @x|$y.md'))
    await mountExplorer({ currentFilePath: '/home/user/b.md' })
    shell.confirm.mockResolvedValue(false)
    await rightClick(name, 10, 10)
    await click(wrapper.find('.context-item'))
    expect(wrapper.find('.context-menu').exists()).toBe(false)
    expect(shell.confirm.mock.calls).toEqual([[question]])
    expect(shell.invoke).not.toHaveBeenCalled()

    shell.confirm.mockResolvedValue(true)
    shell.invoke.mockImplementation(async () => {
      disk['/home/user'] = disk['/home/user'].filter((entry) => entry.name !== name)
      return null
    })
    await rightClick(name, 10, 10)
    await click(wrapper.find('.context-item'))
    expect(shell.invoke.mock.calls).toEqual([['delete_file', { filePath: path }]])
    expect(wrapper.emitted('disk-entry-deleted')).toEqual([[path]])
    expect(rows()).not.toContain(name)
    expect(shell.message).not.toHaveBeenCalled()
  })

  it('shows the command\'s own error text when the delete fails, and reads the list again', async () => {
    setLocale('zh-CN')
    await mountExplorer({ currentFilePath: '/home/user/b.md' })
    shell.confirm.mockResolvedValue(true)
    shell.invoke.mockRejectedValue({ code: 'NOT_FOUND', message: '路径不存在: /home/user/a.md' })
    disk['/home/user'] = disk['/home/user'].filter((entry) => entry.name !== 'a.md')
    await rightClick('a.md', 10, 10)
    await click(wrapper.find('.context-item'))
    expect(shell.confirm.mock.calls).toEqual([['确定要删除文件 "a.md" 吗？']])
    expect(shell.message.mock.calls).toEqual([['删除失败: 路径不存在: /home/user/a.md']])
    expect(wrapper.emitted('disk-entry-deleted')).toBeUndefined()
    expect(rows()).toEqual(['docs', 'b.md'])
  })

  it('treats a failed question as no', async () => {
    await mountExplorer({ currentFilePath: '/home/user/b.md' })
    shell.confirm.mockRejectedValue(new Error('no dialog'))
    await rightClick('a.md', 10, 10)
    await click(wrapper.find('.context-item'))
    expect(shell.invoke).not.toHaveBeenCalled()
  })
})

describe('a folder of thousands of entries', () => {
  const ROW = 28
  const VIEW = 280
  const big = Array.from({ length: 500 }, (_, i) => dir(`folder-${String(i).padStart(3, '0')}`)).concat(
    Array.from({ length: 5000 }, (_, i) => file(`note-${String(i).padStart(4, '0')}.md`)),
  )

  /** Gives the list and its rows the sizes a real window would. */
  function withSizes() {
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('file-list') ? VIEW : 0
    })
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('file-item') ? ROW : 0
    })
    return vi.spyOn(HTMLElement.prototype, 'scrollTo').mockImplementation(function (this: HTMLElement, options) {
      this.scrollTop = (options as ScrollToOptions).top ?? 0
      this.dispatchEvent(new Event('scroll'))
    })
  }

  it('draws the rows in view first and the rows beyond its edges after the window has drawn', async () => {
    disk['/big'] = [...big].reverse()
    const scrollTo = withSizes()
    let windowDrew = () => {}
    vi.doMock('../../src/utils/workSlices', async (original) => ({
      ...(await original<object>()),
      nextFrame: () => new Promise<void>((resolve) => (windowDrew = resolve)),
    }))
    try {
      await mountExplorer({ currentFilePath: '/big/elsewhere.txt' })
    } finally {
      vi.doUnmock('../../src/utils/workSlices')
    }
    expect(scrollTo).not.toHaveBeenCalled()
    const inView = VIEW / ROW
    expect(rows()).toEqual(big.slice(0, inView).map((entry) => entry.name))
    windowDrew()
    await flushPromises()
    expect(rows()).toEqual(big.slice(0, inView + 30).map((entry) => entry.name))
  })

  it('draws only the rows near the view, highlights and scrolls to the active one, and deletes exactly the row chosen', async () => {
    disk['/big'] = [...big].reverse()
    const scrollTo = withSizes()
    await mountExplorer({ currentFilePath: '/big/note-4321.md' })
    await flushPromises()
    const index = 500 + 4321
    expect(scrollTo).toHaveBeenCalledWith({ top: index * ROW - (VIEW - ROW) / 2, behavior: 'smooth' })
    const drawn = rows()
    expect(drawn.length).toBeLessThan(100)
    expect(selected()).toEqual(['note-4321.md'])
    // The drawn rows are the sorted list's own run around the active row, with spacers for the rest.
    const start = 500 + Number(drawn[0].slice(5, 9))
    expect(drawn).toEqual(big.slice(start, start + drawn.length).map((entry) => entry.name))
    const spacer = (wrapper.find('.file-rows').element as HTMLElement).style
    expect(parseInt(spacer.paddingTop)).toBe(start * ROW)
    expect(parseInt(spacer.paddingBottom)).toBe((big.length - start - drawn.length) * ROW)

    // Back at the top, the first rows are drawn.
    const list = wrapper.find('.file-list').element as HTMLElement
    list.scrollTop = 0
    list.dispatchEvent(new Event('scroll'))
    await flushPromises()
    expect(rows()[0]).toBe('folder-000')

    shell.confirm.mockResolvedValue(true)
    shell.invoke.mockImplementation(async () => {
      disk['/big'] = disk['/big'].filter((entry) => entry.name !== 'folder-007')
      return null
    })
    rowNamed('folder-007').element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
    await flushPromises()
    await click(wrapper.find('.context-item'))
    expect(shell.invoke.mock.calls).toEqual([['delete_file', { filePath: '/big/folder-007' }]])
    expect(rows().slice(6, 8)).toEqual(['folder-006', 'folder-008'])
  })
})
