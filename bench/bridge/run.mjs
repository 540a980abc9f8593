// Bridge benchmark: a 10 MB file written through the bridge against the same bytes written
// by a plain C++ program, and the median of 1,000 small facility calls.
// Usage (under a display): node bench/bridge/run.mjs
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { Session, makeProfile } from '../../tests/e2e/lib/webdriver.mjs'

const SIZE = 10 * 1024 * 1024
const ROUNDS = 15
const profile = makeProfile()
const baselineBinary = join(profile.root, 'plain_write')
execFileSync('g++', ['-O2', '-std=c++20', '-o', baselineBinary, join(import.meta.dirname, 'plain_write.cpp')])
const target = join(profile.root, 'bench.bin')

const session = await Session.start(profile)
try {
  const bridge = await session.execute(async (path, size, rounds) => {
    const ipc = window.__TOLVANE_IPC__
    const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)]
    const bytes = new Uint8Array(size).fill(65)
    const writes = []
    for (let i = 0; i < rounds; i++) {
      const start = performance.now()
      await ipc.invokeBytes('plugin:fs|write_file', { path }, bytes)
      writes.push(performance.now() - start)
    }
    // The page's clock is coarse, so calls are timed in batches of ten.
    const calls = []
    for (let i = 0; i < 100; i++) {
      const start = performance.now()
      for (let j = 0; j < 10; j++) await ipc.invoke('plugin:app|version')
      calls.push((performance.now() - start) / 10)
    }
    // Baseline: the web view's own message round trip, answered at once by the host.
    const raw = []
    const handler = window.webkit.messageHandlers.tolvane
    for (let i = 0; i < 100; i++) {
      const start = performance.now()
      for (let j = 0; j < 10; j++) await handler.postMessage('').catch(() => 0)
      raw.push((performance.now() - start) / 10)
    }
    return { write: median(writes), call: median(calls), raw: median(raw) }
  }, target, SIZE, ROUNDS)
  const plain = Number(execFileSync(baselineBinary, [target + '.plain', String(SIZE), String(ROUNDS)]).toString())
  const safe = Number(execFileSync(baselineBinary, [target + '.safe', String(SIZE), String(ROUNDS), 'safe']).toString())
  console.log(`10 MB write through the bridge: ${bridge.write.toFixed(2)} ms (median of ${ROUNDS})`)
  console.log(`10 MB write by a plain C++ program: ${plain.toFixed(2)} ms (median of ${ROUNDS})`)
  console.log(`ratio: ${(bridge.write / plain).toFixed(2)}x (target at most 3x)`)
  console.log(`10 MB written the program's safe way (temporary, fsync, rename) by plain C++: ${safe.toFixed(2)} ms`)
  console.log(`ratio against the safe write: ${(bridge.write / safe).toFixed(2)}x`)
  console.log(`small facility call: median ${bridge.call.toFixed(3)} ms over 1000 calls (batches of 10) (target at most 0.5 ms)`)
  console.log(`bare web-view message round trip in the same run: median ${bridge.raw.toFixed(3)} ms`)
} finally {
  await session.close()
  profile.dispose()
}
