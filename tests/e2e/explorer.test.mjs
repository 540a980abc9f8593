// The sidebar's Files view on the real program: from the drives through rows, crumbs and Up to a
// folder, opening a file, following the active document, the context menu and Delete. With
// TOLVANE_E2E_SCREENSHOTS set to a folder, the view is also saved there in both themes.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { basename, dirname, join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'

const SCREENSHOTS = process.env.TOLVANE_E2E_SCREENSHOTS
const CTRL = '\uE009'
const END = '\uE010'
const MANY = 40
const FIXTURES = new URL('./fixtures/explorer/', import.meta.url).pathname

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function picture(session, name) {
  if (!SCREENSHOTS) return
  await sleep(400)
  await session.screenshot(join(SCREENSHOTS, `explorer-${name}.png`))
}

/** What the Files view shows: crumbs, rows (with the highlighted ones) and the drive rows. */
function explorer(session) {
  return session.execute(() => {
    const texts = (css) => [...document.querySelectorAll(css)].map((e) => e.textContent.trim())
    return {
      crumbs: texts('.crumb'),
      activeCrumb: document.querySelector('.crumb.active')?.textContent.trim() ?? null,
      rows: texts('.file-item .row-name'),
      selected: texts('.file-item.selected .row-name'),
      drives: texts('.drive-item .row-name'),
      loading: !!document.querySelector('.file-explorer .loading-state'),
    }
  })
}

/** Waits until the Files view has read its directory and shows the crumbs given. */
function waitForCrumbs(session, crumbs) {
  return session.waitFor(
    (c) => {
      const shown = [...document.querySelectorAll('.crumb')].map((e) => e.textContent.trim())
      return !document.querySelector('.file-explorer .loading-state') && JSON.stringify(shown) === JSON.stringify(c)
    },
    { args: [crumbs], timeout: 15000 },
  )
}

/** Marks the first element matching `css` whose text is `text`, for a WebDriver command. */
async function mark(session, css, text) {
  const found = await session.execute(async (c, t) => {
    document.querySelector('[data-e2e-target]')?.removeAttribute('data-e2e-target')
    const find = () => [...document.querySelectorAll(c)].find((e) => e.textContent.trim() === t)
    let element = find()
    // A long list draws only the rows near its view: scroll through it as a user does.
    const list = document.querySelector('.file-list')
    for (let top = 0; !element && list && top < list.scrollHeight; top += list.clientHeight / 2) {
      list.scrollTop = top
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
      element = find()
    }
    element?.setAttribute('data-e2e-target', '')
    // As a user scrolls the list or the crumb bar to what they want to click.
    element?.scrollIntoView({ block: 'nearest', inline: 'nearest' })
    return !!element
  }, css, text)
  assert.ok(found, `no ${css} reads ${text}`)
  return '[data-e2e-target]'
}

async function clickRow(session, name) {
  await session.click(await mark(session, '.row .row-name', name))
}

// A right click through the X server: WebDriver's own pointer releases the right button as a left
// one, which the page would take for a click.
let rightClicker
before(() => {
  rightClicker = join(mkdtempSync(join(tmpdir(), 'tolvane-right-click-')), 'right-click')
  execFileSync('cc', ['-O', '-o', rightClicker, join(FIXTURES, 'right-click.c'), '-lX11', '-lXtst'])
})
after(() => rmSync(dirname(rightClicker), { recursive: true, force: true }))

/** Right-clicks the middle of a row as a user's mouse does; gives the point clicked. */
async function rightClickRow(session, name) {
  await mark(session, '.file-item .row-name', name)
  const point = await session.execute(() => {
    const row = document.querySelector('[data-e2e-target]').closest('.row')
    row.scrollIntoView({ block: 'nearest' })
    const box = row.getBoundingClientRect()
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) }
  })
  execFileSync(rightClicker, ['TolvaneMD', String(point.x), String(point.y)])
  // The X server hands the click to the window later: the menu is there once the page has had it.
  await session.waitFor(() => !!document.querySelector('.context-menu'))
  return point
}

function menuBox(session) {
  return session.execute(() => {
    const menu = document.querySelector('.context-menu')
    if (!menu) return null
    const box = menu.getBoundingClientRect()
    return { left: Math.round(box.left), top: Math.round(box.top), width: innerWidth, height: innerHeight, text: menu.textContent.trim() }
  })
}

function waitForActiveTab(session, title) {
  return session.waitFor((t) => document.querySelector('.tab.active .tab-title')?.textContent === t, { args: [title] })
}

