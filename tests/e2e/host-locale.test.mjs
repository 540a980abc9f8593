// The program under a German locale (decimal comma, translated system messages).
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'

let profile
let session
before(async () => {
  profile = makeProfile({ lang: 'de_DE.UTF-8' })
  session = await Session.start(profile)
})
after(async () => {
  await session?.close()
  profile?.dispose()
})

test('the window is dressed in opaque white whatever the decimal separator', async () => {
  const state = await session.execute(() => window.__TOLVANE_IPC__.invoke('plugin:automation|window_state'))
  assert.deepEqual(state.windowBackground, [1, 1, 1, 1])
  assert.deepEqual(state.webViewBackground, [1, 1, 1, 1])
  assert.equal(state.visible, true)
})

test('system error texts reach the page in the locale\'s language as proper UTF-8', async () => {
  const missing = join(profile.root, 'fehlt.md')
  const errors = await session.execute(async (missing) => {
    const ipc = window.__TOLVANE_IPC__
    const fail = (p) => p.then(() => 'no error', (e) => e)
    return [
      await fail(ipc.invoke('plugin:fs|read_text_file', { path: missing })),
      await fail(ipc.invoke('list_directory', { dirPath: missing })),
    ]
  }, missing)
  assert.equal(errors[0], `failed to open file at path: ${missing} with error: Datei oder Verzeichnis nicht gefunden (os error 2)`)
  assert.equal(errors[1].code, 'NOT_FOUND')
})

test('the workbench starts and answers under the German locale', async () => {
  await session.waitFor(() => !!document.querySelector('#app *'))
  assert.equal(await session.execute(() => window.__TOLVANE_IPC__.invoke('get_system_locale')), 'de_DE.UTF-8')
  await session.screenshot(join(profile.root, 'german.png'))
})
