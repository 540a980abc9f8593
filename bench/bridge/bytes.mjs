// An export's file written through the real program's bridge: 16 MB of bytes handed over beside
// the call's arguments in a memory file (what the page's writeFile does), against the same bytes
// as the body of a byte-path request (what it did before), in the same run. Printed for each way:
// the median time from the call until the host's answer, and the longest gap of a 10 ms heartbeat
// in the page meanwhile (the longest time the window could not answer).
// Usage, under a display: node bench/bridge/bytes.mjs [--rounds N] [--megabytes M]
import { loadavg } from 'node:os'
import { parseArgs } from 'node:util'
import { Session, makeProfile } from '../../tests/e2e/lib/webdriver.mjs'

const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '5' },
    megabytes: { type: 'string', default: '16' },
  },
})

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

const profile = makeProfile()
const session = await Session.start(profile)
try {
  const rows = { handed: [], body: [] }
  for (let round = 0; round < Number(options.rounds); round++) {
    const out = await session.execute(async (dir, size) => {
      const ipc = window.__TOLVANE_IPC__
      const bytes = new Uint8Array(size)
      for (let i = 0; i < bytes.length; i += 997) bytes[i] = i & 255
      const settle = () => new Promise((resolve) => setTimeout(resolve, 150))
      const measured = async (call) => {
        let last = performance.now()
        let longest = 0
        const beat = setInterval(() => {
          const now = performance.now()
          longest = Math.max(longest, now - last)
          last = now
        }, 10)
        await settle()
        const started = performance.now()
        await call()
        const took = performance.now() - started
        await settle()
        clearInterval(beat)
        return { took, longest }
      }
      return {
        handed: await measured(() => ipc.invokeText('plugin:fs|write_file', { path: `${dir}/handed.bin` }, bytes)),
        body: await measured(() => ipc.invokeBytes('plugin:fs|write_file', { path: `${dir}/body.bin` }, bytes)),
      }
    }, profile.root, Number(options.megabytes) * 1024 * 1024)
    rows.handed.push(out.handed)
    rows.body.push(out.body)
  }
  const line = (what, pick) => {
    const handed = median(rows.handed.map(pick))
    const body = median(rows.body.map(pick))
    console.log(`${what.padEnd(40)} handed ${handed.toFixed(0).padStart(6)} ms   body ${body.toFixed(0).padStart(6)} ms   handed/body ${(handed / body).toFixed(2)}×`)
  }
  console.log(`${options.megabytes} MB written, median of ${options.rounds} rounds; load average ${loadavg().map((v) => v.toFixed(1)).join(' ')}`)
  line('call until the host answered', (row) => row.took)
  line('longest heartbeat gap meanwhile', (row) => row.longest)
} finally {
  await session.close()
  profile.dispose()
}
