// A small WebDriver client for the real program: starts WebKitWebDriver with an isolated
// home, opens a session that launches the binary in automation mode, and offers the few
// commands the tests need.
import { spawn } from 'node:child_process'
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

export const BINARY = process.env.TOLVANE_BINARY ?? resolve(import.meta.dirname, '../../../build/host/tolvane-md')
const DRIVER = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver'
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'
// The driver's (and the program's) last words kept for an error that needs them.
const DRIVER_LOG_KEPT = 4000

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer()
    server.unref()
    server.on('error', fail)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => done(port))
    })
  })
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

const PRODUCT_KEY = 'HKEY_LOCAL_MACHINE\\Software\\Tolvane\\Scrivla'

/** The store with the update check pointed at a closed port on this machine, unless the test
 * names its own address: a test run never asks the maker's host for a version. */
function sealedRegistry(registry = {}) {
  const product = registry[PRODUCT_KEY]
  if (product !== undefined && (typeof product !== 'object' || product === null || Array.isArray(product))) return registry
  if (product?.UpdateUrl) return registry
  return { ...registry, [PRODUCT_KEY]: { ...product, UpdateUrl: { type: 1, string: 'http://127.0.0.1:9/latest.json' } } }
}

/** A fresh profile: home, XDG folders and a registry store, removed by `dispose`. `lang` sets
 * the program's only language variable. */
export function makeProfile({ registry, lang } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tolvane-e2e-'))
  const home = join(root, 'home')
  for (const dir of [home, join(root, 'data'), join(root, 'cache'), join(root, 'config')]) mkdirSync(dir, { recursive: true })
  const registryPath = join(root, 'registry.json')
  writeFileSync(registryPath, JSON.stringify(sealedRegistry(registry)))
  return {
    root,
    home,
    registryPath,
    setRegistry(value) {
      writeFileSync(registryPath, JSON.stringify(sealedRegistry(value)))
    },
    env: {
      HOME: home,
      USER: 'tester',
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CACHE_HOME: join(root, 'cache'),
      XDG_CONFIG_HOME: join(root, 'config'),
      TOLVANE_REGISTRY: registryPath,
      // Web requests to anything but this machine end at a closed local port (real documents
      // hold pictures on the web).
      TOLVANE_PROXY: 'http://127.0.0.1:9',
      GSETTINGS_BACKEND: 'memory',
      LANG: lang ?? process.env.TOLVANE_E2E_LANG ?? 'C.UTF-8',
      ...(lang ? { LANGUAGE: '', LC_ALL: '', LC_MESSAGES: '' } : {}),
    },
    dispose() {
      try {
        rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 })
      } catch {
        // the program may still be writing its caches while it ends
      }
    },
  }
}

/** Whether the process ends (exits, or is left only as a zombie) within the time given. */
export async function processEnds(pid, { timeout = 10000 } = {}) {
  const end = Date.now() + timeout
  for (;;) {
    let stat
    try {
      stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    } catch {
      return true
    }
    if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) return true
    if (Date.now() > end) return false
    await sleep(50)
  }
}

export class Session {
  static async start(profile, { args = [], binary = BINARY } = {}) {
    const port = await freePort()
    const env = { ...process.env, ...profile.env }
    const driver = spawn(DRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] })
    let driverLog = ''
    driver.stderr.on('data', (chunk) => {
      driverLog = (driverLog + chunk).slice(-DRIVER_LOG_KEPT)
    })
    const base = `http://127.0.0.1:${port}`
    for (let i = 0; ; i++) {
      try {
        const status = await fetch(`${base}/status`)
        if (status.ok) break
      } catch {
        if (i > 100) throw new Error(`WebKitWebDriver did not start: ${driverLog}`)
      }
      await sleep(50)
    }
    const response = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            browserName: 'TolvaneMD',
            'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
          },
        },
      }),
    })
    const body = await response.json()
    if (!response.ok) {
      driver.kill()
      throw new Error(`session start failed: ${JSON.stringify(body)} ${driverLog}`)
    }
    const session = new Session(base, body.value.sessionId, driver, () => driverLog)
    await session.waitFor(() => document.readyState === 'complete' && !!window.__TOLVANE_IPC__, { timeout: 30000 })
    session.pid = (await session.execute(() => window.__TOLVANE_IPC__.invoke('plugin:automation|window_state'))).pid
    return session
  }

  constructor(base, id, driver, driverLog = () => '') {
    this.base = base
    this.id = id
    this.driver = driver
    this.driverLog = driverLog
  }

  async command(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const json = await response.json()
    if (!response.ok) {
      // A session that is gone means the program ended: what it and the driver last said tells why.
      const gone = json.value?.error === 'invalid session id' ? `\n${this.driverLog()}` : ''
      const error = new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}${gone}`)
      error.webdriver = json.value
      throw error
    }
    return json.value
  }

  /** Runs a function in the page; a returned promise is awaited. */
  execute(fn, ...args) {
    return this.command('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments)`, args })
  }

  async waitFor(fn, { timeout = 10000, args = [] } = {}) {
    const end = Date.now() + timeout
    let last
    for (;;) {
      try {
        last = await this.execute(fn, ...args)
        if (last) return last
      } catch (error) {
        last = error
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${fn}: ${last}`)
      await sleep(50)
    }
  }

  async find(css) {
    const value = await this.command('POST', '/element', { using: 'css selector', value: css })
    return value[ELEMENT]
  }

  async click(css) {
    await this.command('POST', `/element/${await this.find(css)}/click`, {})
  }

  async sendKeys(css, text) {
    await this.command('POST', `/element/${await this.find(css)}/value`, { text })
  }

  /** Key and pointer actions, as the WebDriver actions command takes them. */
  async actions(actions) {
    await this.command('POST', '/actions', { actions })
    await this.command('DELETE', '/actions')
  }

  /** Presses keys together and releases them: press('\uE009', 's') is Ctrl+S. */
  async press(...keys) {
    await this.actions([{
      type: 'key',
      id: 'keyboard',
      actions: [...keys.map((value) => ({ type: 'keyDown', value })), ...[...keys].reverse().map((value) => ({ type: 'keyUp', value }))],
    }])
  }

  async screenshot(file) {
    const data = await this.command('GET', '/screenshot')
    writeFileSync(file, Buffer.from(data, 'base64'))
  }

  windowRect() {
    return this.command('GET', '/window/rect')
  }

  /** Queues answers for the next dialogs: [{kind: 'open', value: '/path'}, ...]. */
  answerDialogs(answers) {
    return this.execute((a) => window.__TOLVANE_IPC__.invoke('plugin:automation|answer_dialogs', { answers: a }), answers)
  }

  /** Dialogs shown and addresses opened since the last call. */
  automationLog() {
    return this.execute(() => window.__TOLVANE_IPC__.invoke('plugin:automation|log'))
  }

  /** Whether the program's process is still there. */
  programRunning() {
    if (!this.pid) return false
    try {
      process.kill(this.pid, 0)
      return true
    } catch {
      return false
    }
  }

  /** Ends the program at once, as a crash or a power cut would. */
  killProgram() {
    if (this.programRunning()) process.kill(this.pid, 'SIGKILL')
  }

  /** Ends the session and waits until the program has gone, so a restart never meets it. */
  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE', signal: AbortSignal.timeout(10000) })
    } catch {
      // the driver may already be gone
    }
    for (let i = 0; i < 100 && this.programRunning(); i++) await sleep(50)
    this.killProgram()
    this.driver.kill()
    await new Promise((r) => (this.driver.exitCode !== null ? r() : this.driver.on('exit', r)))
  }
}
