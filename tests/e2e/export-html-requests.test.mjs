// Documents that try to make the page load something, through the real program: a server on
// 127.0.0.1 records every request. Their preview asks it for nothing, their HTML export opened
// in Chromium asks for nothing at all, and neither export carries a picture that the preview
// hides. A plain picture from the web still reaches the server from the preview, and the page
// carries it written in.
import { after, before, beforeEach, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createServer } from 'node:http'
import { readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { openDocument, previewDrawn } from './lib/preview.mjs'
import { exportDocxThroughToolbar, exportThroughToolbar, pageDrawn, startExportRun } from './lib/export-html.mjs'

const FIXTURES = join(import.meta.dirname, 'fixtures/requests')
const PICTURE = readFileSync(join(import.meta.dirname, 'fixtures/icon-red.png'))

/** A picture whose bytes carry its own mark after the end of the image, where readers ignore them. */
const markedPicture = (mark) => Buffer.concat([PICTURE, Buffer.from(mark)])
const mark = (name) => `MARK-${name.toUpperCase()}-PICTURE`

const SHOWN = ['shown', 'folded']
const HIDDEN = ['hidden-none', 'hidden-invisible', 'hidden-transparent', 'hidden-away']

function startServer() {
  const requests = []
  const server = createServer((request, response) => {
    requests.push(request.url)
    const type = request.url.endsWith('.png') ? 'image/png' : 'text/plain'
    response.writeHead(200, { 'Content-Type': type, 'Access-Control-Allow-Origin': '*' })
    response.end(type === 'image/png' ? PICTURE : '')
  })
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests })))
}

/** The fixture with the server's address and the folder written in. */
function writeDocument(name, folder, port) {
  const text = readFileSync(join(FIXTURES, name), 'utf8')
    .replaceAll('CSS_SERVER', `http:127.0.0.1:${port}`)
    .replaceAll('SERVER', `http://127.0.0.1:${port}`)
    .replaceAll('/FOLDER', folder)
  const path = join(folder, name)
  writeFileSync(path, text)
  return path
}

/** The bytes of every picture written into an HTML page as a data address. */
function pagePictures(html) {
  return [...html.matchAll(/data:image\/[\w+.-]+;base64,([A-Za-z0-9+/=]+)/g)].map((m) => Buffer.from(m[1], 'base64'))
}

/** The bytes of every picture of a DOCX file. */
function docxPictures(path) {
  const names = execFileSync('unzip', ['-Z1', path], { encoding: 'utf8' }).split('\n').filter((n) => n.startsWith('word/media/'))
  return names.map((name) => execFileSync('unzip', ['-p', path, name], { maxBuffer: 64 << 20 }))
}

const marksIn = (pictures) => [...SHOWN, ...HIDDEN].filter((name) => pictures.some((bytes) => bytes.includes(mark(name))))

/** Lets the page finish what it loads: two frames and a pause. */
const settle = (session) => session.execute(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 1500))))

// Each group: its document, its first heading, and whether it is a page shown as it is written
// (whose preview loads what the page names, like any browser).
const GROUPS = [
  // The picture that is not there keeps its address: the page looks for it beside itself.
  { name: 'pictures.md', heading: 'Pictures that stay home', beside: ['missing.png'] },
  { name: 'style-functions.md', heading: 'Style functions' },
  { name: 'diagram-fonts.md', heading: 'Diagram fonts' },
  { name: 'chart-pictures.md', heading: 'Chart pictures' },
  { name: 'page-resources.html', heading: 'Page resources', page: true },
]

describe('documents that try to load something', () => {
  let run
  let session
  let browser
  let docs
  let recorder
  before(async () => {
    recorder = await startServer()
    run = await startExportRun()
    ;({ session, browser, docs } = run)
    for (const name of [...SHOWN, ...HIDDEN]) writeFileSync(join(docs, `${name}.png`), markedPicture(mark(name)))
  })
  after(async () => {
    await run?.close()
    recorder?.server.close()
  })
  beforeEach(() => {
    recorder.requests.length = 0
  })

  for (const group of GROUPS) {
    test(`${group.name}: the preview and the exported page ask for nothing`, async () => {
      const port = recorder.server.address().port
      await openDocument(session, writeDocument(group.name, docs, port))
      if (group.page) {
        await session.waitFor((h) => document.querySelector('.preview-iframe')?.contentDocument?.querySelector('h1')?.textContent === h, { args: [group.heading] })
      } else {
        await previewDrawn(session, group.heading)
      }
      await settle(session)
      if (!group.page) assert.deepEqual(recorder.requests, [], 'the preview asked for nothing')

      const page = join(docs, `${group.name}.html`)
      const dialogs = await exportThroughToolbar(session, page)
      assert.equal(dialogs.at(-1).args.message, 'HTML 导出成功！')
      const html = readFileSync(page, 'utf8')
      assert.ok(!html.includes('__local_image__'), 'no address of the program is written')
      recorder.requests.length = 0
      const shown = await browser.open(page)
      try {
        await shown.page.waitForFunction(pageDrawn, null, { timeout: 30000 })
        await shown.page.waitForTimeout(1000)
        const beside = (group.beside ?? []).map((name) => new URL(name, shown.address).href)
        assert.deepEqual(shown.refused.filter((address) => !beside.includes(address)), [], 'the exported page asked for nothing')
        assert.deepEqual(shown.errors, [])
      } finally {
        await shown.close()
      }
      assert.deepEqual(recorder.requests, [])
    })
  }

  test('pictures.md: both exports carry the pictures the preview shows and none it hides', async () => {
    await openDocument(session, writeDocument('pictures.md', docs, recorder.server.address().port))
    await previewDrawn(session, 'Pictures that stay home')
    await settle(session)
    const page = join(docs, 'pictures-2.html')
    await exportThroughToolbar(session, page)
    const html = readFileSync(page, 'utf8')
    assert.deepEqual(marksIn(pagePictures(html)), SHOWN)
    // The picture the preview could not load keeps the address the document gave.
    assert.match(html, /<img [^>]*src="missing\.png"/)

    const docx = join(docs, 'pictures.docx')
    await exportDocxThroughToolbar(session, docx)
    assert.deepEqual(marksIn(docxPictures(docx)), SHOWN)
  })

  test('web-picture.md: a picture from the web reaches the server from the preview, and is written into the page', async () => {
    await openDocument(session, writeDocument('web-picture.md', docs, recorder.server.address().port))
    await previewDrawn(session, 'A picture from the web')
    await session.waitFor(() => document.querySelector('.preview-container img')?.naturalWidth > 0, { timeout: 20000 })
    assert.ok(recorder.requests.length > 0 && recorder.requests.every((path) => path === '/web.png'), JSON.stringify(recorder.requests))

    const page = join(docs, 'web-picture.html')
    await exportThroughToolbar(session, page)
    const shown = await browser.open(page)
    try {
      const picture = await shown.page.evaluate(() => {
        const image = document.querySelector('.container img')
        return [image.getAttribute('src').slice(0, 22), image.complete && image.naturalWidth > 0]
      })
      assert.deepEqual(picture, ['data:image/png;base64,', true])
      assert.deepEqual(shown.refused, [])
    } finally {
      await shown.close()
    }
  })
})
