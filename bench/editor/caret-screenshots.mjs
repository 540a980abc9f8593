// Screenshots of the editor's caret and selection under each theme, in WebKitGTK.
// Usage (under Xvfb): node caret-screenshots.mjs --page <built page directory> | --program <binary> [--out <dir>]
import { mkdtempSync } from 'node:fs'
import { mkdir, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { parseArgs } from 'node:util'
import { Session, serve, startDriver } from './webdriver.mjs'

const { values: options } = parseArgs({
  options: { page: { type: 'string' }, program: { type: 'string' }, out: { type: 'string', default: '/tmp/caret-shots' } },
})
if (!options.page && !options.program) {
  console.error('usage: node caret-screenshots.mjs --page <built page directory> | --program <binary> [--out <dir>]')
  process.exit(2)
}
const outDir = options.out

/** A session showing the page; the program is started twice, the second time with the stored theme. */
async function openWithTheme(driver, url, stored) {
  if (options.program) {
    process.env.XDG_DATA_HOME = mkdtempSync(join(tmpdir(), 'caret-data-'))
    const start = () => Session.start(driver.base, { binary: resolve(options.program), args: ['--automation'], browserName: 'TolvaneMD' })
    const first = await start()
    await first.run(`localStorage.setItem('scrivla-theme', ${JSON.stringify(stored)})`)
    await first.end()
    return start()
  }
  const session = await Session.start(driver.base)
  await session.go(url)
  await session.run(`localStorage.setItem('scrivla-theme', ${JSON.stringify(stored)})`)
  await session.go(url)
  return session
}

const CASES = [
  { name: 'light', stored: 'light', desktopDark: false },
  { name: 'dark', stored: 'dark', desktopDark: false },
  { name: 'system-on-dark-desktop', stored: 'system', desktopDark: true },
]

await mkdir(outDir, { recursive: true })
const server = options.page ? await serve({ '/': resolve(options.page) }) : null
const results = []

for (const { name, stored, desktopDark } of CASES) {
  // WebKitGTK reports a dark colour scheme when the GTK theme is a dark variant.
  if (desktopDark) process.env.GTK_THEME = 'Adwaita:dark'
  else delete process.env.GTK_THEME
  const driver = await startDriver()
  const session = await openWithTheme(driver, server && `${server.url}/`, stored)
  try {
    await session.run(`for (let i = 0; i < 100 && !document.querySelector('.cm-content'); i++) await new Promise(r => setTimeout(r, 50))`)
    await session.click(await session.find('.cm-line'))
    // Select the first word of the document's first line, then take one picture with a caret only.
    await session.keys(['\uE011'])
    await session.keys(['\uE014', '\uE014', '\uE014', '\uE014', '\uE014', '\uE014'], ['\uE008'])
    const facts = await session.run(`
      const content = document.querySelector('.cm-content')
      const style = getComputedStyle(content)
      const selection = getSelection().toString()
      const dark = matchMedia('(prefers-color-scheme: dark)').matches
      const panelBg = getComputedStyle(document.body).getPropertyValue('--bg-color')
      return { caretColor: style.caretColor, textColor: style.color, selection, systemDark: dark, panelBg,
        editorBg: getComputedStyle(document.querySelector('.cm-editor')).backgroundColor,
        oneDark: document.querySelector('.cm-editor').className }`)
    await writeFile(join(outDir, `${name}-selection.png`), await session.screenshot())
    await session.keys(['\uE014'])
    await writeFile(join(outDir, `${name}-caret.png`), await session.screenshot())
    results.push({ name, ...facts })
  } finally {
    await session.end().catch(() => {})
    driver.stop()
  }
}

server?.close()
console.log(JSON.stringify(results, null, 2))
