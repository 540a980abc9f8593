// What it costs, with a long real document's preview shown and finished, to repaint the preview's
// own box (its outline colour changes), against repainting one block inside it and scrolling it,
// for a 1 MB and a 5 MB document. Each figure is the time from the change to the second frame
// after it, measured in the page.
//
// Usage, after building: xvfb-run -a -s "-screen 0 1280x800x24" node bench/preview/repaint.mjs [BINARY]
// DOCUMENT_BYTES=1048576,5242880 picks the sizes.
import { resolve } from 'node:path'
import os from 'node:os'

const SIZES = (process.env.DOCUMENT_BYTES ?? `${1 << 20},${5 << 20}`).split(',').map(Number)
if (process.argv[2]) process.env.TOLVANE_BINARY = resolve(process.argv[2])

const { startWithRealDocument } = await import('../export-stall/run.mjs')
const { editorShown } = await import('../../tests/e2e/lib/editor.mjs')
const { openDocument } = await import('../../tests/e2e/lib/preview.mjs')
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** The change named by `kind`, then two frames; milliseconds in the page. */
function changed(kind) {
  const box = document.querySelector('.preview-container')
  const started = performance.now()
  if (kind === 'box') box.style.outlineColor = box.style.outlineColor ? '' : 'red'
  if (kind === 'block') {
    // Blocks sit in the preview itself or, in newer builds, in boxes of their own, on shelves in the newest.
    const blocks = box.querySelectorAll(':scope > :not(.block-group, .block-shelf), :scope > .block-group > *, :scope > .block-shelf > .block-group > *')
    const block = blocks[Math.min(5, blocks.length - 1)]
    block.style.outlineColor = block.style.outlineColor ? '' : 'red'
  }
  if (kind === 'scroll') box.scrollTop += 700
  return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(Math.round(performance.now() - started)))))
}

async function measure(bytes) {
  const { profile, path, session, patient } = await startWithRealDocument(bytes)
  try {
    await editorShown(session)
    await openDocument(session, path)
    const whole = () => {
      const headings = document.querySelectorAll('.preview-container h1')
      return headings[headings.length - 1]?.textContent.trim() === 'End of the measured document'
    }
    while (!(await patient(whole))) await sleep(1000)
    await sleep(10000)
    const result = { bytes, ...(await patient(() => ({ blocks: document.querySelectorAll('.preview-container > :not(.block-group, .block-shelf), .preview-container > .block-group > *, .preview-container > .block-shelf > .block-group > *').length, height: document.querySelector('.preview-container').scrollHeight }))) }
    for (const kind of ['scroll', 'block', 'box', 'scroll', 'block', 'box']) {
      result[kind] = [...(result[kind] ?? []), await patient(changed, kind)]
      await sleep(1500)
    }
    return result
  } finally {
    await session.close()
    profile.dispose()
  }
}

for (const bytes of SIZES) {
  const r = await measure(bytes)
  console.log(`${(bytes / 1048576).toFixed(1)} MB, ${r.blocks} blocks, ${r.height} px: scroll ${r.scroll.join(' / ')} ms, one block repainted ${r.block.join(' / ')} ms, the preview's box repainted ${r.box.join(' / ')} ms; load average ${os.loadavg()[0].toFixed(1)}`)
}
