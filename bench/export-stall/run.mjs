// The page thread's longest stall during the DOCX export and during the HTML export of a 1 MB
// and of a 5 MB real document, for two builds of the program in one run (a build of the commit to compare with,
// and by default this checkout's). A 20 ms heartbeat in the page records the longest gap between its beats while
// each export runs, from the click on the menu item until the file is written; the longest gap is
// the longest time the window could not answer a key or a click. Goal: at most 150 ms each.
//
// The document is real Markdown nobody here wrote: the largest Markdown files shipped in
// page/node_modules (changelogs, READMEs, licences), joined until they reach the size. An export
// that has not finished after EXPORT_LIMIT_S seconds (default 900) is reported as unfinished,
// with the longest stall seen until then.
//
// Usage, after building: xvfb-run -a -s "-screen 0 1280x800x24" node bench/export-stall/run.mjs OLD-BINARY [NEW-BINARY]
// DOCUMENT_BYTES=5242880 measures one size only (default: 1 MiB, then 5 MiB); SIDE_BY_SIDE=1 runs both builds at once;
// EXPORTS=html (or docx) measures that export only. The HTML export's time from the click to its message is printed too.
// STALL_PROBE=N (with STALL_DETAILS=1) lists every box read and task over N ms. Each long gap is
// listed with the step of the HTML export it fell in (the marks the export sets on the page's timeline);
// GC_LOG=1 runs each build with the script engine's collector logging, and lists with each long gap
// the collector's pauses within it and the export's longest pause (with STALL_DETAILS=1 the log is kept).
import { execFile } from 'node:child_process'
import { promisify } from 'node:util'
import { createHash } from 'node:crypto'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import os from 'node:os'

const ROOT = resolve(import.meta.dirname, '../..')
const execFileAsync = promisify(execFile)
const SIZES = (process.env.DOCUMENT_BYTES ?? `${1 << 20},${5 << 20}`).split(',').map(Number)
const EXPORT_LIMIT_MS = Number(process.env.EXPORT_LIMIT_S ?? 900) * 1000
const EXPORTS = (process.env.EXPORTS ?? 'docx,html').split(',')

/** The largest Markdown files under a folder, biggest first, each content once. */
function realMarkdown(folder) {
  const found = []
  const walk = (dir, depth) => {
    if (depth > 6) return
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name)
      if (entry.isDirectory()) walk(path, depth + 1)
      else if (entry.isFile() && /\.md$/i.test(entry.name)) found.push({ path, size: statSync(path).size })
    }
  }
  walk(folder, 0)
  const seen = new Set()
  return found
    .sort((a, b) => b.size - a.size || a.path.localeCompare(b.path))
    .filter(({ path }) => {
      const hash = createHash('sha1').update(readFileSync(path)).digest('hex')
      if (seen.has(hash)) return false
      seen.add(hash)
      return true
    })
}

/** About `bytes` of real Markdown, deterministic for one set of installed packages; taken again from the start when it runs out. */
export function realDocument(bytes = SIZES[0]) {
  const files = realMarkdown(join(ROOT, 'page/node_modules'))
  const parts = []
  let size = 0
  for (let i = 0; size < bytes && files.length; i++) {
    const text = readFileSync(files[i % files.length].path, 'utf8')
    parts.push(text)
    size += Buffer.byteLength(text)
  }
  return `${parts.join('\n\n')}\n\n# ${END_MARKER}\n`
}

/** The last heading of the document: the preview is whole once it shows it. */
const END_MARKER = 'End of the measured document'

/**
 * The program on a fresh profile with about `bytes` of real Markdown in its docs folder, and a
 * way to run a script in its page that waits out the page's long stalls instead of failing.
 */
export async function startWithRealDocument(bytes) {
  const { Session, makeProfile } = await import('../../tests/e2e/lib/webdriver.mjs')
  const profile = makeProfile({ lang: 'zh_CN.UTF-8' })
  const docs = join(profile.root, 'docs')
  mkdirSync(docs)
  const path = join(docs, 'real.md')
  writeFileSync(path, realDocument(bytes))
  const session = await Session.start(profile)
  const patient = async (fn, ...args) => {
    for (;;) {
      try {
        return await session.execute(fn, ...args)
      } catch (error) {
        if (!/timeout/i.test(String(error?.cause ?? error))) throw error
      }
    }
  }
  return { profile, docs, path, session, patient }
}

/**
 * The collector's pauses logged (JSC_logGC, each line stamped with the wall-clock second it was
 * written) between the click at `from` (ms) and the heartbeat's stop: each pause ends when its line is
 * written and lasts its "p=" milliseconds. Gives the longest, the collections and, per gap of the
 * heartbeat over 150 ms, the pauses that fall within it.
 */
