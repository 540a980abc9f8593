// A small WebDriver client for WebKitWebDriver, and a static file server for the pages under test.
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json', '.md': 'text/markdown; charset=utf-8',
}

/** Serves each mount point from its directory on a free local port. */
export async function serve(mounts) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname)
    const mount = Object.keys(mounts).sort((a, b) => b.length - a.length).find((m) => path.startsWith(m))
    const relative = normalize(path.slice(mount?.length ?? 0)).replace(/^(\.\.[/\\])+/, '')
    try {
      const file = join(mounts[mount], relative.endsWith('/') || relative === '' || relative === '.' ? 'index.html' : relative)
      const body = await readFile(file)
      response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' })
      response.end(body)
    } catch {
      response.writeHead(404).end()
    }
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

export async function startDriver(port = 4400 + Math.floor(Math.random() * 500)) {
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' })
  const base = `http://127.0.0.1:${port}`
  for (let i = 0; i < 100; i++) {
    try {
      if ((await fetch(`${base}/status`)).ok) break
    } catch {
      await sleep(50)
    }
  }
  return { base, stop: () => driver.kill() }
}

export class Session {
  static async start(base, { binary = MINIBROWSER, args = ['--automation'], browserName = 'MiniBrowser' } = {}) {
    const reply = await call(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { browserName, 'webkitgtk:browserOptions': { binary, args } } },
    })
    return new Session(base, reply.sessionId)
  }

  constructor(base, id) {
    this.base = base
    this.id = id
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body)
  }

  go(url) {
    return this.cmd('POST', '/url', { url })
  }

  /** Runs an async function body in the page; `arguments` and a resolved promise's value as usual. */
  run(script, ...args) {
    return this.cmd('POST', '/execute/async', { script: `const done = arguments[arguments.length - 1];
      Promise.resolve().then(async () => { ${script} }).then(done, (e) => done({ error: String(e) }))`, args })
  }

  async find(css) {
    const reply = await this.cmd('POST', '/element', { using: 'css selector', value: css })
    return Object.values(reply)[0]
  }

  click(element) {
    return this.cmd('POST', `/element/${element}/click`, {})
  }

  /** Presses and releases each key in turn, with modifiers held ("\uE009" is Ctrl). */
  keys(keys, modifiers = []) {
    const actions = [
      ...modifiers.map((value) => ({ type: 'keyDown', value })),
      ...keys.flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]),
      ...modifiers.reverse().map((value) => ({ type: 'keyUp', value })),
    ]
    return this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] })
  }

  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64')
  }

  end() {
    return this.cmd('DELETE', '')
  }
}

async function call(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  })
  const reply = await response.json()
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value)}`)
  return reply.value
}
