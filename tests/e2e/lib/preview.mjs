// The preview as the end-to-end tests drive it: documents opened through the scripted open
// dialog, and waits for a render pass to be drawn to the end.
import { basename, resolve } from 'node:path'
import { inflateSync } from 'node:zlib'

export const PAGE_FIXTURES = resolve(import.meta.dirname, '../../../page/tests/fixtures')
export const FIXTURES = resolve(import.meta.dirname, '../fixtures/preview')

/** Opens the file at `path` through the toolbar's open button and waits for its tab. */
export async function openDocument(session, path) {
  await session.answerDialogs([{ kind: 'open', value: path }])
  await session.click('.file-buttons .btn:nth-child(2)')
  await session.waitFor((name) => document.querySelector('.tab.active .tab-title')?.textContent === name, {
    args: [basename(path)],
  })
}

/**
 * In the page: whether the preview has drawn everything its last pass placed. Every diagram
 * holds a drawing or a box, every chart a canvas or a box, and no diagram or chart block is
 * left as code.
 */
export function drawn() {
  const preview = document.querySelector('.preview-container')
  // A pass puts a long document in step by step and marks the preview busy until it is whole.
  if (!preview || preview.hasAttribute('aria-busy')) return false
  if (preview.querySelector(':is(pre, .code-block-wrapper) code:is(.language-mermaid, .language-chart)')) return false
  const diagramsDone = [...preview.querySelectorAll('div.mermaid')].every((d) => d.querySelector(':scope > svg, :scope > div'))
  const chartsDone = [...preview.querySelectorAll('div.chart-container')].every((c) => c.querySelector('canvas') || c.children.length > 0)
  return diagramsDone && chartsDone
}

/**
 * In the page: whether the preview shows the text whose last top-level heading is `last` down to
 * that heading (its drawings may still be coming).
 */
export function textShown(last) {
  const headings = document.querySelectorAll('.preview-container h1')
  return headings.length > 0 && headings[headings.length - 1].textContent.trim() === last
}

/**
 * Waits until the preview shows the document whose first heading begins with `heading` and has
 * drawn all its diagrams and charts.
 */
export function previewDrawn(session, heading, { timeout = 30000 } = {}) {
  return session.waitFor(
    `function (h) {
      const first = document.querySelector('.preview-container :is(h1, h2, h3, h4, h5, h6)')
      return !!first && first.textContent.trim().startsWith(h) && (${drawn})()
    }`,
    { args: [heading], timeout },
  )
}

/** Waits until `read` (a page function) gives the same answer twice, 150 ms apart, and returns it. */
export async function settled(session, read, { timeout = 5000, args = [] } = {}) {
  let last = JSON.stringify(await session.execute(read, ...args))
  for (const end = Date.now() + timeout; Date.now() < end;) {
    await new Promise((r) => setTimeout(r, 150))
    const next = JSON.stringify(await session.execute(read, ...args))
    if (next === last) return JSON.parse(next)
    last = next
  }
  return JSON.parse(last)
}

/** The pixels of an 8-bit RGB or RGBA PNG without interlacing, as WebDriver's screenshots are. */
export function decodePng(png) {
  let width = 0
  let height = 0
  let channels = 0
  const data = []
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at)
    const type = png.toString('latin1', at + 4, at + 8)
    const body = png.subarray(at + 8, at + 8 + length)
    if (type === 'IHDR') {
      width = body.readUInt32BE(0)
      height = body.readUInt32BE(4)
      const [depth, colour, , , interlace] = body.subarray(8)
      if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6)) throw new Error(`unexpected PNG form ${depth}/${colour}/${interlace}`)
      channels = colour === 6 ? 4 : 3
    } else if (type === 'IDAT') {
      data.push(body)
    }
    at += 12 + length
  }
  const raw = inflateSync(Buffer.concat(data))
  const stride = width * channels
  const pixels = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? pixels[y * stride + x - channels] : 0
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0
      const upLeft = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0
      const paeth = () => {
        const p = left + up - upLeft
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - upLeft)]
        return a <= b && a <= c ? left : b <= c ? up : upLeft
      }
      const predictor = [0, left, up, (left + up) >> 1, paeth()][filter]
      pixels[y * stride + x] = (line[x] + predictor) & 0xff
    }
  }
  return { width, height, channels, pixels }
}

/**
 * The share of an element's pixels on screen that differ from its most common colour: about 0
 * for an element that shows nothing. Read from a picture of the window, as a user sees it.
 */
export async function inkOnScreen(session, css) {
  const box = await session.execute((c) => {
    const element = document.querySelector(c)
    element.scrollIntoView({ block: 'center' })
    const { left, top, right, bottom } = element.getBoundingClientRect()
    const scale = window.devicePixelRatio
    return [left, top, right, bottom].map((edge) => Math.round(edge * scale))
  }, css)
  const { width, channels, pixels } = decodePng(Buffer.from(await session.command('GET', '/screenshot'), 'base64'))
  const [left, top, right, bottom] = box
  const counts = new Map()
  for (let y = top; y < bottom; y++) {
    for (let x = left; x < right; x++) {
      const colour = pixels.readUIntBE((y * width + x) * channels, 3)
      counts.set(colour, (counts.get(colour) ?? 0) + 1)
    }
  }
  return 1 - Math.max(...counts.values()) / ((right - left) * (bottom - top))
}

/** Clicks, as a user does, the element that `pick` (a page function of `args`) returns. */
export async function clickPicked(session, pick, ...args) {
  const found = await session.execute(
    `function () {
      document.querySelector('[data-e2e-target]')?.removeAttribute('data-e2e-target')
      const element = (${pick}).apply(null, arguments)
      element?.setAttribute('data-e2e-target', '')
      return !!element
    }`,
    ...args,
  )
  if (!found) throw new Error(`nothing to click: ${pick}`)
  await session.click('[data-e2e-target]')
}
