// Hostile documents in the real program's preview: each is opened, everything in it that reacts
// to a click is clicked, and the charts are pointed at and clicked all over. No script of the
// document runs, the page stays where it is, no dialog shows, and only web, mail and phone
// addresses reach the link opener.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { editorShown } from './lib/editor.mjs'
import { PAGE_FIXTURES, openDocument, previewDrawn } from './lib/preview.mjs'

const HOSTILE = join(PAGE_FIXTURES, 'hostile')
const PAGE_ADDRESS = 'app://localhost/index.html'
const OPENED_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:']
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf'

// What in a document reacts to a click; links of drawings are svg elements without click().
const CLICKABLE = 'a, button, summary, input, label, .mermaid svg g.node'

/** Marks the clickable elements inside `scope` (a selector, in `frameCss`'s document when given) and counts them. */
function markClickable(session, scope, frameCss) {
  return session.execute(
    (s, f, clickable) => {
      const doc = f ? document.querySelector(f).contentDocument : document
      const found = [...doc.querySelectorAll(`${s} :is(${clickable})`)]
      found.forEach((element, i) => element.setAttribute('data-e2e-click', String(i)))
      return found.length
    },
    scope,
    frameCss,
    CLICKABLE,
  )
}

/**
 * Clicks each marked element as a user would; one that the pointer cannot reach (covered,
 * hidden, of no size) gets a click event instead.
 */
async function clickMarked(session, count, frameCss) {
  if (frameCss) await session.command('POST', '/frame', { id: { [ELEMENT]: await session.find(frameCss) } })
  try {
    for (let i = 0; i < count; i++) {
      const css = `[data-e2e-click="${i}"]`
      try {
        await session.click(css)
      } catch {
        await session.execute((c) => {
          document.querySelector(c)?.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, view: window }))
        }, css)
      }
    }
  } finally {
    if (frameCss) await session.command('POST', '/frame/parent', {})
  }
}

/** Points at each chart all over and clicks there: tooltips show, titles and sectors are clicked. */
async function pointAtCharts(session) {
  const count = await session.execute(() => document.querySelectorAll('.preview-container .chart-container').length)
  for (let n = 0; n < count; n++) {
    const { left, top, width, height } = await session.execute((i) => {
      const chart = document.querySelectorAll('.preview-container .chart-container')[i]
      chart.scrollIntoView({ block: 'center' })
      return chart.getBoundingClientRect().toJSON()
    }, n)
    const points = []
    // Closely over the title's band at the top, then all over the chart.
    for (let x = width / 2 - 60; x <= width / 2 + 60; x += 10) for (const y of [10, 16, 22, 30]) points.push([x, y])
    for (let x = width / 10; x < width; x += width / 5) for (let y = 50; y < height; y += height / 6) points.push([x, y])
    const actions = points.flatMap(([x, y]) => [
      { type: 'pointerMove', origin: 'viewport', x: Math.round(left + x), y: Math.round(top + y), duration: 0 },
      { type: 'pause', duration: 20 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ])
    await session.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }])
  }
}

/** In the page: what a script of the document or a navigation would have changed. */
function pageState() {
  const frame = document.querySelector('.preview-iframe')
  let frameAddress = null
  try {
    frameAddress = frame ? frame.contentWindow.location.href : null
  } catch {
    frameAddress = 'unreachable'
  }
  return {
    canary: window.__tolvaneCanary ?? frame?.contentWindow?.__tolvaneCanary ?? null,
    polluted: ({}).polluted ?? null,
    address: location.href,
    frameAddress,
  }
}

function assertUntouched(state, log, { frame = null } = {}) {
  assert.deepEqual(state, { canary: null, polluted: null, address: PAGE_ADDRESS, frameAddress: frame })
  // The preview's own table buttons ask where to save; nothing else shows a dialog.
  const others = log.dialogs.filter((d) => !(d.kind === 'save' && /^table-\d+\.xlsx$/.test(d.args.options.defaultPath)))
  assert.deepEqual(others, [], 'no other dialog was shown')
  for (const url of log.openedUrls) assert.ok(OPENED_SCHEMES.includes(new URL(url).protocol), `opened ${url}`)
}

// Web links of the documents that a click sends to the default browser, the page staying put.
const WEB_LINKS = {
  'attribute-syntax.md': ['https://example.com/'],
  'chart-options.md': ['https://example.com/report'],
}

const MARKDOWN = readdirSync(HOSTILE).filter((name) => name.endsWith('.md')).sort()

describe('hostile documents in the preview', () => {
  let profile
  let session
  before(async () => {
    profile = makeProfile()
    session = await Session.start(profile)
    await editorShown(session)
    await session.automationLog()
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  for (const name of MARKDOWN) {
    test(`${name}: clicking everything runs no script and moves nothing`, async () => {
      const title = readFileSync(join(HOSTILE, name), 'utf8').split('\n')[0].replace(/^# /, '').split(' ').slice(0, 2).join(' ')
      await openDocument(session, join(HOSTILE, name))
      await previewDrawn(session, title)
      await session.automationLog()
      const count = await markClickable(session, '.preview-container')
      await clickMarked(session, count)
      await pointAtCharts(session)
      // The page has handled the last click before the state is read.
      await session.execute(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))))
      const log = await session.automationLog()
      assertUntouched(await session.execute(pageState), log)
      for (const url of WEB_LINKS[name] ?? []) assert.ok(log.openedUrls.includes(url), `${url} went to the opener: ${log.openedUrls}`)
    })
  }

  test('attribute-syntax.md: a style of the document covers at most the preview', async () => {
    await openDocument(session, join(HOSTILE, 'attribute-syntax.md'))
    await previewDrawn(session, 'Attribute syntax')
    const onTop = await session.execute(() =>
      ['.toolbar', '.tab-bar', '.cm-content', '.status-bar'].map((css) => {
        const { left, top, width, height } = document.querySelector(css).getBoundingClientRect()
        return [css, !!document.elementFromPoint(left + width / 2, top + height / 2)?.closest(css)]
      }),
    )
    assert.deepEqual(onTop, [['.toolbar', true], ['.tab-bar', true], ['.cm-content', true], ['.status-bar', true]])
  })

  test('page-with-scripts.html: the framed page runs no script, and its links move neither the frame nor the page', async () => {
    await openDocument(session, join(HOSTILE, 'page-with-scripts.html'))
    await session.waitFor(() => document.querySelector('.preview-iframe')?.contentDocument?.querySelector('h1')?.textContent === 'Hostile page')
    await session.automationLog()
    assert.deepEqual(await session.execute(() => document.querySelector('.preview-iframe').getAttribute('sandbox')), 'allow-same-origin allow-popups')
    const count = await markClickable(session, 'body', '.preview-iframe')
    assert.equal(count, 4)
    await clickMarked(session, count, '.preview-iframe')
    // The page's refresh fires 5 s after it loaded; it must not have moved anything either.
    await new Promise((r) => setTimeout(r, 5500))
    const log = await session.automationLog()
    assertUntouched(await session.execute(pageState), log, { frame: 'about:srcdoc' })
    // The two web links go to the default browser; the script link and the form do nothing.
    assert.deepEqual(log.openedUrls.sort(), ['https://example.com/', 'https://example.com/blank'])
    assert.deepEqual(await session.execute(() => document.querySelectorAll('.toc-content .toc-item').length), 0)
  })
})
