// The update notice on the real program, its addresses pointed by the registry store at a
// local server. The first check comes five seconds after start, in real time. With
// TOLVANE_E2E_SCREENSHOTS set to a folder, the dialog is also saved there in both themes and
// both languages.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'

const SCREENSHOTS = process.env.TOLVANE_E2E_SCREENSHOTS
const PAGE_ORIGIN = 'app://localhost'
const PRODUCT_KEY = 'HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla'
const NOTES = 'Faster start\n<b>bold?</b><img src=x onerror="window.__ran=1">\n  - kept as typed & "quoted"'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** A local update endpoint: each path answers as `routes` says; every request is kept. */
async function startEndpoint(routes) {
  const requests = []
  const server = createServer((request, response) => {
    requests.push({ method: request.method, url: request.url, headers: request.headers })
    const route = routes[request.url] ?? { status: 404, body: 'no such file' }
    response.writeHead(route.status, {
      'Content-Type': route.type ?? 'application/json',
      'Access-Control-Allow-Origin': PAGE_ORIGIN,
    })
    response.end(route.body)
  })
  await new Promise((done) => server.listen(0, '127.0.0.1', done))
  const base = `http://127.0.0.1:${server.address().port}`
  return { base, requests, close: () => new Promise((done) => server.close(done)) }
}

function registryFor(endpoint, updatePath, extra = {}) {
  const text = (string) => ({ type: 1, string })
  return {
    [PRODUCT_KEY]: {
      UpdateUrl: text(`${endpoint.base}${updatePath}`),
      DownloadUrl: text(`${endpoint.base}/download`),
      ...Object.fromEntries(Object.entries(extra).map(([name, value]) => [name, text(value)])),
    },
  }
}

/** Waits until the endpoint has answered `count` requests for `path`. */
async function requestsFor(endpoint, path, count = 1, timeout = 20000) {
  const end = Date.now() + timeout
  for (;;) {
    const seen = endpoint.requests.filter((r) => r.url === path)
    if (seen.length >= count) return seen
    if (Date.now() > end) throw new Error(`no request for ${path}: ${JSON.stringify(endpoint.requests)}`)
    await sleep(50)
  }
}

/** What the dialog shows, or null when it is not there. */
function dialog(session) {
  return session.execute(() => {
    const card = document.querySelector('.update-card')
    if (!card) return null
    const notes = card.querySelector('.update-notes-text')
    const style = getComputedStyle(card)
    return {
      title: card.querySelector('.update-title').textContent.trim(),
      version: card.querySelector('.update-version').textContent.trim(),
      notesLabel: card.querySelector('.update-notes-label')?.textContent.trim() ?? null,
      notesText: notes?.textContent ?? null,
      notesShown: notes?.innerText ?? null,
      notesElements: notes?.children.length ?? null,
      notesLines: (() => {
        if (!notes) return 0
        const style = getComputedStyle(notes)
        const content = notes.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom)
        return Math.round(content / parseFloat(style.lineHeight))
      })(),
      buttons: Array.from(card.querySelectorAll('.update-buttons button'), (b) => b.textContent.trim()),
      hint: card.querySelector('.update-hint').textContent.trim(),
      background: style.backgroundColor,
      ranNotes: window.__ran === 1,
      overlayCovers: (() => {
        const box = document.querySelector('.update-overlay').getBoundingClientRect()
        return box.width === window.innerWidth && box.height === window.innerHeight
      })(),
    }
  })
}

async function picture(session, name) {
  if (!SCREENSHOTS) return
  await sleep(400)
  await session.screenshot(join(SCREENSHOTS, `update-${name}.png`))
}