export function collectorPauses(log, from, beat) {
  const pauses = []
  let collections = 0
  let full = 0
  for (const line of log.split('\n')) {
    const stamp = /^(\d+\.\d+) \[GC<[^>]*>: (.*)$/.exec(line)
    if (!stamp) continue
    const end = Number(stamp[1]) * 1000
    if (end < from || end > beat.now) continue
    if (/START/.test(stamp[2])) {
      collections++
      if (/FullCollection/.test(stamp[2])) full++
    }
    const pause = / p=([\d.]+)ms/.exec(stamp[2])
    if (pause) pauses.push({ end, ms: Number(pause[1]) })
  }
  const gaps = beat.gaps
    .filter(({ gap }) => gap > 150)
    .map(({ end, gap }) => {
      const within = pauses.filter((pause) => pause.end > end - gap && pause.end - pause.ms < end)
      return `${Math.round(gap)} ms gap at +${((end - from) / 1000).toFixed(1)} s: collector ${within.map((pause) => Math.round(pause.ms)).join(' + ') || 'none'} ms`
    })
  return { gcLongest: Math.round(Math.max(0, ...pauses.map((pause) => pause.ms))), gcCollections: collections, gcFull: full, gcInGaps: gaps }
}

/** A script that runs the binary with the collector's log stamped with the wall clock into `log`. */
function collectorLogging(binary, log) {
  const dir = mkdtempSync(join(os.tmpdir(), 'tolvane-gc-'))
  const script = join(dir, 'run-with-gc-log')
  const quote = (text) => `'${text.replace(/'/g, `'\\''`)}'`
  writeFileSync(
    script,
    `#!/bin/bash\nexport JSC_logGC=1\nexec ${quote(binary)} "$@" 2> >(exec perl -MTime::HiRes=time -ne 'BEGIN { $| = 1 } printf "%.3f %s", time, $_' >> ${quote(log)})\n`,
  )
  chmodSync(script, 0o755)
  return { script, dispose: () => rmSync(dir, { recursive: true, force: true }) }
}

