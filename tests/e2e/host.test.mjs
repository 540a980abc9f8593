// The host: window, embedded page, bridge, facilities, page scripts and storage.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, readdirSync, readlinkSync, statSync, writeFileSync, chmodSync } from 'node:fs'
import { join } from 'node:path'
import { BINARY, Session, makeProfile } from './lib/webdriver.mjs'
import { greyPng } from './lib/png.mjs'

const ipc = (cmd, args) => window.__TOLVANE_IPC__.invoke(cmd, args)

/** Whether the program holds the temporary file of a save of `name` in `folder` open, named or not. */
function savingInto(pid, folder, name) {
  return readdirSync(`/proc/${pid}/fd`).some((fd) => {
    try {
      const link = readlinkSync(`/proc/${pid}/fd/${fd}`)
      if (!link.startsWith(`${folder}/`)) return false
      const entry = link.slice(folder.length + 1)
      return entry.startsWith(`.${name}.tmp-`) || /^#\d+ \(deleted\)$/.test(entry)
    } catch {
      return false
    }
  })
}

describe('a running program', () => {
  let profile
  let session
  before(async () => {
    profile = makeProfile()
    session = await Session.start(profile)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  test('shows the page served from the program in a 1200 by 800 white window titled TolvaneMD', async () => {
    const state = await session.execute(() => window.__TOLVANE_IPC__.invoke('plugin:automation|window_state'))
    assert.equal(state.title, 'TolvaneMD')
    assert.equal(state.visible, true)
    assert.deepEqual([state.width, state.height], [1200, 800])
    assert.deepEqual(state.webViewBackground, [1, 1, 1, 1])
    assert.equal(await session.execute(() => location.href), 'app://localhost/index.html')
    assert.equal(await session.execute(() => document.title), 'Markdown 编辑器')
  })

  test('serves the entry document for the root and for unknown paths', async () => {
    const bodies = await session.execute(async () => {
      const texts = []
      for (const path of ['/', '/index.html', '/no/such/file.js', '/assets/']) {
        const response = await fetch(path)
        texts.push([response.status, response.headers.get('content-type'), (await response.text()).includes('id="app"')])
      }
      return texts
    })
    for (const [status, type, isEntry] of bodies) {
      assert.equal(status, 200)
      assert.match(type, /text\/html/)
      assert.equal(isEntry, true)
    }
  })

  test('the entry document preloads the library chunks the page starts with', async () => {
    const { order, preloads, served } = await session.execute(async () => {
      const html = await (await fetch('/index.html')).text()
      const doc = new DOMParser().parseFromString(html, 'text/html')
      const tags = [...doc.head.querySelectorAll('script[type=module], link[rel=modulepreload], link[rel=stylesheet]')]
      const order = tags.map((t) => t.rel || 'script')
      const preloads = tags.filter((t) => t.rel === 'modulepreload').map((t) => t.getAttribute('href'))
      const served = []
      for (const href of preloads) {
        const response = await fetch(href)
        served.push([response.status, response.headers.get('content-type'), tags.find((t) => t.getAttribute('href') === href).crossOrigin])
      }
      return { order, preloads, served }
    })
    // The entry script, its preloads, then the style sheets (the page's and any it shares with its frames).
    const sheets = order.indexOf('stylesheet')
    assert.equal(order[0], 'script')
    assert.ok(sheets > 0, 'a style sheet is linked')
    assert.deepEqual(order.slice(1, sheets), preloads.map(() => 'modulepreload'))
    assert.deepEqual(order.slice(sheets), order.slice(sheets).map(() => 'stylesheet'))
    for (const name of ['vendor-vue', 'vendor-codemirror', 'vendor-markdown']) {
      assert.ok(preloads.some((href) => href.startsWith(`/assets/${name}-`)), `${name} is preloaded`)
    }
    for (const [status, type, crossOrigin] of served) {
      assert.equal(status, 200)
      assert.match(type, /javascript/)
      assert.equal(crossOrigin, 'anonymous')
    }
  })

  test('answers every facility the page uses', async () => {
    const dir = join(profile.root, 'files')
    const results = await session.execute(async (dir) => {
      const ipc = window.__TOLVANE_IPC__
      const out = {}
      out.version = await ipc.invoke('plugin:app|version')
      await ipc.invokeBytes('plugin:fs|write_text_file', { path: dir + '.txt' }, new TextEncoder().encode('\uFEFFhé\n'))
      await ipc.invokeBytes('plugin:fs|write_file', { path: dir + '.bin' }, new Uint8Array([0, 255, 1]))
      const read = await ipc.invokeBytes('plugin:fs|read_text_file', { path: dir + '.txt' })
      out.text = new TextDecoder().decode(read)
      out.listing = (await ipc.invoke('plugin:fs|read_dir', { path: dir.slice(0, dir.lastIndexOf('/')) }))
        .map((e) => [e.name, e.isDirectory, e.isFile, e.isSymlink]).sort()
      out.missing = await ipc.invokeBytes('plugin:fs|read_text_file', { path: dir + '.none' }).then(() => 'read', (e) => e)
      return out
    }, dir)
    assert.equal(results.version, '0.9.0')
    assert.equal(results.text, 'hé\n', 'the byte-order mark is dropped on reading')
    assert.deepEqual([...readFileSync(dir + '.bin')], [0, 255, 1])
    assert.ok(results.listing.some(([name, isDir, isFile]) => name === 'files.txt' && !isDir && isFile))
    assert.ok(results.listing.some(([name, isDir]) => name === 'home' && isDir))
    assert.match(results.missing, /No such file or directory \(os error 2\)/)
  })

  test('answers the dialogs from the scripted answers', async () => {
    await session.answerDialogs([
      { kind: 'open', value: '/tmp/chosen.md' },
      { kind: 'save', value: '/tmp/saved.md' },
      { kind: 'confirm', value: true },
    ])
    const answers = await session.execute(async () => {
      const ipc = window.__TOLVANE_IPC__
      return [
        await ipc.invoke('plugin:dialog|open', { options: { filters: [{ name: 'Markdown', extensions: ['md'] }] } }),
        await ipc.invoke('plugin:dialog|save', { options: { defaultPath: 'untitled.md' } }),
        await window.confirm('first?'),
        await window.confirm('second?'),
        await ipc.invoke('plugin:dialog|open', {}),
      ]
    })
    assert.deepEqual(answers, ['/tmp/chosen.md', '/tmp/saved.md', true, false, null])
    const log = await session.automationLog()
    assert.deepEqual(log.dialogs.map((d) => d.kind), ['open', 'save', 'confirm', 'confirm', 'open'])
    assert.equal(log.dialogs[2].args.message, 'first?')
  })

  test('alert returns at once, twice in a row, and both messages reach the message box', async () => {
    const returned = await session.execute(() => {
      const first = window.alert('one')
      const second = window.alert(2)
      return [first === undefined, second === undefined]
    })
    assert.deepEqual(returned, [true, true])
    const log = await session.waitFor(async () => {
      const l = await window.__TOLVANE_IPC__.invoke('plugin:automation|log')
      return l.dialogs.length >= 2 ? l : null
    })
    assert.deepEqual(log.dialogs.map((d) => [d.kind, d.args.message]), [['message', 'one'], ['message', '2']])
  })

  test('refuses operations outside the permission set with a clear error', async () => {
    const errors = await session.execute(async () => {
      const ipc = window.__TOLVANE_IPC__
      const fail = (p) => p.then(() => 'allowed', (e) => String(e))
      return [
        await fail(ipc.invoke('plugin:window|set_fullscreen', { value: true })),
        await fail(ipc.invoke('plugin:window|set_size', { width: 10, height: 10 })),
        await fail(ipc.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' })),
        await fail(ipc.invoke('plugin:opener|open_url', { url: 'javascript:alert(1)' })),
        await fail(ipc.invoke('plugin:opener|open_url', { url: 'https://example.org/' })),
        await fail(ipc.invoke('plugin:opener|open_url', { url: 'mailto:someone@example.org' })),
        await fail(ipc.invoke('no_such_command', {})),
      ]
    })
    assert.match(errors[0], /plugin:window\|set_fullscreen not allowed/)
    assert.match(errors[1], /not allowed/)
    assert.match(errors[2], /Not allowed to open url file:/)
    assert.match(errors[3], /Not allowed to open url javascript:/)
    assert.equal(errors[4], 'allowed')
    assert.equal(errors[5], 'allowed')
    assert.equal(errors[6], 'Command no_such_command not found')
    const log = await session.automationLog()
    assert.deepEqual(log.openedUrls, ['https://example.org/', 'mailto:someone@example.org'])
  })

  test('a malformed call gets one error reply and the bridge keeps working', async () => {
    const results = await session.execute(async () => {
      const handler = window.webkit.messageHandlers.tolvane
      const out = []
      for (const message of ['not json', '{"key":"wrong","cmd":"plugin:app|version"}', 42, '[]']) {
        out.push(await handler.postMessage(message).then(String, (e) => 'rejected ' + e))
      }
      const huge = 'x'.repeat(5 * 1024 * 1024)
      out.push(await window.__TOLVANE_IPC__.invoke('plugin:app|version', { huge }))
      const bytes = await fetch('/__ipc__', { method: 'POST', body: 'x' }).then((r) => r.status)
      out.push(bytes)
      return out
    })
    for (const reply of results.slice(0, 4)) assert.match(reply, /^0"/)
    assert.equal(results[4], '0.9.0')
    assert.equal(results[5], 400)
  })

  test('a malformed facility call gets one error and leaves the file as it was', async () => {
    const file = join(profile.root, 'kept.md')
    writeFileSync(file, 'kept\n')
    const missing = (op, key) => `invalid args \`${key}\` for command \`${op}\`: command ${op} missing required key ${key}`
    const wrong = (op, key, found, expected = 'a string') =>
      `invalid args \`${key}\` for command \`${op}\`: invalid type: ${found}, expected ${expected}`
    const bytes = 'a string or a sequence of bytes (0 to 255)'
    const W = 'plugin:fs|write_text_file'
    const B = 'plugin:fs|write_file'
    const cases = [
      [W, { path: file }, missing(W, 'contents')],
      [W, { path: file, contents: null }, wrong(W, 'contents', 'null')],
      [W, { path: file, contents: 7 }, wrong(W, 'contents', 'integer `7`')],
      [W, { path: file, contents: ['x'] }, wrong(W, 'contents', 'sequence')],
      [W, { contents: 'x' }, missing(W, 'path')],
      [W, { path: null, contents: 'x' }, wrong(W, 'path', 'null')],
      [W, { path: [file], contents: 'x' }, wrong(W, 'path', 'sequence')],
      [B, { path: file }, missing(B, 'contents')],
      [B, { path: file, contents: { 0: 1 } }, wrong(B, 'contents', 'map', bytes)],
      [B, { path: file, contents: [1, 300] }, wrong(B, 'contents', 'sequence', bytes)],
      ['plugin:fs|read_text_file', {}, missing('plugin:fs|read_text_file', 'path')],
      ['plugin:fs|read_text_file', { path: 1 }, wrong('plugin:fs|read_text_file', 'path', 'integer `1`')],
      ['plugin:fs|read_file', { path: false }, wrong('plugin:fs|read_file', 'path', 'boolean `false`')],
      ['plugin:fs|read_dir', { path: null }, wrong('plugin:fs|read_dir', 'path', 'null')],
      ['plugin:fs|remove', {}, missing('plugin:fs|remove', 'path')],
      ['plugin:fs|remove', { path: { a: file } }, wrong('plugin:fs|remove', 'path', 'map')],
      ['plugin:fs|rename', { oldPath: file }, missing('plugin:fs|rename', 'newPath')],
      ['plugin:fs|rename', { oldPath: file, newPath: 2.5 }, wrong('plugin:fs|rename', 'newPath', 'floating point `2.5`')],
      ['plugin:dialog|message', {}, missing('plugin:dialog|message', 'message')],
      ['plugin:dialog|confirm', { message: null }, wrong('plugin:dialog|confirm', 'message', 'null')],
      ['plugin:dialog|open', { options: 'x' }, wrong('plugin:dialog|open', 'options', 'string', 'a map')],
      ['plugin:dialog|open', { options: { multiple: 1 } }, wrong('plugin:dialog|open', 'options', 'integer `1`', 'a boolean')],
      ['plugin:dialog|open', { options: { directory: 'yes' } }, wrong('plugin:dialog|open', 'options', 'string', 'a boolean')],
      ['plugin:dialog|save', { options: { filters: [{ extensions: 'md' }] } }, wrong('plugin:dialog|save', 'options', 'sequence', 'a sequence of maps')],
      ['plugin:automation|answer_dialogs', { answers: [{ kind: 7 }] }, wrong('plugin:automation|answer_dialogs', 'answers', 'sequence', 'a sequence of maps')],
      ['plugin:fs|read_file', { path: 1e23 }, wrong('plugin:fs|read_file', 'path', 'floating point `100000000000000000000000`')],
      ['plugin:opener|open_url', {}, missing('plugin:opener|open_url', 'url')],
      ['plugin:event|listen', { event: 1 }, wrong('plugin:event|listen', 'event', 'integer `1`')],
      ['plugin:event|unlisten', {}, missing('plugin:event|unlisten', 'event')],
    ]
    const replies = await session.execute(async (cases, file) => {
      const ipc = window.__TOLVANE_IPC__
      const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', e])
      const out = []
      for (const [op, args] of cases) out.push(await settle(ipc.invoke(op, args)))
      // The byte path: the body is the contents, the path must still be given.
      const body = new TextEncoder().encode('new')
      out.push(await settle(ipc.invokeBytes('plugin:fs|write_text_file', {}, body).then(() => null)))
      out.push(await settle(ipc.invokeBytes('plugin:fs|write_file', { path: 5 }, body).then(() => null)))
      out.push(await settle(ipc.invokeBytes('plugin:fs|read_file', { path: null }).then(() => null)))
      // A name or arguments that cannot be sent reject the promise; nothing is thrown.
      const calls = [
        () => ipc.invokeBytes('plugin:fs|read_file\uD800', { path: file }),
        () => ipc.invokeBytes('plugin:fs|read_file', { path: 1n }),
        () => ipc.invoke('plugin:fs|read_file', { path: 1n }),
      ]
      for (const call of calls) {
        try {
          out.push((await settle(call()))[0])
        } catch {
          out.push('threw')
        }
      }
      // A dialog after the mistyped answers: the program is still up and answers by default.
      out.push(await settle(ipc.invoke('plugin:dialog|confirm', { message: 'still up' })))
      return out
    }, cases, file)
    const expected = [
      ...cases.map(([, , error]) => ['error', error]),
      ['error', missing(W, 'path')],
      ['error', wrong(B, 'path', 'integer `5`')],
      ['error', wrong('plugin:fs|read_file', 'path', 'null')],
      'error',
      'error',
      'error',
      ['ok', false],
    ]
    assert.deepEqual(replies, expected)
    assert.equal(readFileSync(file, 'utf8'), 'kept\n')
    assert.deepEqual(readdirSync(profile.root).filter((name) => name.startsWith('.kept')), [])
    assert.deepEqual((await session.automationLog()).dialogs, [{ kind: 'confirm', args: { message: 'still up' } }],
      'no other dialog was shown')
  })

  test('a small call is answered while a 200 MB write is still under way', async () => {
    const dir = join(profile.root, 'busy')
    mkdirSync(dir)
    const writing = () => savingInto(session.pid, dir, 'big.md')
    await session.execute((dir) => {
      const ipc = window.__TOLVANE_IPC__
      window.bigWrite = ipc.invokeBytes('plugin:fs|write_file', { path: dir + '/big.md' }, new Uint8Array(200 * 1024 * 1024).fill(65))
        .then(() => 'big written', (e) => 'big failed ' + e)
      return true
    }, dir)
    const events = []
    // The program has begun writing once it holds its temporary file in the folder.
    for (const end = Date.now() + 20000; Date.now() < end;) {
      if (writing()) { events.push('writing'); break }
      await new Promise((r) => setTimeout(r, 1))
    }
    events.push(...await session.execute(async () => {
      const ipc = window.__TOLVANE_IPC__
      return ['version ' + await ipc.invoke('plugin:app|version'), 'window ' + (await ipc.invoke('plugin:automation|window_state')).title]
    }))
    if (writing()) events.push('still writing')
    events.push(await session.execute(() => window.bigWrite))
    assert.deepEqual(events, ['writing', 'version 0.9.0', 'window TolvaneMD', 'still writing', 'big written'])
    assert.equal(statSync(join(dir, 'big.md')).size, 200 * 1024 * 1024)
  })

  test('replies to calls on one file come back in call order', async () => {
    const file = join(profile.root, 'order.md')
    const order = await session.execute(async (file) => {
      const ipc = window.__TOLVANE_IPC__
      const done = []
      const calls = []
      for (let i = 0; i < 12; i++) {
        const contents = String(i).repeat(i % 3 === 0 ? 4 * 1024 * 1024 : 10)
        calls.push(ipc.invoke('plugin:fs|write_text_file', { path: file, contents }).then(() => done.push('w' + i)))
        calls.push(ipc.invoke('plugin:fs|read_text_file', { path: file }).then((r) => done.push('r' + r.text.slice(0, 2))))
      }
      await Promise.all(calls)
      return done
    }, file)
    const expected = []
    for (let i = 0; i < 12; i++) expected.push('w' + i, 'r' + String(i).repeat(2).slice(0, 2))
    assert.deepEqual(order, expected)
  })

  test('reading a FIFO named notes.md is refused at once and the program keeps answering', async () => {
    const fifo = join(profile.root, 'notes.md')
    execFileSync('mkfifo', [fifo])
    const replies = await session.execute(async (fifo) => {
      const ipc = window.__TOLVANE_IPC__
      const fail = (p) => p.then(() => 'read', (e) => String(e))
      return [
        await fail(ipc.invoke('plugin:fs|read_text_file', { path: fifo })),
        await fail(ipc.invokeBytes('plugin:fs|read_file', { path: fifo })),
        await fail(ipc.invoke('plugin:fs|read_text_file', { path: '/dev/zero' })),
        await ipc.invoke('plugin:app|version'),
      ]
    }, fifo)
    assert.equal(replies[0], `failed to read file at path: ${fifo} with error: it is a FIFO, not a regular file`)
    assert.equal(replies[1], replies[0])
    assert.match(replies[2], /it is a character device, not a regular file/)
    assert.equal(replies[3], '0.9.0')
  })

  test('the main frame stays on the program\'s page; about: documents are for frames', async () => {
    await session.execute(() => {
      document.body.insertAdjacentHTML('beforeend', '<div id="t-marker" style="position:fixed;top:0;left:0;z-index:99999">' +
        '<a id="t-blank" href="about:blank">blank</a> <a id="t-srcdoc" href="about:srcdoc">srcdoc</a></div>' +
        '<iframe id="t-frame" src="about:blank"></iframe><iframe id="t-doc" srcdoc="<p>inside</p>"></iframe>')
      window.tMarker = 'kept'
    })
    await session.execute(() => { location.href = 'about:blank' })
    await session.click('#t-blank')
    await session.click('#t-srcdoc')
    await new Promise((r) => setTimeout(r, 500))
    const state = await session.execute(async () => [location.href, window.tMarker,
      await window.__TOLVANE_IPC__.invoke('plugin:app|version'),
      document.getElementById('t-frame').contentWindow.location.href,
      document.getElementById('t-doc').contentDocument.body.innerHTML])
    assert.deepEqual(state, ['app://localhost/index.html', 'kept', '0.9.0', 'about:blank', '<p>inside</p>'])
    assert.deepEqual((await session.automationLog()).openedUrls, [])
  })

  test('a frame written in answer to a click shows its document (an HTML file opened from a menu)', async () => {
    await session.execute(() => {
      document.body.insertAdjacentHTML('beforeend', '<button id="t-write" style="position:fixed;top:40px;left:0;z-index:99999">write</button>')
      document.getElementById('t-write').addEventListener('click', () => {
        const frame = document.createElement('iframe')
        frame.id = 't-clicked'
        frame.srcdoc = '<p>written</p>'
        document.body.append(frame)
      })
    })
    await session.click('#t-write')
    const shown = await session.waitFor(() => document.getElementById('t-clicked')?.contentDocument?.body?.innerHTML === '<p>written</p>', { timeout: 5000 })
      .then(() => true, () => false)
    assert.ok(shown, 'the frame made by the click shows its own document')
  })

  test('the window cannot be shrunk below 800 by 600', async () => {
    await session.command('POST', '/window/rect', { width: 400, height: 300 })
    const state = await session.waitFor(async () => {
      const s = await window.__TOLVANE_IPC__.invoke('plugin:automation|window_state')
      return s.width !== 1200 ? s : null
    })
    assert.deepEqual([state.width, state.height], [800, 600])
    await session.command('POST', '/window/rect', { width: 1000, height: 700 })
    const grown = await session.waitFor(async () => {
      const s = await window.__TOLVANE_IPC__.invoke('plugin:automation|window_state')
      return s.width === 1000 ? s : null
    })
    assert.deepEqual([grown.width, grown.height], [1000, 700])
  })

  test('a lone surrogate in an argument arrives as U+FFFD', async () => {
    const parent = await session.execute(() => window.__TOLVANE_IPC__.invoke('get_parent_dir', { path: '/a\uD800b/c' }))
    assert.equal(parent, '/a\uFFFDb')
  })

  test('a 50 MB text saved and opened the page\'s way arrives whole both ways, NUL kept and a lone surrogate as U+FFFD', async () => {
    const line = '- 中文 `code` **bold**\u0000 text \uD800 end\n'
    const count = Math.ceil((50 * 1024 * 1024) / Buffer.byteLength(line))
    const target = join(profile.root, 'big.md')
    const odd = join(profile.root, 'odd.md')
    writeFileSync(odd, Buffer.from([0xef, 0xbb, 0xbf, 0x68, 0xff, 0x69, 0x00, 0xe4, 0xb8]))
    const outcome = await session.execute(async (line, count, path, odd) => {
      const ipc = window.__TOLVANE_IPC__
      const frame = document.createElement('iframe')
      frame.srcdoc = '<p>frame</p>'
      document.body.append(frame)
      await new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }))
      const hidden = [window.__TOLVANE_SEND_TEXT__, frame.contentWindow.__TOLVANE_SEND_TEXT__,
        window.__TOLVANE_TAKE_TEXT__, frame.contentWindow.__TOLVANE_TAKE_TEXT__].map((f) => typeof f)
      frame.remove()
      await ipc.invokeText('plugin:fs|write_text_file', { path }, line.repeat(count))
      const refused = await Promise.all([
        ipc.invokeText('get_machine_id', {}, 'x'),
        ipc.invokeText('plugin:fs|write_text_file', {}, 'x'),
      ].map((call) => call.then(() => 'answered', String)))
      refused.push(await ipc.invokeForText('get_machine_id', {}).then(() => 'answered', String))
      // The web view's own decoding of the same bytes is the measure of the text the page reads.
      const decoded = async (path) => (await ipc.invokeRaw('plugin:fs|read_text_file', { path })).text()
      const back = await ipc.invokeForText('plugin:fs|read_text_file', { path })
      const oddBack = await ipc.invokeForText('plugin:fs|read_text_file', { path: odd })
      return {
        hidden, refused,
        same: back.text === line.repeat(count).toWellFormed() && back.text === await decoded(path),
        valid: back.meta.valid,
        odd: [oddBack.text, oddBack.meta.valid, oddBack.text === await decoded(odd)],
      }
    }, line, count, target, odd)
    assert.deepEqual(outcome.hidden, ['undefined', 'undefined', 'undefined', 'undefined'])
    // Only the memory-file route turns commands away: the extension carried these calls.
    assert.deepEqual(outcome.refused, [
      'Command get_machine_id cannot be called this way',
      'invalid args `path` for command `plugin:fs|write_text_file`: command plugin:fs|write_text_file missing required key path',
      'Command get_machine_id cannot be called this way',
    ])
    assert.ok(readFileSync(target).equals(Buffer.from(line.repeat(count))), 'the file holds the text as UTF-8')
    assert.equal(outcome.same, true)
    assert.equal(outcome.valid, true)
    assert.deepEqual(outcome.odd, ['h\uFFFDi\u0000\uFFFD', false, true])
    assert.deepEqual(readdirSync(profile.root).filter((name) => name.startsWith('.big.md')), [])
  })

  test('texts go to a file as their UTF-8 and come back whole whatever their characters and wherever a pair or a page ends', async () => {
    const texts = [
      '',
      'plain ASCII',
      'a'.repeat(4096),
      'b'.repeat(8191) + '\n',
      'x'.repeat(5000),
      'abc\u0000def',
      'caf\u00e9 \u0000 \u00ff\u0080 '.repeat(50000),
      'a'.repeat(131071) + '\uD83D\uDE00b',
      'x'.repeat(131071) + '\uD800y',
      '\uDC00\u4E2D\uD83D',
      '\u00e9'.repeat(10) + '\u4E2D \uD83D\uDE00'.repeat(3000),
    ]
    const paths = texts.map((_, i) => join(profile.root, `text-${i}.md`))
    const back = await session.execute(async (texts, paths) => {
      const ipc = window.__TOLVANE_IPC__
      const read = []
      for (let i = 0; i < texts.length; i++) {
        await ipc.invokeText('plugin:fs|write_text_file', { path: paths[i] }, texts[i])
        const { text, meta } = await ipc.invokeForText('plugin:fs|read_text_file', { path: paths[i] })
        read.push(text === texts[i].toWellFormed() && meta.valid === true)
      }
      return read
    }, texts, paths)
    texts.forEach((text, i) => assert.ok(readFileSync(paths[i]).equals(Buffer.from(text)), `text ${i} saved`))
    assert.deepEqual(back, texts.map(() => true))
  })

  test('bytes handed over beside the arguments reach the file as they are, only those the array views', async () => {
    const paths = ['all', 'view', 'empty', 'big', 'words'].map((name) => join(profile.root, `bytes-${name}.bin`))
    const outcome = await session.execute(async (paths) => {
      const ipc = window.__TOLVANE_IPC__
      const all = Uint8Array.from({ length: 256 }, (_, i) => i)
      const whole = Uint8Array.from({ length: 64 }, (_, i) => 200 - i)
      const big = new Uint8Array(20 * 1024 * 1024)
      for (let i = 0; i < big.length; i += 4093) big[i] = i % 251
      const arrays = [all, whole.subarray(5, 21), new Uint8Array(0), big, new Uint16Array([0x4241, 0xffee])]
      for (let i = 0; i < arrays.length; i++) await ipc.invokeText('plugin:fs|write_file', { path: paths[i] }, arrays[i])
      const refused = await ipc.invokeText('get_machine_id', {}, all).then(() => 'answered', String)
      return { refused, sums: arrays.map((a) => Array.from(new Uint8Array(a.buffer, a.byteOffset, a.byteLength)).reduce((s, b) => (s * 31 + b) % 1000003, 0)) }
    }, paths)
    // The extension carried the bytes: only its route turns a command of the program away.
    assert.equal(outcome.refused, 'Command get_machine_id cannot be called this way')
    assert.ok(readFileSync(paths[0]).equals(Buffer.from(Array.from({ length: 256 }, (_, i) => i))), 'every byte value kept')
    assert.ok(readFileSync(paths[1]).equals(Buffer.from(Array.from({ length: 16 }, (_, i) => 195 - i))), 'a view inside a buffer writes its own bytes only')
    assert.equal(readFileSync(paths[2]).length, 0)
    assert.equal(readFileSync(paths[3]).length, 20 * 1024 * 1024)
    assert.ok(readFileSync(paths[4]).equals(Buffer.from([0x41, 0x42, 0xee, 0xff])), 'a wider array writes its bytes')
    const sum = (bytes) => Array.from(bytes).reduce((s, b) => (s * 31 + b) % 1000003, 0)
    assert.deepEqual(paths.map((path) => sum(readFileSync(path))), outcome.sums)
  })

  test('Ctrl-click inside an https link goes to the default browser and the page stays', async () => {
    await session.execute(() => {
      document.body.insertAdjacentHTML('beforeend',
        '<div style="position:fixed;top:300px;left:300px;z-index:99999;background:#fff;font-size:24px">' +
        '<a id="t-link" href="https://example.com/docs"><span id="t-inner">docs</span></a> ' +
        '<a id="t-plain" href="https://example.com/plain">plain</a> ' +
        '<a id="t-file" target="_blank" href="file:///etc/hosts">file</a></div>')
    })
    await session.automationLog()
    const inner = await session.find('#t-inner')
    await session.actions([
      { type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: '\uE009' }] },
      { type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
        { type: 'pointerMove', origin: { 'element-6066-11e4-a52e-4f735466cecf': inner }, x: 0, y: 0 },
        { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] },
    ])
    await session.actions([{ type: 'key', id: 'kb', actions: [{ type: 'keyUp', value: '\uE009' }] }])
    const log = await session.waitFor(async () => {
      const l = await window.__TOLVANE_IPC__.invoke('plugin:automation|log')
      return l.openedUrls.length ? l : null
    })
    assert.deepEqual(log.openedUrls, ['https://example.com/docs'])
    await session.click('#t-plain')
    await session.click('#t-file')
    await new Promise((r) => setTimeout(r, 300))
    assert.equal(await session.execute(() => location.href), 'app://localhost/index.html')
    assert.ok(await session.execute(() => !!document.getElementById('t-link')), 'the page was not reloaded')
    // A plain click is the web view's; leaving the page is refused and the address goes to the opener.
    assert.deepEqual((await session.automationLog()).openedUrls, ['https://example.com/plain'])
  })
})

