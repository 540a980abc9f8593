// Save and open of a 50 MB document through the real program's bridge, each against the same
// bytes written with a plain write + fsync, or read whole, by a small C++ program in the same run;
// and, to show the web view's own share, a bare WebKitGTK window moving as many bytes to and
// from a scheme handler that does nothing with them (bare-transport.c).
// The page's side runs the steps of page/src/shell: readTextFileChecked (the host reads and
// checks the file and hands its text over in a memory file that the page extension decodes into
// a string) and writeTextFile (the page extension writes the text as UTF-8 into a memory file
// that the host reads). Neither includes putting the text into the editor or the preview. The
// former ways (the bytes as a response's or a request's body) are measured beside them, with
// one former open timed by steps.
// Last, string_floor.cpp shows what a string that size costs in the engine alone, whatever carries it.
// With --json, the oldest way (the text inside JSON messages) is measured too. With --stages, the
// page, the page extension and the host note the time of each step (TOLVANE_STAGE_TRACE) and the
// medians of the time between steps are printed for an open and a save.
// Usage, under a display: node bench/bridge/documents.mjs [--rounds N] [--json] [--stages]
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync, statSync, writeFileSync } from 'node:fs'
import { loadavg } from 'node:os'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { Session, makeProfile } from '../../tests/e2e/lib/webdriver.mjs'

const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '5' },
    json: { type: 'boolean', default: false },
    stages: { type: 'boolean', default: false },
  },
})
const ROUNDS = Number(options.rounds)
const SIZE = 50 * 1024 * 1024
const profile = makeProfile()
const plain = join(profile.root, 'plain_file')
execFileSync('g++', ['-O2', '-std=c++20', '-o', plain, join(import.meta.dirname, 'plain_file.cpp')])
const floor = join(profile.root, 'string_floor')
execFileSync('sh', ['-c', `g++ -O2 -std=c++20 -o ${floor} ${join(import.meta.dirname, 'string_floor.cpp')} $(pkg-config --cflags --libs javascriptcoregtk-4.1)`])
const bare = join(profile.root, 'bare-transport')
execFileSync('sh', ['-c', `cc -O2 -o ${bare} ${join(import.meta.dirname, 'bare-transport.c')} $(pkg-config --cflags --libs webkit2gtk-4.1)`])

// Mixed Latin and CJK text, as real documents have.
const document = join(profile.root, 'document.md')
const line = '- Item with `code`, **bold** text and 中文内容混排，以及标点符号。 Lorem ipsum dolor sit amet.\n'
writeFileSync(document, line.repeat(Math.ceil(SIZE / Buffer.byteLength(line))))
const bytes = statSync(document).size

const trace = join(profile.root, 'stages.log')
if (options.stages) profile.env.TOLVANE_STAGE_TRACE = trace

