// The workbench's documents on the real program: the first start, opening, saving, drops, the
// recent list across a restart, auto-save and closing the window.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { Session, makeProfile, processEnds } from './lib/webdriver.mjs'

const FIXTURES = new URL('./fixtures/workbench/', import.meta.url).pathname
const CTRL = '\uE009'
const SHIFT = '\uE008'
const HOME = '\uE011'
const END = '\uE010'
const CLOSE_WINDOW_QUESTION = '有文件未保存，确定要关闭窗口吗？'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function until(check, { timeout = 10000, what = 'the condition' } = {}) {
  const end = Date.now() + timeout
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(100)
  }
}

/** Tabs, the editor's whole text and the status bar, as the page shows them. */
function workbench(session) {
  return session.execute(() => {
    const content = document.querySelector('.cm-content')
    return {
      tabs: [...document.querySelectorAll('.tab')].map((tab) => ({
        title: tab.querySelector('.tab-title').textContent,
        active: tab.classList.contains('active'),
        dirty: !!tab.querySelector('.dirty-mark'),
      })),
      editor: content?.cmTile?.root?.view?.state.doc.toString() ?? null,
      status: document.querySelector('.status-bar')?.textContent ?? null,
    }
  })
}

const activeTab = (state) => state.tabs.find((tab) => tab.active)

function waitForActiveTab(session, title, { dirty = false } = {}) {
  return session.waitFor(
    (t, d) => {
      const tab = document.querySelector('.tab.active')
      return !!tab && tab.querySelector('.tab-title').textContent === t && !!tab.querySelector('.dirty-mark') === d
    },
    { args: [title, dirty] },
  )
}

/** Types at the start (or the end) of the active tab's text, as a user does; the tab is then unsaved. */
async function type(session, text, { atEnd = false } = {}) {
  // Modifiers are held to the end of one send-keys command, so the caret moves in one of its own.
  await session.sendKeys('.cm-content', `${CTRL}${atEnd ? END : HOME}`)
  await session.sendKeys('.cm-content', text)
  await session.waitFor(() => !!document.querySelector('.tab.active .dirty-mark'))
}

/** Clicks the first element matching `css` whose text is `text`. */
async function clickText(session, css, text) {
  const found = await session.execute((c, t) => {
    const element = [...document.querySelectorAll(c)].find((e) => e.textContent.trim() === t)
    element?.setAttribute('data-e2e-target', '')
    return !!element
  }, css, text)
  assert.ok(found, `no ${css} reads ${text}`)
  await session.click('[data-e2e-target]')
  await session.execute(() => document.querySelector('[data-e2e-target]')?.removeAttribute('data-e2e-target'))
}

async function recentMenu(session) {
  await session.click('[data-menu="recent"] > .btn')
  return session.execute(() => [...document.querySelectorAll('[data-menu="recent"] .recent-name')].map((e) => e.textContent))
}

/** Copies the named fixtures into `dir` and returns their new paths. */
function copyFixtures(dir, ...names) {
  mkdirSync(dir, { recursive: true })
  return names.map((name) => {
    copyFileSync(join(FIXTURES, name), join(dir, name))
    return join(dir, name)
  })
}

// The close button of a window manager: a WM_DELETE_WINDOW message to the window.
let wmClose
function askWindowToClose() {
  execFileSync(wmClose, ['TolvaneMD'])
}

before(() => {
  wmClose = join(mkdtempSync(join(tmpdir(), 'tolvane-wm-')), 'wm-close')
  execFileSync('cc', ['-O', '-o', wmClose, join(FIXTURES, 'wm-close.c'), '-lX11'])
})
after(() => rmSync(dirname(wmClose), { recursive: true, force: true }))