describe('the picture route', () => {
  // Resident sizes in MB: the host's peak, and the web process's now.
  const peakOf = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024
  const residentOf = (pid) => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024
  const webProcessOf = (pid) =>
    readdirSync('/proc').filter((name) => /^\d+$/.test(name)).find((name) => {
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
        return stat.includes('(WebKitWebProces)') && Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid
      } catch {
        return false
      }
    })

  test('60 aliases of one 25 MB picture load it once: the host stays under 450 MB and the web process under 700 MB', async (t) => {
    const profile = makeProfile()
    const picture = join(profile.root, 'large.png')
    writeFileSync(picture, greyPng(5000, 5000, { level: 0 })) // 25 MB on disk, 100 MB drawn
    try {
      const session = await Session.start(profile)
      const web = Number(webProcessOf(session.pid))
      assert.ok(web > 0, 'the web process was found')
      const loaded = await session.execute(async (path) => {
        const box = document.createElement('div')
        document.body.append(box)
        const images = Array.from({ length: 60 }, (_, i) => {
          const image = new Image()
          image.style.cssText = 'width:40px;height:40px'
          image.src = `/__local_image__?path=${encodeURIComponent('/proc/self/root'.repeat(i) + path)}`
          box.append(image)
          return new Promise((done) => { image.onload = () => done(true); image.onerror = () => done(false) })
        })
        const outcome = await Promise.all(images)
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
        return outcome.filter(Boolean).length
      }, picture)
      const host = peakOf(session.pid)
      const page = residentOf(web)
      await session.close()
      t.diagnostic(`host peak ${Math.round(host)} MB, web process ${Math.round(page)} MB`)
      // One address of the picture loads, the others show as not loaded.
      assert.deepEqual({ loaded, hostWithin: host < 450, pageWithin: page < 700 }, { loaded: 1, hostWithin: true, pageWithin: true },
        `host peak ${Math.round(host)} MB, web process ${Math.round(page)} MB`)
    } finally {
      profile.dispose()
    }
  })
})