describe('the Files view', () => {
  let profile
  let session
  let docs
  let expectedRows

  before(async () => {
    profile = makeProfile()
    docs = join(profile.root, 'docs')
    mkdirSync(join(docs, 'sub folder'), { recursive: true })
    mkdirSync(join(docs, '.git'))
    writeFileSync(join(docs, 'sub folder', 'deep.md'), '# Deep\n')
    writeFileSync(join(docs, 'notes.md'), '# Notes\n')
    writeFileSync(join(docs, 'README'), 'read me\n')
    writeFileSync(join(docs, 'delete-me.md'), '# Doomed\n\nKeep this text.\n')
    writeFileSync(join(docs, 'odd\\name.md'), '# Backslash in the name\n')
    writeFileSync(join(docs, 'photo.png'), 'not a picture')
    writeFileSync(join(docs, '.hidden.md'), 'hidden')
    symlinkSync(join(docs, 'notes.md'), join(docs, 'link.md'))
    // A FIFO named like a Markdown file: listing it would let a click hang the read.
    execFileSync('mkfifo', [join(docs, 'pipe.md')])
    const many = Array.from({ length: MANY }, (_, i) => `page-${String(i).padStart(2, '0')}.md`)
    for (const name of many) writeFileSync(join(docs, name), `# ${name}\n`)
    writeFileSync(join(docs, 'zz-last.md'), '# The last row\n')
    expectedRows = ['sub folder', ...['notes.md', 'README', 'delete-me.md', 'odd\\name.md', ...many, 'zz-last.md'].sort(new Intl.Collator('zh-CN').compare)]

    session = await Session.start(profile)
    await session.waitFor(() => document.querySelector('.preview-container h1'), { timeout: 30000 })
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  test('starts at the drives and reaches the folder through rows, crumbs and Up', async () => {
    await session.click('.sidebar-tab:first-child')
    await session.waitFor(() => document.querySelectorAll('.drive-item').length > 0, { timeout: 15000 })
    const start = await explorer(session)
    assert.equal(start.drives[0], '/')
    assert.deepEqual(start.crumbs, [])
    await picture(session, 'drives')

    const path = ['tmp', basename(profile.root), 'docs']
    await clickRow(session, '/')
    await waitForCrumbs(session, ['/'])
    for (let i = 0; i < path.length; i++) {
      await clickRow(session, path[i])
      await waitForCrumbs(session, ['/', ...path.slice(0, i + 1)])
    }
    // Back up by a crumb and by Up, then down again.
    await session.click(await mark(session, '.crumb', 'tmp'))
    await waitForCrumbs(session, ['/', 'tmp'])
    await session.click('.up-button')
    await waitForCrumbs(session, ['/'])
    await session.click('.up-button')
    await sleep(300)
    assert.deepEqual((await explorer(session)).crumbs, ['/'], 'Up at the root stays there')
    for (let i = 0; i < path.length; i++) {
      await clickRow(session, path[i])
      await waitForCrumbs(session, ['/', ...path.slice(0, i + 1)])
    }
    // The rows in view come first and those just beyond the edges a frame later.
    await session.waitFor((count) => document.querySelectorAll('.file-item').length >= count, { args: [expectedRows.length] }).catch(() => {})
    const shown = await explorer(session)
    assert.equal(shown.activeCrumb, 'docs')
    // The crumb bar scrolls sideways to keep the folder shown in view.
    await session.waitFor(() => {
      const bar = document.querySelector('.breadcrumbs').getBoundingClientRect()
      const crumb = document.querySelector('.crumb.active').getBoundingClientRect()
      return crumb.left >= bar.left && crumb.right <= bar.right + 1
    })
    assert.deepEqual(shown.rows, expectedRows, 'folders first, then text files; the FIFO, the link, hidden entries and the picture are left out')
  })

  test('a Markdown file opens from its row with its path, and its row is highlighted', async () => {
    await clickRow(session, 'notes.md')
    await waitForActiveTab(session, 'notes.md')
    await session.waitFor(() => document.querySelector('.file-item.selected')?.textContent.includes('notes.md'))
    assert.deepEqual((await explorer(session)).selected, ['notes.md'])
    // The tab has the file's path: Save writes there without a dialog.
    await session.sendKeys('.cm-content', `${CTRL}${END}`)
    await session.sendKeys('.cm-content', 'Saved from the tab.')
    await session.press(CTRL, 's')
    const file = join(docs, 'notes.md')
    for (const end = Date.now() + 10000; !readFileSync(file, 'utf8').includes('Saved from the tab.') && Date.now() < end;) await sleep(100)
    assert.equal(readFileSync(file, 'utf8'), '# Notes\nSaved from the tab.')
    assert.deepEqual((await session.automationLog()).dialogs, [])

    // A name with a backslash is one name on this system.
    await clickRow(session, 'odd\\name.md')
    await waitForActiveTab(session, 'odd\\name.md')
    await session.waitFor(() => document.querySelector('.cm-content')?.textContent.includes('Backslash in the name'))
    assert.deepEqual((await explorer(session)).selected, ['odd\\name.md'])
    await picture(session, 'folder-light')
  })

  test('the view follows a document opened elsewhere and scrolls its row into the middle', async () => {
    await session.click(await mark(session, '.crumb', 'tmp'))
    await waitForCrumbs(session, ['/', 'tmp'])
    await session.answerDialogs([{ kind: 'open', value: join(docs, 'page-20.md') }])
    await session.press(CTRL, 'o')
    await waitForActiveTab(session, 'page-20.md')
    await waitForCrumbs(session, ['/', 'tmp', basename(profile.root), 'docs'])
    const centred = (name) => session.waitFor((n) => {
      const list = document.querySelector('.file-list')
      const row = document.querySelector('.file-item.selected')
      if (!list || !row || row.querySelector('.row-name').textContent !== n) return false
      const l = list.getBoundingClientRect()
      const r = row.getBoundingClientRect()
      return list.scrollTop > 0 && Math.abs((r.top + r.bottom) / 2 - (l.top + l.bottom) / 2) <= r.height
    }, { args: [name], timeout: 5000 })
    await centred('page-20.md')

    // Shown anew (outline, then files again), it reads the folder and scrolls to the row once more.
    await session.click('.sidebar-tab:last-child')
    await session.waitFor(() => !document.querySelector('.file-explorer'))
    await session.click('.sidebar-tab:first-child')
    await centred('page-20.md')

    // The last row cannot reach the middle: the list scrolls to its end and shows it whole.
    await session.answerDialogs([{ kind: 'open', value: join(docs, 'zz-last.md') }])
    await session.press(CTRL, 'o')
    await waitForActiveTab(session, 'zz-last.md')
    await session.waitFor(() => {
      const list = document.querySelector('.file-list')
      const row = document.querySelector('.file-item.selected')
      if (!row || row.querySelector('.row-name').textContent !== 'zz-last.md') return false
      const l = list.getBoundingClientRect()
      const r = row.getBoundingClientRect()
      return r.top >= l.top && r.bottom <= l.bottom + 1 && list.scrollTop + list.clientHeight >= list.scrollHeight - 1
    }, { timeout: 5000 })
  })

  test('the context menu opens at the pointer, above it near the bottom edge, and closes on a click elsewhere', async () => {
    const top = (await explorer(session)).rows[1]
    await session.execute(() => { document.querySelector('.file-list').scrollTop = 0 })
    const high = await rightClickRow(session, top)
    let box = await session.waitFor(() => {
      const menu = document.querySelector('.context-menu')
      return menu && { left: Math.round(menu.getBoundingClientRect().left), top: Math.round(menu.getBoundingClientRect().top), text: menu.textContent.trim() }
    })
    assert.deepEqual([box.left, box.top], [high.x, high.y])
    assert.match(box.text, /^🗑️ (Delete|删除)$/)
    await picture(session, 'menu')

    await session.click('.crumb.active')
    await session.waitFor(() => !document.querySelector('.context-menu'))

    // The lowest row in view: the pointer plus 160 px passes the window's bottom edge.
    const low = await session.execute(() => {
      const list = document.querySelector('.file-list').getBoundingClientRect()
      const rows = [...document.querySelectorAll('.file-item')].filter((row) => row.getBoundingClientRect().bottom <= list.bottom)
      return rows[rows.length - 1].querySelector('.row-name').textContent.trim()
    })
    const point = await rightClickRow(session, low)
    box = await session.waitFor(() => document.querySelector('.context-menu') && true).then(() => menuBox(session))
    assert.ok(point.y + 160 > box.height, 'the row lies near the bottom edge')
    assert.deepEqual([box.left, box.top], [point.x, point.y - 160])
    // A click inside the menu beside its item keeps it; a click elsewhere closes it.
    await session.execute(() => document.querySelector('.context-menu').click())
    assert.ok(await menuBox(session))
    await session.click('.status-bar')
    await session.waitFor(() => !document.querySelector('.context-menu'))
  })

  test('Delete asks, naming the file; no keeps it, yes removes it and its open tab keeps the text, unsaved', async () => {
    const doomed = join(docs, 'delete-me.md')
    await clickRow(session, 'delete-me.md')
    await waitForActiveTab(session, 'delete-me.md')
    await session.automationLog()

    await session.answerDialogs([{ kind: 'confirm', value: false }])
    await rightClickRow(session, 'delete-me.md')
    await session.click('.context-item')
    let log = await session.waitFor(async () => {
      const l = await window.__TOLVANE_IPC__.invoke('plugin:automation|log')
      return l.dialogs.length ? l : null
    })
    assert.equal(log.dialogs.length, 1)
    assert.equal(log.dialogs[0].kind, 'confirm')
    assert.match(log.dialogs[0].args.message, /"delete-me\.md"/)
    await sleep(300)
    assert.ok(existsSync(doomed), 'no keeps the file')

    await session.answerDialogs([{ kind: 'confirm', value: true }])
    await rightClickRow(session, 'delete-me.md')
    await session.click('.context-item')
    await session.waitFor(() => ![...document.querySelectorAll('.file-item .row-name')].some((e) => e.textContent === 'delete-me.md'))
    assert.ok(!existsSync(doomed), 'yes removes the file')
    await session.waitFor(() => !!document.querySelector('.tab.active .dirty-mark'))
    const state = await session.execute(() => ({
      title: document.querySelector('.tab.active .tab-title').textContent,
      text: document.querySelector('.cm-content').cmTile.root.view.state.doc.toString(),
    }))
    assert.deepEqual(state, { title: 'delete-me.md', text: '# Doomed\n\nKeep this text.\n' })
  })

  test('a failed delete shows the command\'s own error text and the list is read again', async () => {
    const gone = join(docs, 'vanishing.md')
    writeFileSync(gone, 'x')
    await session.click(await mark(session, '.crumb', 'docs'))
    await session.waitFor(() => [...document.querySelectorAll('.file-item .row-name')].some((e) => e.textContent === 'vanishing.md'))
    rmSync(gone)
    await session.automationLog()
    await session.answerDialogs([{ kind: 'confirm', value: true }])
    await rightClickRow(session, 'vanishing.md')
    await session.click('.context-item')
    const log = await session.waitFor(async () => {
      const l = await window.__TOLVANE_IPC__.invoke('plugin:automation|log')
      return l.dialogs.some((d) => d.kind === 'message') ? l : null
    })
    const shown = log.dialogs.find((d) => d.kind === 'message').args.message
    assert.match(shown, /^(Failed to delete|删除失败): .*vanishing\.md/)
    await session.waitFor(() => ![...document.querySelectorAll('.file-item .row-name')].some((e) => e.textContent === 'vanishing.md'))
  })

  test('a folder of 5,000 files and 500 folders: the active row is drawn, highlighted and centred, and Delete removes exactly it', async () => {
    const many = join(profile.root, 'many')
    mkdirSync(many)
    for (let i = 0; i < 500; i++) mkdirSync(join(many, `folder-${String(i).padStart(3, '0')}`))
    for (let i = 0; i < 5000; i++) writeFileSync(join(many, `note-${String(i).padStart(4, '0')}.md`), `# ${i}\n`)
    const active = 'note-3210.md'
    await session.answerDialogs([{ kind: 'open', value: join(many, active) }])
    await session.press(CTRL, 'o')
    await waitForActiveTab(session, active)
    await waitForCrumbs(session, ['/', 'tmp', basename(profile.root), 'many'])
    const shown = await session.waitFor((name) => {
      const list = document.querySelector('.file-list')
      const row = document.querySelector('.file-item.selected')
      if (!list || !row || row.querySelector('.row-name').textContent !== name) return false
      const l = list.getBoundingClientRect()
      const r = row.getBoundingClientRect()
      if (Math.abs((r.top + r.bottom) / 2 - (l.top + l.bottom) / 2) > r.height) return false
      return { drawn: document.querySelectorAll('.file-item').length, height: list.scrollHeight, row: r.height }
    }, { args: [active], timeout: 15000 })
    assert.ok(shown.drawn < 200, `only the rows near the view are drawn (${shown.drawn})`)
    assert.ok(Math.abs(shown.height - 5500 * shown.row) <= shown.row, 'the list is as tall as all its rows')
    assert.deepEqual((await explorer(session)).selected, [active])

    await session.answerDialogs([{ kind: 'confirm', value: true }])
    await rightClickRow(session, active)
    await session.click('.context-item')
    await session.waitFor((name) => !document.querySelector('.file-explorer .loading-state') &&
      ![...document.querySelectorAll('.file-item .row-name')].some((e) => e.textContent === name), { args: [active], timeout: 15000 })
    assert.ok(!existsSync(join(many, active)), 'the chosen file is gone')
    assert.equal(readdirSync(many).length, 5499, 'nothing else was removed')
    const log = await session.automationLog()
    assert.match(log.dialogs.find((d) => d.kind === 'confirm').args.message, /"note-3210\.md"/)
  })

  test('the view in the dark theme', async () => {
    await session.click('[data-action="theme"]')
    await session.waitFor(() => document.documentElement.getAttribute('data-theme') === 'dark')
    const colours = await session.execute(() => {
      const style = (css) => getComputedStyle(document.querySelector(css))
      return { root: style('.file-explorer').backgroundColor, row: style('.file-item').color, crumb: style('.crumb.active').color }
    })
    assert.notEqual(colours.root, colours.row, 'row text stands out from the background')
    await picture(session, 'folder-dark')
    await session.click('[data-action="theme"]')
  })
})
