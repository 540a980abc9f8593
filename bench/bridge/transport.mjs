// Two ratios of the bridge, each against a baseline measured in the same run:
// 1. one 10 MB write through the bridge against a bare WebKitGTK window moving the same bytes
//    to a scheme handler that discards them (bare-transport.c): our share beyond the web
//    view's own cost (target at most 1.2x);
// 2. a small call while a 200 MB write is under way against the same call on an idle
//    program (target at most 2x).
// Usage, under a display: node bench/bridge/transport.mjs [--rounds N]
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { parseArgs } from 'node:util'
import { Session, makeProfile } from '../../tests/e2e/lib/webdriver.mjs'

const { values: options } = parseArgs({ options: { rounds: { type: 'string', default: '15' } } })
const SIZE = 10 * 1024 * 1024
const ROUNDS = Number(options.rounds)
const profile = makeProfile()
// Written where the disk's own speed does not swamp the transport's (tmpfs when there is one).
const scratch = existsSync('/dev/shm') ? mkdtempSync('/dev/shm/tolvane-bench-') : profile.root
const bare = join(profile.root, 'bare-transport')
execFileSync('sh', ['-c', `cc -O2 -o ${bare} ${join(import.meta.dirname, 'bare-transport.c')} $(pkg-config --cflags --libs webkit2gtk-4.1)`])
writeFileSync(join(scratch, 'small.md'), '# small\n')

const session = await Session.start(profile)
try {
  await session.command('POST', '/timeouts', { script: 600000 })
  const ours = await session.execute(async (dir, size, rounds) => {
    const ipc = window.__TOLVANE_IPC__
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
    const bytes = new Uint8Array(size).fill(65)
    const writes = []
    for (let i = 0; i < rounds; i++) {
      const start = performance.now()
      await ipc.invokeBytes('plugin:fs|write_file', { path: dir + '/bench.bin' }, bytes)
      writes.push(performance.now() - start)
    }
    // Small calls, timed in batches of five (the page's clock is coarse).
    const small = async (op, args) => {
      const start = performance.now()
      for (let j = 0; j < 5; j++) await ipc.invoke(op, args)
      return (performance.now() - start) / 5
    }
    const read = ['plugin:fs|read_text_file', { path: dir + '/small.md' }]
    const version = ['plugin:app|version', {}]
    const idle = { read: [], version: [] }
    for (let i = 0; i < 60; i++) {
      idle.read.push(await small(...read))
      idle.version.push(await small(...version))
    }
    const busy = { read: [], version: [] }
    const names = async () => (await ipc.invoke('plugin:fs|read_dir', { path: dir })).map((e) => e.name)
    const writing = async () => (await names()).some((n) => n.startsWith('.big.bin.tmp-'))
    for (let round = 0; round < 3; round++) {
      let done = false
      const big = ipc.invokeBytes('plugin:fs|write_file', { path: dir + '/big.bin' }, new Uint8Array(200 * 1024 * 1024).fill(66))
        .then(() => { done = true })
      while (!done && !(await writing())) { /* until the host has begun writing */ }
      while (!done) {
        const r = await small(...read)
        const v = await small(...version)
        if (!done && (await writing())) {
          busy.read.push(r)
          busy.version.push(v)
        }
      }
      await big
    }
    return {
      write: median(writes),
      idleRead: median(idle.read), idleVersion: median(idle.version),
      busyRead: median(busy.read), busyVersion: median(busy.version), busySamples: busy.read.length,
    }
  }, scratch, SIZE, ROUNDS)
  const baseline = Number(execFileSync(bare, [String(SIZE), String(ROUNDS)], { encoding: 'utf8', env: { ...process.env, ...profile.env } }).trim())

  console.log(`10 MB write through the bridge: median ${ours.write.toFixed(1)} ms over ${ROUNDS}`)
  console.log(`bare WebKitGTK transport of the same bytes to a discarding handler: median ${baseline.toFixed(1)} ms`)
  console.log(`ratio: ${(ours.write / baseline).toFixed(2)}x (target at most 1.2x)`)
  console.log(`small read_text_file: idle ${ours.idleRead.toFixed(3)} ms, during a 200 MB write ${ours.busyRead.toFixed(3)} ms ` +
    `(${ours.busySamples} batches): ratio ${(ours.busyRead / ours.idleRead).toFixed(2)}x (target at most 2x)`)
  console.log(`small app version call: idle ${ours.idleVersion.toFixed(3)} ms, during a 200 MB write ` +
    `${ours.busyVersion.toFixed(3)} ms: ratio ${(ours.busyVersion / ours.idleVersion).toFixed(2)}x`)
} finally {
  await session.close()
  profile.dispose()
  if (scratch !== profile.root) rmSync(scratch, { recursive: true, force: true })
}