describe('documents in one run, and the recent list after a restart', () => {
  let profile
  let session
  let docs
  before(async () => {
    profile = makeProfile()
    docs = join(profile.root, 'docs')
    copyFixtures(docs, ...readdirSync(FIXTURES).filter((name) => !name.endsWith('.c')))
    session = await Session.start(profile)
    await session.waitFor(() => document.querySelector('.preview-container h1'))
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  test('a fresh start shows one clean untitled tab with the welcome document and its outline', async () => {
    const state = await workbench(session)
    assert.deepEqual(state.tabs, [{ title: '无标题.md', active: true, dirty: false }])
    assert.match(state.editor, /^# Welcome to Tolvane Scrivla\n\n## Features\n/)
    assert.match(state.editor, /\| Charlie \| 28 {3}\| Guangzhou \|\n$/)
    // The outline lists the preview's headings, in order.
    const outline = await session.waitFor(() => {
      const entries = [...document.querySelectorAll('.toc-content .toc-text')].map((e) => e.textContent)
      const headings = [...document.querySelectorAll('.preview-container :is(h1,h2,h3,h4,h5,h6)')].map((h) => h.textContent.trim())
      return entries.length > 0 && entries.join('|') === headings.join('|') ? entries : null
    })
    assert.deepEqual(outline.slice(0, 3), ['Welcome to Tolvane Scrivla', 'Features', 'Quick Start'])
    assert.equal(await session.execute(() => document.querySelector('.sidebar-tab.active').textContent.trim()), 'Outline')
    assert.match(state.status, /^无标题\.md✅ Auto Saved: 未保存/)
    assert.deepEqual(await recentMenu(session), [])
  })

  test('Save As on the new document suggests untitled.md, writes it there and retitles the tab', async () => {
    const plan = join(docs, 'plan.md')
    await session.automationLog()
    await session.answerDialogs([{ kind: 'save', value: plan }])
    await session.press(CTRL, SHIFT, 's')
    await waitForActiveTab(session, 'plan.md')
    const { dialogs } = await session.automationLog()
    assert.deepEqual(dialogs.map((d) => [d.kind, d.args.options.defaultPath]), [['save', 'untitled.md']])
    assert.deepEqual(dialogs[0].args.options.filters.map((f) => f.name), ['Markdown 文件', '文本文件', '所有文件'])
    const state = await workbench(session)
    assert.equal(readFileSync(plan, 'utf8'), state.editor)
    assert.match(state.status, /^plan\.md✅/)
  })

  test('after Save As, an edit marks the tab and Save writes it to the new path without a dialog', async () => {
    await type(session, 'Edited. ')
    await waitForActiveTab(session, 'plan.md', { dirty: true })
    assert.match((await workbench(session)).status, /^plan\.md\*Unsaved/)
    await session.press(CTRL, 's')
    await waitForActiveTab(session, 'plan.md')
    assert.match(readFileSync(join(docs, 'plan.md'), 'utf8'), /^Edited\. # Welcome to Tolvane Scrivla\n/)
    assert.deepEqual((await session.automationLog()).dialogs, [])
  })

  test('a document opened through the dialog is edited, saved and put on the recent list', async () => {
    const path = join(docs, 'opened-by-dialog.md')
    await session.answerDialogs([{ kind: 'open', value: path }])
    await session.click('.file-buttons .btn:nth-child(2)')
    await waitForActiveTab(session, 'opened-by-dialog.md')
    const { dialogs } = await session.automationLog()
    assert.deepEqual(dialogs.map((d) => d.kind), ['open'])
    assert.deepEqual(dialogs[0].args.options.filters, [
      { name: 'Markdown 文件', extensions: ['md', 'markdown', 'txt'] },
      { name: '所有文件', extensions: ['*'] },
    ])
    assert.equal((await workbench(session)).editor, readFileSync(path, 'utf8'))

    await type(session, 'Edited: ')
    await waitForActiveTab(session, 'opened-by-dialog.md', { dirty: true })
    await session.press(CTRL, 's')
    await waitForActiveTab(session, 'opened-by-dialog.md')
    assert.equal(readFileSync(path, 'utf8'), 'Edited: # Meeting notes\n\n- agenda\n- decisions\n')
    assert.deepEqual(await recentMenu(session), ['opened-by-dialog.md'])
  })

  test('dropped documents open with their paths in drop order; other files are left alone', async () => {
    const paths = ['dropped.md', 'dropped.png', 'upper-case.MD', 'dropped.txt'].map((name) => join(docs, name))
    const before = (await workbench(session)).tabs.length
    await session.execute((p) => window.__TOLVANE_IPC__.invoke('plugin:automation|drop_files', { paths: p }), paths)
    await waitForActiveTab(session, 'dropped.txt')
    const state = await workbench(session)
    assert.deepEqual(state.tabs.slice(before).map((t) => [t.title, t.active]), [['dropped.md', false], ['dropped.txt', true]])
    assert.equal(state.editor, 'Dropped plain text.\n')

    await clickText(session, '.tab-title', 'dropped.md')
    await type(session, 'More. ')
    await session.press(CTRL, 's')
    await waitForActiveTab(session, 'dropped.md')
    assert.equal(readFileSync(paths[0], 'utf8'), 'More. # Dropped\n\nA dropped Markdown file.\n')
    assert.deepEqual((await session.automationLog()).dialogs, [], 'the path came with the drop')
    assert.deepEqual(await recentMenu(session), ['dropped.txt', 'dropped.md', 'opened-by-dialog.md'])
  })

  test('a file that starts with a byte-order mark is shown and written back without it', async () => {
    const path = join(docs, 'byte-order-mark.md')
    await session.execute((p) => window.__TOLVANE_IPC__.invoke('plugin:automation|drop_files', { paths: [p] }), path)
    await waitForActiveTab(session, 'byte-order-mark.md')
    assert.equal((await workbench(session)).editor, '# Byte-order mark\n\nText after the mark.\n')
    await session.waitFor(() => document.querySelector('.preview-container h1')?.textContent === 'Byte-order mark')
    await type(session, 'Added.', { atEnd: true })
    await session.press(CTRL, 's')
    await waitForActiveTab(session, 'byte-order-mark.md')
    assert.equal(readFileSync(path, 'latin1').slice(0, 3), '# B')
    assert.equal(readFileSync(path, 'utf8'), '# Byte-order mark\n\nText after the mark.\nAdded.')
  })

  test('after a restart the recent list is kept and reopens the saved text', async () => {
    await session.close()
    session = await Session.start(profile)
    await session.waitFor(() => document.querySelector('.preview-container h1'))
    assert.deepEqual((await workbench(session)).tabs, [{ title: '无标题.md', active: true, dirty: false }])
    assert.deepEqual(await recentMenu(session), ['byte-order-mark.md', 'dropped.txt', 'dropped.md', 'opened-by-dialog.md'])
    await clickText(session, '[data-menu="recent"] .dropdown-item', 'opened-by-dialog.md')
    await waitForActiveTab(session, 'opened-by-dialog.md')
    assert.equal((await workbench(session)).editor, 'Edited: # Meeting notes\n\n- agenda\n- decisions\n')
    assert.deepEqual(await recentMenu(session), ['opened-by-dialog.md', 'byte-order-mark.md', 'dropped.txt', 'dropped.md'])
  })

  test('tab titles in Latin and Chinese share one line, and a tab opened past the row is scrolled into view', async () => {
    const docs = join(profile.root, 'many')
    mkdirSync(docs)
    const names = ['plain.md', '中文笔记.md', '😀 emoji.md', 'a-long-name-that-fills-its-cell.md', '会议记录.md', 'b.md', 'c.md', 'd.md', 'e.md', 'f.md', '最后.md']
    for (const name of names) writeFileSync(join(docs, name), `# ${name}\n`)
    await session.execute((p) => window.__TOLVANE_IPC__.invoke('plugin:automation|drop_files', { paths: p }), names.map((n) => join(docs, n)))
    await waitForActiveTab(session, '最后.md')
    const layout = await session.waitFor(() => {
      const row = document.querySelector('.tab-bar').getBoundingClientRect()
      const active = document.querySelector('.tab.active').getBoundingClientRect()
      const tops = [...document.querySelectorAll('.tab-title')].map((t) => t.getBoundingClientRect().top)
      return active.right <= row.right + 0.5 ? { tops, scrolled: document.querySelector('.tab-bar').scrollLeft } : null
    })
    assert.ok(layout.scrolled > 0, 'the row scrolled')
    assert.equal(new Set(layout.tops).size, 1, `title tops ${layout.tops}`)
  })

  test('a file name that holds a backslash reads whole in its tab and in the recent menu', async () => {
    const name = 'back\\slash.md'
    const path = join(profile.root, name)
    writeFileSync(path, '# Backslash\n')
    await session.execute((p) => window.__TOLVANE_IPC__.invoke('plugin:automation|drop_files', { paths: [p] }), path)
    await waitForActiveTab(session, name)
    // An earlier test may have left the menu open.
    if (await session.execute(() => !!document.querySelector('[data-menu="recent"] .dropdown'))) await session.click('[data-menu="recent"] > .btn')
    const names = await recentMenu(session)
    await session.click('[data-menu="recent"] > .btn')
    assert.equal(names[0], name)
  })

  // The timer's interval is 30 s and the page offers no way to hurry it: this waits one tick.
  test('an auto-save tick writes an unsaved tab with a path, but not one whose bytes were not UTF-8', async () => {
    const [saved, invalid] = ['auto-saved.md', 'not-utf8.md'].map((name) => join(docs, name))
    const invalidBytes = readFileSync(invalid)
    await session.execute((p) => window.__TOLVANE_IPC__.invoke('plugin:automation|drop_files', { paths: p }), [invalid, saved])
    await waitForActiveTab(session, 'auto-saved.md')
    // One keystroke each, so a tick never catches half an edit.
    await type(session, 'A')
    await clickText(session, '.tab-title', 'not-utf8.md')
    await type(session, 'B')
    await waitForActiveTab(session, 'not-utf8.md', { dirty: true })
    assert.match((await workbench(session)).status, /Unsaved/)

    await until(() => readFileSync(saved, 'utf8') === 'A# Auto-saved\n\nWritten by the timer.\n', { timeout: 35000, what: 'the auto-save tick' })
    // The tab is marked clean once the host's answer comes back, a moment after the bytes land.
    const marks = async () => (await workbench(session)).tabs
      .filter((t) => t.title.startsWith('auto-saved') || t.title.startsWith('not-utf8'))
      .map((t) => [t.title, t.dirty])
    const wanted = [['not-utf8.md', true], ['auto-saved.md', false]]
    const shown = await until(async () => {
      const now = await marks()
      return JSON.stringify(now) === JSON.stringify(wanted) && now
    }, { timeout: 10000, what: 'the saved tab marked clean' }).catch(marks)
    assert.deepEqual(shown, wanted)
    assert.ok(readFileSync(invalid).equals(invalidBytes), 'the undecodable file is left as it was')
    await clickText(session, '.tab-title', 'auto-saved.md')
    await session.waitFor(() => /^auto-saved\.md✅ Auto Saved: \d+秒前/.test(document.querySelector('.status-bar').textContent))
  })

  test('closing the window with an unsaved tab asks first; no keeps it open, yes closes it', async () => {
    await session.automationLog()
    await session.answerDialogs([{ kind: 'confirm', value: false }])
    askWindowToClose()
    const { dialogs } = await session.waitFor(async () => {
      const log = await window.__TOLVANE_IPC__.invoke('plugin:automation|log')
      return log.dialogs.length ? log : null
    })
    assert.deepEqual(dialogs.map((d) => [d.kind, d.args.message]), [['confirm', CLOSE_WINDOW_QUESTION]])
    const state = await session.execute(() => window.__TOLVANE_IPC__.invoke('plugin:automation|window_state'))
    assert.equal(state.visible, true)
    assert.ok((await workbench(session)).tabs.some((t) => t.title === 'not-utf8.md' && t.dirty))

    const pid = session.pid
    await session.answerDialogs([{ kind: 'confirm', value: true }])
    askWindowToClose()
    assert.ok(await processEnds(pid), 'the program ended')
  })
})

test('closing the window with nothing unsaved closes it at once', async () => {
  const profile = makeProfile()
  try {
    const session = await Session.start(profile)
    try {
      await session.waitFor(() => document.querySelector('.tab'))
      // Were the page to ask, this answer would keep the window open.
      await session.answerDialogs([{ kind: 'confirm', value: false }])
      const pid = session.pid
      askWindowToClose()
      assert.ok(await processEnds(pid), 'the program ended without a question')
    } finally {
      await session.close()
    }
  } finally {
    profile.dispose()
  }
})
