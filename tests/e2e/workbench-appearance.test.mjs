// The workbench's theme and language on the real program, across a restart. With
// TOLVANE_E2E_SCREENSHOTS set to a folder, each look is also saved there as a picture.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'

const SCREENSHOTS = process.env.TOLVANE_E2E_SCREENSHOTS

async function picture(session, name) {
  if (!SCREENSHOTS) return
  // Colour changes take up to 0.3 s.
  await new Promise((r) => setTimeout(r, 400))
  await session.screenshot(join(SCREENSHOTS, `workbench-${name}.png`))
}

/** What shows the theme and the language, as the page has it. */
function appearance(session) {
  return session.execute(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    earlyPaint: window.__theme,
    background: document.body.style.getPropertyValue('--bg-color'),
    storedTheme: localStorage.getItem('scrivla-theme'),
    storedLocale: localStorage.getItem('scrivla-locale'),
    themeButton: document.querySelector('[data-action="theme"]').title,
    languageButton: document.querySelector('.btn-language').textContent.trim(),
    sidebar: document.querySelector('.sidebar-tab.active').textContent.trim(),
    status: document.querySelector('.status-bar').textContent,
    welcome: document.querySelector('.cm-content').cmTile.root.view.state.doc.line(1).text,
  }))
}

describe('theme and language across a restart, starting in Chinese', () => {
  let profile
  let session
  let themeFile
  /** The theme file's text once it reads {"theme":theme}, or whatever it holds after five seconds. */
  async function themeFileText(theme) {
    const read = () => (existsSync(themeFile) ? readFileSync(themeFile, 'utf8') : 'no theme file')
    for (const end = Date.now() + 5000; read() !== `{"theme":"${theme}"}` && Date.now() < end;) {
      await new Promise((r) => setTimeout(r, 50))
    }
    return read()
  }

  before(async () => {
    profile = makeProfile({ lang: 'zh_CN.UTF-8' })
    themeFile = join(profile.home, '.tolvane-md-theme.json')
    session = await Session.start(profile)
    await session.waitFor(() => document.querySelector('.preview-container h1'))
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  test('a first start follows the web view language and the system scheme, and writes the theme file', async () => {
    assert.match(await session.execute(() => navigator.language), /^zh/)
    const look = await appearance(session)
    assert.deepEqual(
      [look.theme, look.earlyPaint, look.background, look.storedTheme, look.storedLocale],
      ['light', 'light', '#f5f5f5', 'system', null],
    )
    assert.deepEqual([look.themeButton, look.languageButton, look.sidebar], ['切换到暗色', 'EN', '大纲'])
    assert.match(look.status, /自动保存：未保存.*字符: \d+/)
    assert.equal(look.welcome, '# 欢迎使用 托尔万Scrivla')
    assert.equal(await themeFileText('light'), '{"theme":"light"}')
    await picture(session, 'zh-light')
  })

  test('the theme button turns the workbench dark, stores the choice and rewrites the theme file', async () => {
    await session.click('[data-action="theme"]')
    const look = await appearance(session)
    assert.deepEqual([look.theme, look.background, look.storedTheme, look.themeButton], ['dark', '#1e1e1e', 'dark', '切换到亮色'])
    assert.equal(await themeFileText('dark'), '{"theme":"dark"}')
    await session.waitFor(() => !!document.querySelector('.preview-container svg'))
    await picture(session, 'zh-dark')
  })

  test('the language button switches the interface to English and stores it; the open document stays', async () => {
    await session.click('.btn-language')
    const look = await appearance(session)
    assert.deepEqual([look.storedLocale, look.languageButton, look.sidebar, look.themeButton], ['en', '中', 'Outline', 'Switch to Light'])
    assert.match(look.status, /Auto Saved: 未保存.*Characters: \d+/)
    assert.equal(look.welcome, '# 欢迎使用 托尔万Scrivla')
    await picture(session, 'en-dark')
  })

  test('after a restart the workbench is dark and English from the first paint, and the file is written again', async () => {
    await session.close()
    rmSync(themeFile)
    session = await Session.start(profile)
    await session.waitFor(() => document.querySelector('.preview-container h1'))
    const look = await appearance(session)
    assert.deepEqual([look.earlyPaint, look.theme, look.storedTheme, look.storedLocale], ['dark', 'dark', 'dark', 'en'])
    assert.equal(look.welcome, '# Welcome to Tolvane Scrivla')
    assert.equal(await themeFileText('dark'), '{"theme":"dark"}')

    await session.click('[data-action="theme"]')
    assert.equal((await appearance(session)).theme, 'light')
    assert.equal(await themeFileText('light'), '{"theme":"light"}')
    await session.waitFor(() => !!document.querySelector('.preview-container svg'))
    await picture(session, 'en-light')
  })

})
