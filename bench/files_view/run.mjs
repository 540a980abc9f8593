// The Files view on a folder of 5,000 files and 500 folders: from the click on its row to its
// rows drawn, against the bridge's own read of that folder, timed in the page in the same run.
// Usage, under a display: node bench/files_view/run.mjs [--rounds N]
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { Session, makeProfile } from '../../tests/e2e/lib/webdriver.mjs'

const { values: options } = parseArgs({ options: { rounds: { type: 'string', default: '9' } } })
const ROUNDS = Number(options.rounds)
const profile = makeProfile()
const parent = join(profile.root, 'parent')
const many = join(parent, 'many')
mkdirSync(many, { recursive: true })
for (let i = 0; i < 500; i++) mkdirSync(join(many, `folder-${String(i).padStart(3, '0')}`))
for (let i = 0; i < 5000; i++) writeFileSync(join(many, `note-${String(i).padStart(4, '0')}.md`), `# ${i}\n`)
writeFileSync(join(parent, 'start.md'), '# Start\n')

const session = await Session.start(profile)
try {
  await session.command('POST', '/timeouts', { script: 600000 })
  await session.waitFor(() => document.querySelector('.preview-container h1'), { timeout: 30000 })
  // The Files view follows the active document: opening one in the parent shows the parent.
  await session.answerDialogs([{ kind: 'open', value: join(parent, 'start.md') }])
  await session.press('\uE009', 'o')
  await session.waitFor(() => document.querySelector('.tab.active .tab-title')?.textContent === 'start.md')
  await session.click('.sidebar-tab:first-child')
  await session.waitFor(() => document.querySelector('.crumb.active')?.textContent.trim() === 'parent', { timeout: 15000 })

  const result = await session.execute(async (dir, rounds) => {
    const ipc = window.__TOLVANE_IPC__
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
    // Resolves as soon as the view's elements change so that `done` holds (no frame-sized polling).
    const until = (done) => new Promise((resolve) => {
      if (done()) return resolve()
      const watch = new MutationObserver(() => {
        if (!done()) return
        watch.disconnect()
        resolve()
      })
      watch.observe(document.querySelector('.file-explorer'), { childList: true, subtree: true, attributes: true, characterData: true })
    })
    const activeCrumb = () => document.querySelector('.crumb.active')?.textContent.trim()
    const rowsOf = (name) => !document.querySelector('.file-explorer .loading-state') && activeCrumb() === name &&
      document.querySelector('.file-item') !== null
    const clicks = []
    const toDom = []
    const reads = []
    let drawn = 0
    for (let i = 0; i < rounds; i++) {
      const start = performance.now()
      const row = [...document.querySelectorAll('.file-item')].find((e) => e.querySelector('.row-name').textContent === 'many')
      row.click()
      await until(() => rowsOf('many'))
      const inDom = performance.now() - start
      await frame()  // the rows painted
      clicks.push(performance.now() - start)
      toDom.push(inDom)
      drawn = document.querySelectorAll('.file-item').length
      const read = performance.now()
      await ipc.invoke('plugin:fs|read_dir', { path: dir })
      reads.push(performance.now() - read)
      document.querySelector('.up-button').click()
      await until(() => rowsOf('parent'))
      await frame()
    }
    return { click: median(clicks), dom: median(toDom), read: median(reads), fastestClick: Math.min(...clicks), fastestRead: Math.min(...reads), drawn }
  }, many, ROUNDS)

  console.log(`Files view, 5,000 files + 500 folders; medians of ${ROUNDS} rounds; ${result.drawn} rows drawn`)
  console.log(`click to rows: ${result.click.toFixed(0)} ms; the bridge's own read of the folder: ${result.read.toFixed(0)} ms; ` +
    `ratio ${(result.click / result.read).toFixed(2)}x (goal at most 2x); rows in the document after ${result.dom.toFixed(0)} ms`)
  // On a loaded machine the medians swing with the load; the fastest rounds show the work itself.
  console.log(`fastest rounds: click to rows ${result.fastestClick.toFixed(0)} ms, read ${result.fastestRead.toFixed(0)} ms, ` +
    `ratio ${(result.fastestClick / result.fastestRead).toFixed(2)}x`)
} finally {
  await session.close()
  profile.dispose()
}