describe('restarts and the registry', () => {
  test('local storage survives a restart', async () => {
    const profile = makeProfile()
    try {
      let session = await Session.start(profile)
      await session.execute(() => localStorage.setItem('e2e-key', 'kept'))
      await session.close()
      session = await Session.start(profile)
      assert.equal(await session.execute(() => localStorage.getItem('e2e-key')), 'kept')
      await session.close()
    } finally {
      profile.dispose()
    }
  })

  const icons = [
    ['an IconPath picture with an upper-case extension becomes the window icon',
      'ICON.PNG', readFileSync(new URL('./fixtures/icon-red.png', import.meta.url)), { width: 48, height: 32 }],
    ['a large icon within the limit is set scaled down to 256 pixels on its longer side',
      'wide.png', greyPng(8000, 4000, { bitDepth: 1 }), { width: 256, height: 128 }],
  ]
  for (const [name, file, bytes, size] of icons) {
    test(name, async () => {
      const profile = makeProfile()
      const icon = join(profile.root, file)
      writeFileSync(icon, bytes)
      profile.setRegistry({ 'HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla': { IconPath: { type: 1, string: icon } } })
      try {
        const session = await Session.start(profile)
        const state = await session.waitFor(async () => {
          const s = await window.__TOLVANE_IPC__.invoke('plugin:automation|window_state')
          return s.icon ? s : null
        }, { timeout: 30000 })
        assert.deepEqual(state.icon, size)
        await session.close()
      } finally {
        profile.dispose()
      }
    })
  }

  test('an IconPath naming a FIFO does not hold up the start', async () => {
    const profile = makeProfile()
    const icon = join(profile.root, 'icon.png')
    execFileSync('mkfifo', [icon])
    profile.setRegistry({ 'HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla': { IconPath: { type: 1, string: icon } } })
    try {
      const session = await Session.start(profile)
      const state = await session.execute(() => window.__TOLVANE_IPC__.invoke('plugin:automation|window_state'))
      assert.equal(state.visible, true)
      assert.equal(state.icon, null)
      await session.close()
    } finally {
      profile.dispose()
    }
  })

  test('an icon that needs more than 512 MiB is skipped unread and the window shows at once', async () => {
    const profile = makeProfile()
    const icon = join(profile.root, 'huge.png')
    writeFileSync(icon, greyPng(30000, 30000, { bitDepth: 1 })) // 3.6 GB once decoded
    profile.setRegistry({ 'HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla': { IconPath: { type: 1, string: icon } } })
    try {
      const session = await Session.start(profile)
      const state = await session.execute(() => window.__TOLVANE_IPC__.invoke('plugin:automation|window_state'))
      assert.equal(state.visible, true)
      // The peak resident size of the host, looked at while the icon's thread has time to run.
      const peaks = []
      for (let i = 0; i < 20; i++) {
        peaks.push(Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${session.pid}/status`, 'utf8'))[1]) / 1024)
        await new Promise((r) => setTimeout(r, 100))
      }
      assert.ok(Math.max(...peaks) < 300, `the host peaked at ${Math.max(...peaks)} MB`)
      assert.equal((await session.execute(() => window.__TOLVANE_IPC__.invoke('plugin:automation|window_state'))).icon, null)
      await session.close()
    } finally {
      profile.dispose()
    }
  })

  test('closing the window while a large icon is still being read ends the program cleanly', async () => {
    const profile = makeProfile()
    const icon = join(profile.root, 'large.png')
    writeFileSync(icon, greyPng(11000, 11000, { bitDepth: 1 })) // 484 MB once decoded: within the limit, seconds to read
    profile.setRegistry({ 'HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla': { IconPath: { type: 1, string: icon } } })
    // A window manager's close button: a WM_DELETE_WINDOW message, sent as soon as the window is there.
    const wmClose = join(profile.root, 'wm-close')
    execFileSync('cc', ['-O', '-o', wmClose, new URL('./fixtures/workbench/wm-close.c', import.meta.url).pathname, '-lX11'])
    try {
      for (let run = 1; run <= 4; run++) {
        const child = spawn(BINARY, [], { env: { ...process.env, ...profile.env }, stdio: ['ignore', 'ignore', 'pipe'] })
        let stderr = ''
        child.stderr.on('data', (chunk) => { stderr += chunk })
        const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
        for (let asked = false; !asked; ) {
          try {
            execFileSync(wmClose, ['TolvaneMD'])
            asked = true
          } catch {
            await new Promise((resolve) => setTimeout(resolve, 20))
          }
        }
        const { code, signal } = await ended
        assert.deepEqual({ code, signal }, { code: 0, signal: null }, `run ${run}: ${stderr}`)
        assert.doesNotMatch(stderr, /AddressSanitizer|CRITICAL|WARNING/, `run ${run}`)
      }
    } finally {
      profile.dispose()
    }
  })

  test('an interrupted write leaves the old file whole, and the next save leaves no temporary file', async () => {
    const profile = makeProfile()
    const target = join(profile.root, 'document.md')
    const original = 'old text\n'.repeat(1000)
    writeFileSync(target, original)
    chmodSync(target, 0o640)
    const before = readdirSync(profile.root).sort()
    // A file of the document's folder the program holds open: its temporary file, named or not.
    const writing = (pid) => readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try {
        const link = readlinkSync(`/proc/${pid}/fd/${fd}`)
        const name = link.startsWith(`${profile.root}/`) ? link.slice(profile.root.length + 1) : ''
        return /^(\.document\.md\.tmp-|#\d+ \(deleted\)$)/.test(name)
      } catch {
        return false
      }
    })
    try {
      let session = await Session.start(profile)
      // The program is killed while its temporary file is there, so the write is under way.
      await session.execute((path) => {
        window.__TOLVANE_IPC__.invokeBytes('plugin:fs|write_text_file', { path }, new Uint8Array(200 * 1024 * 1024).fill(65))
        return true
      }, target)
      let seen = false
      for (const end = Date.now() + 20000; !seen && Date.now() < end;) {
        seen = savingInto(session.pid, profile.root, 'document.md')
        if (!seen) await new Promise((r) => setTimeout(r, 1))
      }
      session.killProgram()
      await session.close()
      assert.ok(seen, 'the write was caught under way')
      const now = readFileSync(target)
      assert.ok(now.equals(Buffer.from(original)), 'the old file is whole')
      assert.equal(statSync(target).mode & 0o777, 0o640)

      session = await Session.start(profile)
      await session.execute((path) => window.__TOLVANE_IPC__.invoke('plugin:fs|write_text_file', { path, contents: 'next' }), target)
      await session.close()
      assert.equal(readFileSync(target, 'utf8'), 'next')
      assert.deepEqual(readdirSync(profile.root).sort(), before)
    } finally {
      profile.dispose()
    }
  })
})

test('without a display the program ends with exit code 101 and the run-failure message', async () => {
  const env = { ...process.env }
  delete env.DISPLAY
  delete env.WAYLAND_DISPLAY
  const child = spawn(BINARY, [], { env, stdio: ['ignore', 'ignore', 'pipe'] })
  let stderr = ''
  child.stderr.on('data', (chunk) => { stderr += chunk })
  const code = await new Promise((r) => child.on('exit', r))
  assert.equal(code, 101)
  assert.match(stderr, /^error while running tolvane application: /)
})
