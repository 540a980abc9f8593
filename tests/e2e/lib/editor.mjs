// The source editor and the toolbar as the end-to-end tests drive them: the editor's state read
// from its view, and the toolbar's menus opened and chosen with real clicks.
import { settled } from './preview.mjs'

export const KEY = {
  CTRL: '\uE009', ALT: '\uE00A', HOME: '\uE011', END: '\uE010', ENTER: '\uE007', ESCAPE: '\uE00C', LEFT: '\uE012', RIGHT: '\uE014',
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

/** Waits for the editor and the first rendering of the preview. */
export function editorShown(session) {
  return session.waitFor(() => !!document.querySelector('.cm-content') && !!document.querySelector('.preview-container'), {
    timeout: 30000,
  })
}

/** The editor's whole text, its main selection, the number of ranges and whether it has the focus. */
export function editorState(session) {
  return session.execute(() => {
    const view = document.querySelector('.cm-content')?.cmTile?.root?.view
    if (!view) return null
    const { anchor, head } = view.state.selection.main
    return { text: view.state.doc.toString(), anchor, head, ranges: view.state.selection.ranges.length, focused: view.hasFocus }
  })
}

/** Replaces the editor's text (an edit, as typing would be) and selects from `anchor` to `head`. */
export function setEditorText(session, text, anchor = text.length, head = anchor) {
  return session.execute(
    (t, a, h) => {
      const view = document.querySelector('.cm-content').cmTile.root.view
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t }, selection: { anchor: a, head: h } })
      view.focus()
    },
    text,
    anchor,
    head,
  )
}

/** Types at the caret of the focused element, key by key (a send-keys command would move the caret first). */
export function typeText(session, text) {
  const actions = [...text].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }])
  return session.actions([{ type: 'key', id: 'keyboard', actions }])
}

/** Opens a toolbar menu by its button and clicks the item that `item` selects inside it. */
export async function chooseMenuItem(session, menu, item) {
  await session.click(`[data-menu="${menu}"] > .btn`)
  await session.waitFor((m, i) => !!document.querySelector(`[data-menu="${m}"] ${i}`), { args: [menu, item] })
  await session.click(`[data-menu="${menu}"] ${item}`)
  // the menu closes with the window's next frame
  await session.waitFor((m) => !document.querySelector(`[data-menu="${m}"] .dropdown`), { args: [menu], timeout: 60000 })
}

/** Whether any toolbar menu is open. */
export const menuOpen = (session) => session.execute(() => !!document.querySelector('.toolbar .dropdown'))

/** The five counts of the status bar, in their order: characters, words, Chinese, paragraphs, reading time. */
export function statusCounts(session) {
  return session.execute(() =>
    [...document.querySelectorAll('.status-bar .status-item')]
      .map((item) => /^[^:]+: (\d+)/.exec(item.textContent)?.[1])
      .filter((count) => count !== undefined)
      .map(Number),
  )
}

/** Waits until the status bar shows the counts given, and returns what it shows in the end. */
export async function waitForCounts(session, expected, { timeout = 5000 } = {}) {
  const end = Date.now() + timeout
  for (;;) {
    const counts = await statusCounts(session)
    if (JSON.stringify(counts) === JSON.stringify(expected) || Date.now() > end) return counts
    await sleep(50)
  }
}

/** Whether the active tab carries the unsaved mark, in the tab bar and in the status bar. */
export function activeTabMarks(session) {
  return session.execute(() => {
    const tab = document.querySelector('.tab.active')
    return {
      tabMark: !!tab?.querySelector('.dirty-mark'),
      statusMark: !!document.querySelector('.status-bar .status-unsaved'),
    }
  })
}

/**
 * The colours the editor shows once the theme's transitions are over, as [r, g, b, a]: caret,
 * text, native selection, the editor's own background and the background seen behind it.
 */
export async function editorColours(session) {
  const read = () =>
    session.execute(() => {
      const rgba = (css) => (css.match(/[\d.]+/g) ?? []).map(Number).concat([1]).slice(0, 4)
      const content = document.querySelector('.cm-content')
      const line = document.querySelector('.cm-line')
      let background = [255, 255, 255, 1]
      for (let element = content; element; element = element.parentElement) {
        const colour = rgba(getComputedStyle(element).backgroundColor)
        if (colour[3] > 0) {
          background = colour
          break
        }
      }
      return {
        caret: rgba(getComputedStyle(content).caretColor),
        text: rgba(getComputedStyle(line).color),
        selection: rgba(getComputedStyle(line, '::selection').backgroundColor),
        editorBackground: rgba(getComputedStyle(document.querySelector('.cm-editor')).backgroundColor),
        background,
      }
    })
  let last = await read()
  for (const end = Date.now() + 3000; Date.now() < end;) {
    await sleep(150)
    const next = await read()
    if (JSON.stringify(next) === JSON.stringify(last)) break
    last = next
  }
  return last
}

/**
 * In the page: where the main selection's ends stand against the part of the editor where text
 * shows (right of the gutters), in pixels, and whether both show there.
 */
export function selectionPlace() {
  const view = document.querySelector('.cm-content').cmTile.root.view
  const scroller = view.scrollDOM
  const box = scroller.getBoundingClientRect()
  const left = view.dom.querySelector('.cm-gutters')?.getBoundingClientRect().right ?? box.left
  const right = box.left + scroller.clientWidth
  const { from, to } = view.state.selection.main
  const span = (rect) => rect && [Math.round(rect.left), Math.round(rect.right)]
  const ends = [span(view.coordsAtPos(from, 1)), span(view.coordsAtPos(to, -1))]
  const inside = (s) => !!s && s[0] >= left - 1 && s[1] <= right + 1
  return { from, to, scrollLeft: scroller.scrollLeft, text: [Math.round(left), Math.round(right)], ends, shown: ends.every(inside) }
}

/**
 * In the page: the colours the editor gives its syntax, as [r, g, b] each with the first text it
 * colours; the plain text's colour and the weight of the heading's text.
 */
function syntaxColours() {
  const rgb = (css) => (css.match(/[\d.]+/g) ?? []).map(Number).slice(0, 3)
  const plain = getComputedStyle(document.querySelector('.cm-line')).color
  const colours = new Map()
  for (const span of document.querySelectorAll('.cm-line span')) {
    const colour = getComputedStyle(span).color
    if (colour !== plain && !colours.has(colour)) colours.set(colour, span.textContent)
  }
  const heading = [...document.querySelectorAll('.cm-line')].find((line) => line.textContent.startsWith('# '))
  const weights = [...(heading?.querySelectorAll('span') ?? [])].map((span) => Number(getComputedStyle(span).fontWeight))
  return { plain: rgb(plain), colours: [...colours].map(([colour, text]) => ({ colour: rgb(colour), text })), headingWeight: Math.max(0, ...weights) }
}

/** The editor's syntax colours once the theme's transitions are over. */
export const syntaxLook = (session) => settled(session, syntaxColours, { timeout: 3000 })