describe('a newer version on the endpoint', () => {
  let endpoint
  let profile
  let session

  before(async () => {
    endpoint = await startEndpoint({
      '/latest.json': { status: 200, body: JSON.stringify({ version: 'v1.2.0', pub_date: '2026-12-01', notes: NOTES }) },
    })
    profile = makeProfile({ lang: 'zh_CN.UTF-8', registry: registryFor(endpoint, '/latest.json', { MachineId: 'tester box/1' }) })
    session = await Session.start(profile)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
    await endpoint?.close()
  })

  test('five seconds after start the dialog offers it, the notes shown as typed', async () => {
    const [request] = await requestsFor(endpoint, '/latest.json')
    assert.equal(request.method, 'GET')
    assert.equal(request.headers.origin, PAGE_ORIGIN)
    // The request bypasses the cache.
    assert.equal(request.headers['cache-control'], 'no-cache')
    await session.waitFor(() => document.querySelector('.update-card'), { timeout: 10000 })
    const shown = await dialog(session)
    assert.equal(shown.title, '发现新版本')
    assert.equal(shown.version, 'v1.2.0')
    assert.equal(shown.notesLabel, '更新内容')
    assert.equal(shown.notesText, NOTES)
    assert.equal(shown.notesShown, NOTES)
    assert.equal(shown.notesElements, 0)
    assert.equal(shown.notesLines, 3)
    assert.equal(shown.ranNotes, false)
    assert.equal(shown.hint, '请前往官网下载最新版本')
    assert.deepEqual(shown.buttons, ['稍后提醒', '前往下载'])
    assert.equal(shown.overlayCovers, true)
    const theme = await session.execute(() => document.documentElement.getAttribute('data-theme'))
    await picture(session, `zh-CN-${theme}`)
  })

  test('the dialog follows the theme and the language', async () => {
    /** The card's background and the theme's own background colour. */
    const colours = () =>
      session.execute(() => {
        const probe = document.createElement('div')
        probe.style.background = 'var(--bg-color)'
        document.body.append(probe)
        const theme = getComputedStyle(probe).backgroundColor
        probe.remove()
        return { card: getComputedStyle(document.querySelector('.update-card')).backgroundColor, theme }
      })
    const first = await colours()
    assert.equal(first.card, first.theme)
    // The layer covers the toolbar, so its buttons are pressed from the page.
    await session.execute(() => document.querySelector('[data-action="theme"]').click())
    await sleep(400)
    const second = await colours()
    assert.equal(second.card, second.theme)
    assert.notEqual(second.card, first.card)
    const dark = (await session.execute(() => document.documentElement.getAttribute('data-theme'))) === 'dark'
    await picture(session, `zh-CN-${dark ? 'dark' : 'light'}`)
    await session.execute(() => document.querySelector('.btn-language').click())
    await session.waitFor(() => document.querySelector('.update-title')?.textContent.trim() === 'Update Available')
    const english = await dialog(session)
    assert.equal(english.notesLabel, 'Release Notes')
    assert.equal(english.hint, 'Please visit the website to download the latest version')
    assert.deepEqual(english.buttons, ['Later', 'Go to Download'])
    await picture(session, `en-${dark ? 'dark' : 'light'}`)
    await session.execute(() => document.querySelector('[data-action="theme"]').click())
    await picture(session, `en-${dark ? 'light' : 'dark'}`)
  })

  test('the download button sends the download page with the machine identifier to the link opener', async () => {
    await session.automationLog()
    await session.click('.update-download')
    const log = await session.waitFor(async () => {
      const l = await window.__TOLVANE_IPC__.invoke('plugin:automation|log')
      return l.openedUrls.length ? l : null
    })
    assert.deepEqual(log.openedUrls, [`${endpoint.base}/download?mid=tester%20box%2F1`])
    assert.deepEqual(log.dialogs, [])
    assert.ok(await dialog(session), 'the dialog stays open')
  })

  test('"later" hides the dialog', async () => {
    await session.click('.update-later')
    await session.waitFor(() => !document.querySelector('.update-overlay'))
    assert.equal(endpoint.requests.filter((r) => r.url === '/latest.json').length, 1)
  })
})

for (const [name, route] of [
  ['a 404', { status: 404, body: '{"version":"9.0.0"}' }],
  ['a reply that is not JSON', { status: 200, type: 'text/html', body: '<html><body>version 9.0.0</body></html>' }],
]) {
  describe(`${name} from the endpoint`, () => {
    let endpoint
    let profile
    let session

    before(async () => {
      endpoint = await startEndpoint({ '/latest.json': route })
      profile = makeProfile({ registry: registryFor(endpoint, '/latest.json') })
      session = await Session.start(profile)
    })
    after(async () => {
      await session?.close()
      profile?.dispose()
      await endpoint?.close()
    })

    test('shows nothing and says nothing', async () => {
      await requestsFor(endpoint, '/latest.json')
      // Longer than the dialog's fade-in, so a dialog on its way would be there.
      await sleep(1500)
      assert.equal(await session.execute(() => !!document.querySelector('.update-overlay')), false)
      const log = await session.automationLog()
      assert.deepEqual(log, { dialogs: [], openedUrls: [] })
      assert.ok(await session.execute(() => document.querySelector('.preview-container h1')), 'the workbench goes on')
    })
  })
}