/** One program: open a document of `bytes`, then each export with the heartbeat running. */
async function measure(bytes) {
  const { editorShown } = await import('../../tests/e2e/lib/editor.mjs')
  const { openDocument } = await import('../../tests/e2e/lib/preview.mjs')
  const { dialogsUntil, EXPORT_HTML } = await import('../../tests/e2e/lib/export-html.mjs')
  const { chooseMenuItem } = await import('../../tests/e2e/lib/editor.mjs')
  const { profile, docs, path, session, patient } = await startWithRealDocument(bytes)
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  const startBeat = () =>
    patient(() => {
      clearInterval(window.__beat?.timer)
      // the overlay's text, or the HTML export's last step mark. The overlay is looked for among the
      // app's own children: looked for in the whole page, it was found after every node of the
      // preview, a walk of tens of milliseconds on each beat.
      const app = document.querySelector('.app')
      const overlayText = () => {
        for (let node = app?.lastElementChild; node; node = node.previousElementSibling) {
          if (node.classList.contains('export-progress-overlay')) return node.textContent.slice(0, 40)
        }
        return ''
      }
      const stage = () => {
        const overlay = overlayText()
        if (overlay) return overlay
        const marks = performance.getEntriesByType('mark').filter((mark) => mark.name.startsWith('html export: '))
        return marks.length ? marks[marks.length - 1].name : ''
      }
      const beat = (window.__beat = { last: performance.now(), longest: 0, beats: 0, stage: stage(), long: [], gaps: [] })
      beat.timer = setInterval(() => {
        const now = performance.now()
        const gap = now - beat.last
        beat.longest = Math.max(beat.longest, gap)
        // where the long gaps fell: the overlay's text before and after each
        const shown = stage()
        if (gap > 150) beat.long.push(`${Math.round(now)}: ${Math.round(gap)} ms: "${beat.stage}" → "${shown}"`)
        // wall-clock ends of the long gaps, to be lined up with the collector's log
        if (gap > 100) beat.gaps.push({ end: performance.timeOrigin + now, gap })
        beat.stage = shown
        beat.last = now
        beat.beats++
      }, 20)
    })
  const stopBeat = () =>
    patient(() => {
      clearInterval(window.__beat.timer)
      return { longest: Math.round(Math.max(window.__beat.longest, performance.now() - window.__beat.last)), beats: window.__beat.beats, long: window.__beat.long, gaps: window.__beat.gaps, now: performance.timeOrigin + performance.now() }
    })
  /** The HTML export with the heartbeat running, and its time from the click to its message. */
  const measureHtml = async () => {
    if (!EXPORTS.includes('html')) return { html: null, htmlFinished: false }
    const html = join(docs, 'real.html')
    await session.automationLog()
    await session.answerDialogs([{ kind: 'save', value: html }])
    await startBeat()
    const clicked = Date.now()
    await chooseMenuItem(session, 'export', EXPORT_HTML)
    let htmlFinished = true
    await dialogsUntil(session, 'message', { timeout: EXPORT_LIMIT_MS }).catch(() => {
      htmlFinished = false
    })
    const htmlMs = Date.now() - clicked
    const htmlStall = await stopBeat()
    const collector = process.env.GC_LOG_FILE ? collectorPauses(readFileSync(process.env.GC_LOG_FILE, 'utf8'), clicked, htmlStall) : {}
    if (process.env.STALL_DETAILS) {
      console.error(JSON.stringify({ html: htmlStall.long }, null, 1))
      console.error((await patient(() => window.__lines)).join('\n'))
    }
    if (process.env.STALL_PROBE) console.error((await patient(() => window.__probe)).join('\n'))
    return { html: htmlStall.longest, htmlFinished, htmlMs: htmlFinished ? htmlMs : null, htmlMsFinished: htmlFinished, htmlBytes: htmlFinished ? statSync(html).size : null, ...collector, ...(process.env.GC_LOG_FILE ? { gcLongestFinished: htmlFinished } : {}) }
  }
  try {
    await editorShown(session)
    await openDocument(session, path)
    // the preview of the whole document drawn and quiet: on a loaded machine the preview can
    // pause for seconds in the middle, so its last heading must be there first
    const lastHeading = (marker) => {
      const headings = document.querySelectorAll('.preview-container h1')
      return headings[headings.length - 1]?.textContent.trim() === marker
    }
    while (!(await patient(lastHeading, END_MARKER))) await sleep(1000)
    for (let quiet = 0; quiet < 3; ) {
      const before = await patient(() => document.querySelector('.preview-container')?.innerHTML.length ?? 0)
      await sleep(1000)
      const after = await patient(() => document.querySelector('.preview-container')?.innerHTML.length ?? 0)
      quiet = after > 0 && after === before ? quiet + 1 : 0
    }
    // and the page's thread idle for five seconds: a long document's last drawing steps and
    // their layout belong to the preview, not to the exports measured below
    await patient(() => {
      const idle = (window.__idle = { last: performance.now(), longest: 0 })
      idle.timer = setInterval(() => {
        const now = performance.now()
        idle.longest = Math.max(idle.longest, now - idle.last)
        idle.last = now
      }, 20)
    })
    for (let idleFor = 0; idleFor < 5; ) {
      await sleep(1000)
      const longest = await patient(() => {
        const found = Math.max(window.__idle.longest, performance.now() - window.__idle.last)
        window.__idle.longest = 0
        return found
      })
      idleFor = longest < 100 ? idleFor + 1 : 0
    }
    await patient(() => clearInterval(window.__idle.timer))
    if (process.env.STALL_DETAILS) {
      await patient(() => {
        window.__lines = []
        const log = console.log.bind(console)
        console.log = (...args) => {
          window.__lines.push(`${Math.round(performance.now())} ${args.join(' ')}`)
          log(...args)
        }
      })
    }
    if (process.env.STALL_PROBE) {
      const { installProbe } = await import('./probe.mjs')
      await patient(installProbe, Number(process.env.STALL_PROBE) || 20)
    }
    const words = await patient(() => document.querySelector('.preview-container').textContent.split(/\s+/).length)

    const docx = join(docs, 'real.docx')
    if (!EXPORTS.includes('docx')) return { words, bytes: Buffer.byteLength(readFileSync(path)), docx: null, docxFinished: false, ...(await measureHtml()) }
    await session.automationLog()
    await session.answerDialogs([{ kind: 'save', value: docx }])
    await startBeat()
    await session.click('.toolbar-menu[data-menu="export"] > .btn')
    await session.click('.toolbar-menu[data-menu="export"] .dropdown .dropdown-item:nth-child(1)')
    let docxFinished = true
    for (let end = Date.now() + EXPORT_LIMIT_MS; !existsSync(docx) || !(await patient(() => document.querySelector('.export-progress-percent')?.textContent === '100%')); ) {
      if (Date.now() > end) {
        docxFinished = false
        break
      }
      await sleep(50)
    }
    const docxStall = await stopBeat()
    const result = { words, bytes: Buffer.byteLength(readFileSync(path)), docx: docxStall.longest, docxFinished }
    if (!docxFinished) {
      // the page is still busy with the DOCX export: its HTML export would measure both
      if (process.env.STALL_DETAILS) console.error(JSON.stringify({ docx: docxStall.long }, null, 1))
      if (process.env.STALL_PROBE) console.error((await patient(() => window.__probe)).join('\n'))
      return { ...result, html: null, htmlFinished: false }
    }
    while (await patient(() => !!document.querySelector('.export-progress-overlay'))) await sleep(200)
    if (process.env.STALL_DETAILS) console.error(JSON.stringify({ docx: docxStall.long }, null, 1))
    if (process.env.STALL_DETAILS) console.error((await patient(() => window.__lines)).join('\n'))
    if (process.env.STALL_PROBE) console.error((await patient(() => window.__probe)).join('\n'))
    return { ...result, docxBytes: statSync(docx).size, ...(await measureHtml()) }
  } finally {
    await session.close()
    profile.dispose()
  }
}

