// Start-up: from the process's start to the first frame on screen that shows the welcome
// document's preview, for the program and for a bare WebKitGTK window (bare-window.c) showing a
// static copy of the same workbench page. Both are started the same way (stamp-exec.sh writes
// the start moment, a fresh profile each time, no automation) and timed the same way
// (watch-paint.c reads the window's pixels until the preview's first heading is drawn). Prints
// both medians and their ratio (target: at most 2).
//
// Usage, under Xvfb (xvfb-run -a -s "-screen 0 1280x800x24" node bench/startup/run.mjs ...):
//   --program <binary>   the program (default build/host/tolvane-md)
//   --rounds <n>         starts per side, alternating (default 7)
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { execFileSync, spawn } from 'node:child_process'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { parseArgs } from 'node:util'

const here = import.meta.dirname
const { values: options } = parseArgs({
  options: { program: { type: 'string' }, rounds: { type: 'string', default: '7' } },
})
if (options.program) process.env.TOLVANE_BINARY = resolve(options.program)
const { BINARY, Session, makeProfile } = await import('../../tests/e2e/lib/webdriver.mjs')

const ROUNDS = Number(options.rounds)
const STAMP_EXEC = join(here, 'stamp-exec.sh')
const work = mkdtempSync(join(tmpdir(), 'bench-startup-'))
const helpers = execFileSync(join(here, 'build.sh'), [work], { encoding: 'utf8' }).trim()
const page = join(work, 'page.html')
// The preview's first heading in a 1200 by 800 window: dark text on white.
const HEADING = ['620', '160', '280', '40', '300']

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const middle = Math.floor(sorted.length / 2)
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2
}

const ended = (child) => new Promise((done) => (child.exitCode !== null ? done() : child.on('exit', done)))

/** Starts one side with a fresh profile and returns the ms from its start to the heading on screen. */
async function startOnce(side) {
  const profile = makeProfile()
  const stamp = join(profile.root, 'started')
  const env = { ...process.env, ...profile.env, STARTUP_STAMP: stamp }
  const title = side === 'program' ? 'TolvaneMD' : 'BareWindow'
  const watcher = spawn(join(helpers, 'watch-paint'), [title, ...HEADING], { env, stdio: ['ignore', 'pipe', 'inherit'] })
  let painted = ''
  watcher.stdout.on('data', (chunk) => { painted += chunk })
  const program = spawn(STAMP_EXEC, side === 'program' ? [BINARY] : [join(helpers, 'bare-window'), page], { env, stdio: 'ignore' })
  try {
    await ended(watcher)
    if (watcher.exitCode !== 0) throw new Error(`${side}: the heading was not drawn within 30 s`)
    return (Number(painted) - Number(readFileSync(stamp, 'utf8'))) * 1000
  } finally {
    program.kill()
    await ended(program)
    profile.dispose()
  }
}

// Runs in the program's page: the drawn workbench as one self-contained static page, its styles
// and pictures inlined.
async function staticCopy() {
  const sheets = [...document.styleSheets, ...(document.adoptedStyleSheets ?? [])]
  const rules = sheets.flatMap((sheet) => [...sheet.cssRules].map((rule) => rule.cssText))
  const root = document.documentElement.cloneNode(true)
  root.querySelectorAll('script, link, style').forEach((element) => element.remove())
  for (const image of root.querySelectorAll('img[src]')) {
    const blob = await (await fetch(image.src)).blob()
    image.src = await new Promise((done) => {
      const reader = new FileReader()
      reader.onload = () => done(reader.result)
      reader.readAsDataURL(blob)
    })
  }
  const style = document.createElement('style')
  style.textContent = rules.join('\n')
  root.querySelector('head').append(style)
  return `<!DOCTYPE html>\n${root.outerHTML}`
}

try {
  // A first start under WebDriver warms the system's caches and gives the bare window its page.
  const profile = makeProfile()
  const session = await Session.start(profile)
  try {
    await session.waitFor(() => !!document.querySelector('.preview-container svg'), { timeout: 30000 })
    writeFileSync(page, await session.execute(staticCopy))
  } finally {
    await session.close()
    profile.dispose()
  }
  await startOnce('bare')
  const times = { program: [], bare: [] }
  for (let round = 0; round < ROUNDS; round++) {
    for (const side of round % 2 ? ['bare', 'program'] : ['program', 'bare']) times[side].push(await startOnce(side))
  }
  const format = (values) => values.map((v) => v.toFixed(0)).join(' ')
  const size = readFileSync(page).length
  console.log(`static copy of the workbench: ${(size / 1024).toFixed(0)} KiB`)
  console.log(`program     start to the preview's heading on screen, ms: ${format(times.program)}  median ${median(times.program).toFixed(0)}`)
  console.log(`bare window start to the same heading on screen, ms:   ${format(times.bare)}  median ${median(times.bare).toFixed(0)}`)
  console.log(`ratio program / bare: ${(median(times.program) / median(times.bare)).toFixed(2)} (target at most 2)`)
} finally {
  rmSync(work, { recursive: true, force: true })
}
