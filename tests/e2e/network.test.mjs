// TOLVANE_PROXY: the web view's loads and the host's own fetches go through the proxy it names;
// addresses on this machine go direct. The proxy here is a local server that records what it is
// asked for and answers with a picture, so nothing leaves the machine.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { editorShown, setEditorText } from './lib/editor.mjs'

const PICTURE = readFileSync(join(import.meta.dirname, 'fixtures/icon-red.png'))

function listen(handler) {
  const server = createServer(handler)
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)))
}

describe('the proxy setting', () => {
  const proxied = []
  const direct = []
  let proxy
  let local
  let profile
  let session

  before(async () => {
    proxy = await listen((request, response) => {
      proxied.push(`${request.method} ${request.url}`)
      response.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' })
      response.end(PICTURE)
    })
    local = await listen((request, response) => {
      direct.push(request.url)
      response.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' })
      response.end(PICTURE)
    })
    profile = makeProfile()
    profile.env.TOLVANE_PROXY = `http://127.0.0.1:${proxy.address().port}`
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
    proxy?.close()
    local?.close()
  })

  test('a picture on the web loads through the proxy, one on this machine directly', async () => {
    const localAddress = `http://127.0.0.1:${local.address().port}/near.png`
    await setEditorText(session, `![far](http://pictures.invalid/far.png)\n\n![near](${localAddress})\n`)
    const sizes = await session.waitFor(() => {
      const images = [...document.querySelectorAll('.preview-container img')]
      const loaded = images.filter((image) => image.complete && image.naturalWidth > 0)
      return images.length === 2 && loaded.length === 2 ? loaded.map((image) => image.naturalWidth) : null
    }, { timeout: 20000 })
    assert.equal(sizes.length, 2)
    assert.ok(proxied.includes('GET http://pictures.invalid/far.png'), JSON.stringify(proxied))
    assert.ok(direct.length > 0 && direct.every((path) => path === '/near.png'), JSON.stringify(direct))
    assert.ok(!proxied.some((line) => line.includes('127.0.0.1')), JSON.stringify(proxied))
  })

  test('the host fetch for exports takes the same way', async () => {
    const size = await session.execute(async () => {
      const bytes = await window.__TOLVANE_IPC__.invokeBytes('plugin:http|fetch_bytes', { url: 'http://pictures.invalid/export.png' })
      return bytes.byteLength
    })
    assert.equal(size, PICTURE.length)
    assert.ok(proxied.includes('GET http://pictures.invalid/export.png'), JSON.stringify(proxied))
  })
})
