// The preview on a generated 1 MB document of lists, code spans, tables and code blocks, in the
// real program: opened, rendered whole, then edited in its middle. The finished preview holds
// every word of the document, its headings are numbered in order and the outline lists them all.
// A real document of several megabytes is rendered whole too, within a few minutes on a busy machine.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { editorShown } from './lib/editor.mjs'
import { inkOnScreen, openDocument } from './lib/preview.mjs'
import { realDocument } from '../../bench/stalls/documents.mjs'

const END = 'Closing section'

/**
 * About `bytes` of Markdown ending in a heading `end`; every word in it is unique, so a lost block
 * shows as lost words.
 */
function largeDocument(bytes = 1 << 20, end = END) {
  const parts = ['# Large document']
  const headings = ['Large document']
  let n = 0
  const word = () => `word${n++}`
  const words = (count) => Array.from({ length: count }, word).join(' ')
  for (let section = 0; parts.join('\n\n').length < bytes; section++) {
    headings.push(`Section ${section} ${word()}`)
    parts.push(
      `## ${headings.at(-1)}`,
      `${words(12)} \`${word()} ${word()}\` ${words(8)} **${word()}** [${word()}](https://example.com/${section}).`,
      `- ${words(5)} \`${word()}\`\n- ${words(4)}\n  - ${words(3)} \`${word()}\`\n  - [ ] ${words(3)}\n1. ${words(4)}`,
      `| ${word()} | ${word()} |\n| - | - |\n| ${word()} \`${word()}\` | ${word()} |\n| ${word()} | ${word()} |`,
      `\`\`\`js\nconst ${word()} = "${word()}"\nfunction ${word()}() { return ${word()} }\n\`\`\``,
      `> ${words(10)}`,
    )
    if (section % 7 === 0) {
      headings.push(`Detail ${section} ${word()}`)
      parts.push(`### ${headings.at(-1)}`, words(20))
    }
  }
  headings.push(end)
  parts.push(`# ${end}`, words(5))
  return { text: `${parts.join('\n\n')}\n`, wordCount: n, headings }
}

/** In the page: whether the preview shows the whole text whose last heading is `last`. */
function shownWhole(last) {
  const preview = document.querySelector('.preview-container')
  if (!preview || preview.hasAttribute('aria-busy')) return false
  const headings = preview.querySelectorAll('h1')
  return headings.length > 0 && headings[headings.length - 1].textContent.trim() === last
}

/** In the page: the words `word0` … missing from the preview, its headings and the outline's entries. */
function shownDocument(wordCount, extra) {
  const preview = document.querySelector('.preview-container')
  const text = preview.textContent
  const present = new Set(text.match(/\bword\d+\b/g))
  const missing = []
  for (let i = 0; i < wordCount; i++) if (!present.has(`word${i}`)) missing.push(`word${i}`)
  return {
    missing: missing.slice(0, 20),
    missingCount: missing.length,
    extraShown: extra.filter((w) => text.includes(w)),
    headings: [...preview.querySelectorAll('h1, h2, h3, h4, h5, h6')].map((h) => [h.id, h.textContent.trim()]),
    codeBlocks: preview.querySelectorAll('.code-block-wrapper pre.hljs code.language-js').length,
    highlighted: preview.querySelectorAll('.code-block-wrapper pre.hljs code.language-js .hljs-keyword').length > 0,
    tableButtons: preview.querySelectorAll('table + .table-export-container, .table-scroll > .table-export-container').length,
    tables: preview.querySelectorAll('table').length,
  }
}

/**
 * In the page: every entry of the outline in order. The outline draws only the rows near its view,
 * so its list is scrolled from top to bottom, a view at a time, and each row is placed by its offset.
 */