const direct = resolve(process.argv[1] ?? '') === import.meta.filename
if (!direct) {
  // imported for its document
} else if (process.argv[2] === '--one') {
  console.log(JSON.stringify(await measure(Number(process.argv[3]))))
} else if (!process.argv[2]) {
  console.error('Usage: node bench/export-stall/run.mjs OLD-BINARY [NEW-BINARY] (OLD-BINARY: a build of the commit to compare with)')
  process.exit(2)
} else {
  const builds = [
    ['old', resolve(process.argv[2])],
    ['new', resolve(process.argv[3] ?? join(ROOT, 'build/host/tolvane-md'))],
  ]
  const shown = (result, key) => (result[`${key}Finished`] ? `${result[key]} ms` : result[key] === null ? 'not run' : `>= ${result[key]} ms, unfinished`)
  const measured = async (name, binary, size) => {
    const log = process.env.GC_LOG ? join(mkdtempSync(join(os.tmpdir(), 'tolvane-gc-log-')), 'gc.log') : null
    const wrapped = log ? collectorLogging(binary, log) : null
    let ran
    try {
      ran = await execFileAsync(process.execPath, [import.meta.filename, '--one', String(size)], {
        env: { ...process.env, TOLVANE_BINARY: wrapped?.script ?? binary, ...(log ? { GC_LOG_FILE: log } : {}) },
        encoding: 'utf8',
        maxBuffer: 16 << 20,
        timeout: 3 * EXPORT_LIMIT_MS + 1800000,
      })
    } finally {
      wrapped?.dispose()
      if (log && !process.env.STALL_DETAILS) rmSync(join(log, '..'), { recursive: true, force: true })
      else if (log) console.error(`${name}: the collector's log is kept in ${log}`)
    }
    const { stdout, stderr } = ran
    process.stderr.write(stderr)
    const result = JSON.parse(stdout.trim().split('\n').pop())
    console.log(`${name} (${binary}): ${JSON.stringify(result)}`)
    return [name, result]
  }
  for (const size of SIZES) {
    const results = {}
    // SIDE_BY_SIDE=1 measures both builds at once, so that both see the same load of a shared machine
    if (process.env.SIDE_BY_SIDE) Object.assign(results, Object.fromEntries(await Promise.all(builds.map(([name, binary]) => measured(name, binary, size)))))
    else for (const [name, binary] of builds) Object.assign(results, Object.fromEntries([await measured(name, binary, size)]))
    const row = (label, key, goal) =>
      console.log(`${label.padEnd(34)} old ${shown(results.old, key).padStart(24)}   new ${shown(results.new, key).padStart(24)}   new/old ${(results.new[key] / results.old[key]).toFixed(3)}×   ${goal}`)
    console.log(`document: ${results.new.bytes} bytes, ${results.new.words} words in the preview; load average ${os.loadavg().map((n) => n.toFixed(1)).join(' ')}`)
    const rows = [
      ['longest stall, DOCX export', 'docx', '(goal: new ≤ 150 ms)'],
      ['longest stall, HTML export', 'html', '(goal: new ≤ 150 ms)'],
      ['HTML export, click to message', 'htmlMs', '(no goal)'],
    ]
    for (const [label, key, goal] of rows) if (EXPORTS.includes(key.slice(0, 4))) row(label, key, goal)
    if (process.env.GC_LOG && EXPORTS.includes('html')) {
      row('HTML export, longest GC pause', 'gcLongest', '(engine)')
      for (const [name, result] of Object.entries(results)) console.log(`${name}: ${result.gcCollections} collections (${result.gcFull} full); long gaps: ${(result.gcInGaps ?? []).join('; ') || 'none'}`)
    }
  }
}