// The steps noted by the processes, in their order: a call through the page extension runs from
// its arrival there to the return of the page's callback. The page's clock is coarser, so its
// own marks are put around the n-th such call of their kind rather than sorted in by time.
// The time from each step to the next, median over rounds.
function stepTimes(pageMarks, kind) {
  const noted = existsSync(trace)
    ? readFileSync(trace, 'utf8').split('\n').filter(Boolean).map((line) => {
        const at = line.lastIndexOf(' ')
        return { step: line.slice(0, at), us: Number(line.slice(at + 1)) }
      }).sort((a, b) => a.us - b.us)
    : []
  const arrival = kind === 'save' ? 'extension: call handing a text arrives' : 'extension: call asking for a text arrives'
  const calls = []
  let current = null
  for (const mark of noted) {
    if (mark.step.startsWith('extension: call ')) current = mark.step === arrival ? [mark] : null
    else if (current) current.push(mark)
    if (current && mark.step === "extension: page's callback returned") {
      calls.push(current)
      current = null
    }
  }
  const starts = pageMarks.filter((mark) => mark.step === `page: ${kind} call`)
  const ends = pageMarks.filter((mark) => mark.step === `page: ${kind} settled`)
  const rounds = calls.map((call, i) => [starts[i], ...call, ends[i]]).filter((round) => round[0] && round.at(-1))
  const steps = new Map()
  for (const round of rounds) {
    round.slice(1).forEach((mark, i) => {
      const name = `${round[i].step} -> ${mark.step}`
      if (!steps.has(name)) steps.set(name, [])
      steps.get(name).push(Math.max(0, mark.us - round[i].us) / 1000)
    })
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
  return [...steps].map(([name, times]) => ({ name, ms: median(times), seen: times.length }))
}

const session = await Session.start(profile)
try {
  await session.command('POST', '/timeouts', { script: 1800000 })
  const ours = await session.execute(async (source, target, rounds, json) => {
    const ipc = window.__TOLVANE_IPC__
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
    const time = async (step) => {
      const start = performance.now()
      const value = await step()
      return [performance.now() - start, value]
    }
    // As readTextFileChecked and writeTextFile do.
    const open = async (path) => {
      const { text, meta } = await ipc.invokeForText('plugin:fs|read_text_file', { path })
      return { text, valid: meta.valid }
    }
    const openAsBody = async (path) => (await ipc.invokeRaw('plugin:fs|read_text_file', { path })).text()
    const save = (path, text) => ipc.invokeText('plugin:fs|write_text_file', { path }, text)
    const saveAsBody = (path, text) => ipc.invokeRaw('plugin:fs|write_text_file', { path }, text)
    const result = { open: [], openAsBody: [], save: [], saveAsBody: [], jsonOpen: [], jsonSave: [], steps: {}, marks: [] }
    // The page's marks, in microseconds since the epoch like the processes' own.
    const mark = (step) => result.marks.push({ step, us: Math.round((performance.timeOrigin + performance.now()) * 1000) })
    const marked = async (kind, step) => {
      mark(`page: ${kind} call`)
      const value = await step()
      mark(`page: ${kind} settled`)
      return value
    }
    let text = ''
    for (let i = 0; i < rounds; i++) {
      const [opened, read] = await time(() => marked('open', () => open(source)))
      if (!read.valid) throw new Error('the document read as invalid UTF-8')
      text = read.text
      result.open.push(opened)
      result.openAsBody.push((await time(() => openAsBody(source)))[0])
      result.save.push((await time(() => marked('save', () => save(target, text))))[0])
      result.saveAsBody.push((await time(() => saveAsBody(target, text)))[0])
    }
    // One former open step by step: the host's read and check until the answer begins, the bytes
    // crossing into the page, and their decoding.
    const start = performance.now()
    const response = await ipc.invokeRaw('plugin:fs|read_text_file', { path: source })
    const answered = performance.now()
    const bytes = await response.arrayBuffer()
    const arrived = performance.now()
    new TextDecoder().decode(bytes)
    const decoded = performance.now()
    // The text's conversion to UTF-8 alone, which any save from the page must do once.
    new TextEncoder().encode(text)
    result.steps = { answer: answered - start, bytes: arrived - answered, decode: decoded - arrived, encode: performance.now() - decoded }
    if (json) {
      for (let i = 0; i < Math.min(rounds, 2); i++) {
        result.jsonOpen.push((await time(() => ipc.invoke('plugin:fs|read_text_file', { path: source })))[0])
        result.jsonSave.push((await time(() => ipc.invoke('plugin:fs|write_text_file', { path: target, contents: text })))[0])
      }
    }
    return { marks: result.marks, open: median(result.open), openAsBody: median(result.openAsBody), save: median(result.save), saveAsBody: median(result.saveAsBody), steps: result.steps, jsonOpen: median(result.jsonOpen), jsonSave: median(result.jsonSave), length: text.length }
  }, document, join(profile.root, 'saved.md'), ROUNDS, options.json)
  const saved = statSync(join(profile.root, 'saved.md')).size
  if (saved !== bytes) throw new Error(`saved ${saved} bytes, expected ${bytes}`)
  const plainWrite = Number(execFileSync(plain, ['write', document, join(profile.root, 'plain.md'), String(ROUNDS)]).toString())
  const plainRead = Number(execFileSync(plain, ['read', document, String(ROUNDS)]).toString())
  const bareRun = (...extra) => Number(execFileSync(bare, [String(bytes), String(ROUNDS), ...extra], { env: { ...process.env, ...profile.env } }).toString())
  const bareSend = bareRun()
  const bareReceive = bareRun('receive')

  const mb = (bytes / 1024 / 1024).toFixed(1)
  console.log(`load average ${loadavg().map((x) => x.toFixed(2)).join(' ')}`)
  console.log(`document: ${mb} MB, ${ours.length} characters; medians of ${ROUNDS} rounds`)
  console.log(`save through the program: ${ours.save.toFixed(0)} ms; plain write + fsync: ${plainWrite.toFixed(0)} ms; ` +
    `ratio ${(ours.save / plainWrite).toFixed(2)}x (goal at most 2x)`)
  console.log(`open (read) through the program: ${ours.open.toFixed(0)} ms; plain read: ${plainRead.toFixed(1)} ms; ` +
    `ratio ${(ours.open / plainRead).toFixed(2)}x (goal at most 2x)`)
  console.log(`  the save's former way, the text as the request's body: ${ours.saveAsBody.toFixed(0)} ms ` +
    `(${(ours.saveAsBody / plainWrite).toFixed(2)}x the plain write)`)
  console.log(`  the open's former way, the bytes as the response's body: ${ours.openAsBody.toFixed(0)} ms ` +
    `(${(ours.openAsBody / plainRead).toFixed(2)}x the plain read)`)
  console.log(`  one former open by steps: host read and check until the answer begins ${ours.steps.answer.toFixed(0)} ms, ` +
    `bytes into the page ${ours.steps.bytes.toFixed(0)} ms, decoding ${ours.steps.decode.toFixed(0)} ms`)
  console.log(`the page's own conversions alone: UTF-8 to a string ${ours.steps.decode.toFixed(0)} ms ` +
    `(${(ours.steps.decode / plainRead).toFixed(1)}x the plain read), a string to UTF-8 ${ours.steps.encode.toFixed(0)} ms ` +
    `(${(ours.steps.encode / plainWrite).toFixed(2)}x the plain write)`)
  console.log(`bare WebKitGTK moving ${mb} MB: page to handler ${bareSend.toFixed(0)} ms (save ${(ours.save / bareSend).toFixed(2)}x of it), ` +
    `handler to page ${bareReceive.toFixed(0)} ms (open ${(ours.open / bareReceive).toFixed(2)}x of it, decoding included)`)
  if (options.json) {
    console.log(`former way, text inside JSON: save ${ours.jsonSave.toFixed(0)} ms (${(ours.jsonSave / plainWrite).toFixed(2)}x), ` +
      `open ${ours.jsonOpen.toFixed(0)} ms (${(ours.jsonOpen / plainRead).toFixed(2)}x)`)
  }
  console.log('the floor, the engine alone (no window):')
  for (const line of execFileSync(floor, [document, String(ROUNDS)]).toString().trim().split('\n')) console.log(`  ${line}`)
  if (options.stages) {
    for (const kind of ['open', 'save']) {
      console.log(`steps of a ${kind} through the program (medians):`)
      for (const step of stepTimes(ours.marks, kind)) console.log(`  ${step.name}: ${step.ms.toFixed(1)} ms${step.seen === ROUNDS ? '' : ` (seen ${step.seen} times)`}`)
    }
  }
} finally {
  await session.close()
  profile.dispose()
}