async function readOutline() {
  const list = document.querySelector('.toc-content')
  const rows = list.querySelector('.toc-rows')
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))
  const titles = []
  for (let top = 0; ; top += Math.max(1, list.clientHeight)) {
    list.scrollTop = top
    list.dispatchEvent(new Event('scroll'))
    await frame()
    const drawn = [...rows.querySelectorAll('.toc-item')]
    const height = drawn[0]?.getBoundingClientRect().height || 1
    const origin = rows.getBoundingClientRect().top
    for (const row of drawn) {
      titles[Math.round((row.getBoundingClientRect().top - origin) / height)] = row.querySelector('.toc-text').textContent
    }
    if (top + list.clientHeight >= list.scrollHeight) break
  }
  list.scrollTop = 0
  return titles
}

function insertInMiddle(insert) {
  const view = document.querySelector('.cm-content').cmTile.root.view
  const middle = view.state.doc.line(Math.floor(view.state.doc.lines / 2))
  // At a blank line, so the text goes in as blocks of its own.
  let line = middle
  while (line.text.trim() !== '' && line.number < view.state.doc.lines) line = view.state.doc.line(line.number + 1)
  view.dispatch({ changes: { from: line.from, insert }, selection: { anchor: line.from + insert.length } })
  view.focus()
}

describe('the preview on large documents', () => {
  let profile
  let session
  let dir
  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'tolvane-large-'))
    profile = makeProfile()
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
    rmSync(dir, { recursive: true, force: true })
  })

  test('shows every word, numbered headings and the whole outline, before and after an edit', async () => {
    const { text, wordCount, headings } = largeDocument()
    assert.ok(Buffer.byteLength(text) >= 1 << 20)
    const path = join(dir, 'large.md')
    writeFileSync(path, text)
    await openDocument(session, path)
    await session.waitFor(shownWhole, { args: [END], timeout: 300000 })

    const expectHeadings = (shown, titles) => {
      assert.deepEqual(shown.headings, titles.map((title, n) => [`heading-${n}`, title]))
      assert.deepEqual(shown.outline, titles)
    }
    const first = { ...(await session.execute(shownDocument, wordCount, [])), outline: await session.execute(readOutline) }
    assert.deepEqual(first.missing, [], `${first.missingCount} words missing`)
    expectHeadings(first, headings)
    assert.ok(first.codeBlocks > 1000 && first.highlighted)
    assert.equal(first.tableButtons, first.tables)

    const inserted = ['Inserted heading', 'insertedwordone', 'insertedwordtwo']
    await session.execute(insertInMiddle, `\n## ${inserted[0]}\n\n${inserted[1]} \`${inserted[2]}\`\n`)
    await session.waitFor(
      (words) => {
        const preview = document.querySelector('.preview-container')
        return !!preview && !preview.hasAttribute('aria-busy') && words.every((w) => preview.textContent.includes(w))
      },
      { args: [inserted], timeout: 300000 },
    )
    // The outline follows once the pass has reported its headings.
    await session.waitFor(`async function (title) { return (await (${readOutline})()).includes(title) }`, { args: [inserted[0]], timeout: 60000 })
    const edited = { ...(await session.execute(shownDocument, wordCount, inserted)), outline: await session.execute(readOutline) }
    assert.deepEqual(edited.missing, [], `${edited.missingCount} words missing after the edit`)
    assert.deepEqual(edited.extraShown, inserted)
    const at = edited.headings.findIndex(([, title]) => title === inserted[0])
    assert.ok(at > 0)
    expectHeadings(edited, [...headings.slice(0, at), inserted[0], ...headings.slice(at)])
  })

  test('lays out only the part near the view, yet scrolls and follows links through the whole of a long real document', async () => {
    const end = 'Last heading of the long document'
    const real = realDocument(1 << 20, end)
    // A heading far down, with more than a view of text after it, that a link at the top goes to.
    const cut = real.indexOf('\n\n', Math.floor(real.length * 0.8))
    // And a chart halfway, in a box that is measured, then skipped, before it is looked at.
    const half = real.indexOf('\n\n', Math.floor(real.length * 0.5))
    const chart = '```chart\n{"xAxis": {"data": ["a", "b"]}, "yAxis": {}, "series": [{"type": "bar", "data": [3, 7]}]}\n```'
    const text = `[To the far heading](#far-target-heading)\n\n${real.slice(0, half)}\n\n${chart}\n\n${real.slice(half, cut)}\n\n## Far target heading\n\n${real.slice(cut)}`
    const path = join(dir, 'long.md')
    writeFileSync(path, text)
    await openDocument(session, path)
    // Read the moment the pass ends: the boxes are measured, one a frame, from then on.
    const layout = await session.waitFor(`function (end) {
      if (!(${shownWhole})(end)) return false
      const preview = document.querySelector('.preview-container')
      const shelves = [...preview.children].slice(0, -1)
      const boxes = shelves.flatMap((shelf) => [...shelf.children])
      const laidOut = (box) => box.firstElementChild.checkVisibility({ contentVisibilityAuto: true })
      const top = preview.getBoundingClientRect().top
      return {
        boxes: boxes.length,
        shelves: shelves.length,
        allBoxes: shelves.every((shelf) => shelf.classList.contains('block-shelf')) && boxes.every((box) => box.classList.contains('block-group')) && preview.lastElementChild.className === 'block-shelves-end',
        inViewLaidOut: laidOut(boxes.find((box) => box.getBoundingClientRect().bottom > top)),
        at: [preview.scrollTop, boxes.findIndex((box) => box.getBoundingClientRect().bottom > top), boxes.slice(0, 3).map((box) => [box.getBoundingClientRect().top - top, box.getBoundingClientRect().height, box.firstElementChild.tagName, box.firstElementChild.checkVisibility()])],
        lastLaidOut: laidOut(boxes[boxes.length - 1]),
        assumedHeight: preview.scrollHeight,
      }
    }`, { args: [end], timeout: 300000 })
    assert.ok(layout.boxes > 10 && layout.allBoxes, JSON.stringify(layout))
    // Boxes on more than one shelf: the edges checked below include a shelf's.
    assert.ok(layout.shelves > 1 && layout.shelves < layout.boxes / 10, JSON.stringify(layout))
    assert.equal(layout.inViewLaidOut, true, JSON.stringify(layout))
    assert.equal(layout.lastLaidOut, false, JSON.stringify(layout))
    const frames = 'const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))'
    /** In the page: where the heading with `title` (the last one when none) sits in the preview's view, once the view is still. */
    const headingInView = `async function (title) {
      ${frames}
      const preview = document.querySelector('.preview-container')
      const headings = [...preview.querySelectorAll('h1, h2')]
      const target = headings.find((h) => h.textContent.trim() === title) ?? headings.pop()
      // Still for a second: the view and the heading in it have stopped moving (the boxes on the
      // way are laid out and measured meanwhile, and the view follows the heading).
      const place = () => JSON.stringify([preview.scrollTop, Math.round(target.getBoundingClientRect().top)])
      for (let i = 0, last = '', still = 0; i < 120 && still < 4; i++) {
        await new Promise((resolve) => setTimeout(resolve, 250))
        await frame()
        still = place() === last ? still + 1 : 0
        last = place()
      }
      const view = preview.getBoundingClientRect()
      const heading = target.getBoundingClientRect()
      return { top: heading.top - view.top, bottom: heading.bottom - view.top, height: preview.clientHeight }
    }`

    // A link at the top goes to its heading, whatever the boxes between turn out to measure.
    await session.execute(() => {
      const preview = document.querySelector('.preview-container')
      window.__travel = []
      const started = performance.now()
      const log = setInterval(() => window.__travel.push([Math.round(performance.now() - started), Math.round(preview.scrollTop)]), 250)
      setTimeout(() => clearInterval(log), 20000)
      preview.querySelector('a[href^="#"]').click()
    })
    const followed = await session.execute(headingInView, 'Far target heading')
    assert.ok(followed.top >= -2 && followed.top < 40, `the link's heading is at ${JSON.stringify(followed)}; travel ${JSON.stringify(await session.execute(() => window.__travel))}`)

    // Once the boxes have all been measured (the preview's height stays put), the view scrolled
    // to its end shows the document's end.
    await session.waitFor(`async function () {
      const preview = document.querySelector('.preview-container')
      for (let last = -1, still = 0; still < 4; await new Promise((resolve) => setTimeout(resolve, 500))) {
        still = preview.scrollHeight === last ? still + 1 : 0
        last = preview.scrollHeight
      }
      return true
    }`, { timeout: 120000 })
    await session.execute(() => {
      const preview = document.querySelector('.preview-container')
      preview.scrollTop = 0
      preview.scrollTop = preview.scrollHeight
    })
    const scrolled = await session.execute(headingInView, null)
    assert.ok(scrolled.top >= 0 && scrolled.bottom <= scrolled.height, `the last heading is at ${JSON.stringify(scrolled)}`)
    // The boxes at the end, measured out of view, are drawn as tall as they were measured: the view
    // stays at the end and the last box is as tall as the height noted for it.
    const atEnd = await session.execute(() => {
      const preview = document.querySelector('.preview-container')
      const box = [...preview.querySelectorAll('.block-group')].at(-1)
      return {
        below: preview.scrollHeight - preview.scrollTop - preview.clientHeight,
        drawn: box.getBoundingClientRect().height,
        noted: parseFloat(box.style.containIntrinsicSize.split(' ').at(-1)),
      }
    })
    assert.ok(atEnd.below <= 1 && Math.abs(atEnd.drawn - atEnd.noted) <= 1, `at the end: ${JSON.stringify(atEnd)}`)

    // The chart shows when its box comes back into view (WebKitGTK shows a canvas it skipped as blank until it is painted again).
    let ink = 0
    for (const end = Date.now() + 5000; ink <= 0.02 && Date.now() < end; await new Promise((resolve) => setTimeout(resolve, 250))) {
      ink = await inkOnScreen(session, '.preview-container .chart-container')
    }
    assert.ok(ink > 0.02, `the chart shows ${ink} ink`)

    // The height assumed for the boxes not laid out is close to the real one.
    const realHeight = await session.execute(() => {
      const preview = document.querySelector('.preview-container')
      for (const box of preview.querySelectorAll('.block-group')) box.style.contentVisibility = 'visible'
      return preview.scrollHeight
    })
    const ratio = layout.assumedHeight / realHeight
    assert.ok(ratio > 0.7 && ratio < 1.3, `assumed ${layout.assumedHeight} px against ${realHeight} px`)

    // At each box's edge, two blocks are as far apart as the same blocks side by side in one box.
    const edges = await session.execute(() => {
      const preview = document.querySelector('.preview-container')
      const boxes = [...preview.querySelectorAll('.block-group')]
      const pairs = boxes.slice(1).map((box, i) => [boxes[i].lastElementChild, box.firstElementChild])
      const gap = ([above, below]) => Math.round(below.getBoundingClientRect().top - above.getBoundingClientRect().bottom)
      const boxed = pairs.map(gap)
      const flat = preview.cloneNode(false)
      const copies = new Map()
      for (const box of boxes) {
        for (const block of box.children) {
          const copy = block.cloneNode(true)
          copies.set(block, copy)
          flat.append(copy)
        }
      }
      preview.after(flat)
      preview.style.display = 'none'
      const apart = pairs.map((pair) => gap(pair.map((block) => copies.get(block))))
      flat.remove()
      preview.style.display = ''
      return pairs.map(([above, below], i) => [`${above.tagName} ${below.tagName}`, boxed[i], apart[i]]).filter(([, a, b]) => Math.abs(a - b) > 1)
    })
    assert.deepEqual(edges, [])
  })

  test('shows a 5 MB real document whole once its first pass is over', async () => {
    const end = 'Closing section of the real document'
    // Diagrams are drawn after the pass; here the pass alone is timed by its end.
    const text = realDocument(5 << 20, end).replace(/^(\s*`{3,}\s*)mermaid\b/gim, '$1text')
    const path = join(dir, 'real.md')
    writeFileSync(path, text)
    await openDocument(session, path)
    // Generous: the point is that the pass ends at all, however loaded the machine.
    await session.waitFor(shownWhole, { args: [end], timeout: 300000 })
    const shown = await session.execute(shownDocument, 0, [])
    assert.equal(shown.tableButtons, shown.tables)
  })
})
