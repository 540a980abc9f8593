// The source editor and its toolbar on the real program: typing, the insert buttons and the
// template menus, the editing keys, pasting, the settings menu, the theme, the About box and
// undo across tabs.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import {
  KEY,
  activeTabMarks,
  chooseMenuItem,
  editorColours,
  editorShown,
  editorState,
  menuOpen,
  selectionPlace,
  setEditorText,
  syntaxLook,
  typeText,
  waitForCounts,
} from './lib/editor.mjs'

const { CTRL, ALT, HOME, END, ENTER, ESCAPE, LEFT, RIGHT } = KEY
const SCREENSHOTS = process.env.TOLVANE_E2E_SCREENSHOTS
const TABLE = '| 表头1 | 表头2 | 表头3 |\n| --- | --- | --- |\n| 内容1 | 内容2 | 内容3 |'

// The document every insertion starts from, the caret after "first" and "line" as the selection.
const START_TEXT = 'first line\nsecond'
const CARET = 5
const LINE = [6, 10]

// Toolbar buttons by tooltip: the range they act on, the text that replaces it and the
// selection that follows, counted from the start of the inserted text (the caret after it when
// not given).
const BUTTONS = [
  { tooltip: 'Heading 1', insert: '\n# ' },
  { tooltip: 'Heading 2', range: LINE, insert: '\n## ' },
  { tooltip: 'Heading 3', insert: '\n### ' },
  { tooltip: 'Bold (Ctrl+B)', insert: '**文本**', selected: [2, 4] },
  { tooltip: 'Bold (Ctrl+B)', range: LINE, insert: '**line**', selected: [2, 6] },
  { tooltip: 'Italic (Ctrl+I)', insert: '*文本*', selected: [1, 3] },
  { tooltip: 'Italic (Ctrl+I)', range: LINE, insert: '*line*', selected: [1, 5] },
  { tooltip: 'Link (Ctrl+K)', insert: '[链接文本](https://)', selected: [1, 5] },
  { tooltip: 'Link (Ctrl+K)', range: LINE, insert: '[line](https://)', selected: [1, 5] },
  { tooltip: 'Image', insert: '![图片描述](https://)' },
  { tooltip: 'Image', range: LINE, insert: '![图片描述](https://)' },
  { tooltip: 'Code Block', insert: '\n```\n\n```\n' },
  { tooltip: 'Table', insert: `\n${TABLE}\n` },
]

// Every item of the three template menus, in menu order, with what its block must hold: a
// diagram's first line, a chart's title and first series type, a formula's whole body.
const DIAGRAMS = {
  flowchart: 'flowchart TD',
  sequence: 'sequenceDiagram',
  state: 'stateDiagram-v2',
  class: 'classDiagram',
  er: 'erDiagram',
  pie: 'pie title 市场份额分布',
  sankey: 'sankey-beta',
  quadrant: 'quadrantChart',
  xychart: 'xychart-beta',
  gantt: 'gantt',
  git: 'gitGraph',
  journey: 'journey',
  kanban: 'kanban',
  timeline: 'timeline',
  mindmap: 'mindmap',
  requirement: 'requirementDiagram',
  block: 'block-beta',
  architecture: 'architecture-beta',
  packet: 'packet-beta',
  c4: 'C4Context',
  radar: 'radar-beta',
  treemap: 'treemap',
}
const CHARTS = {
  bar: ['柱状图', 'bar'],
  line: ['折线图', 'line'],
  pie: ['饼图', 'pie'],
  scatter: ['散点图', 'scatter'],
  area: ['面积图', 'line'],
  stackedBar: ['堆叠柱状图', 'bar'],
  multiLine: ['多系列折线图', 'line'],
  radar: ['雷达图', 'radar'],
  gauge: ['仪表盘', 'gauge'],
  funnel: ['漏斗图', 'funnel'],
  heatmap: ['热力图', 'heatmap'],
  treemapChart: ['矩形树图', 'treemap'],
  sunburst: ['旭日图', 'sunburst'],
}
const FORMULAS = {
  fraction: '\\frac{a}{b}',
  sqrt: '\\sqrt{x}',
  nthRoot: '\\sqrt[n]{x}',
  subscript: 'x_{i}',
  exponent: 'x^{n}',
  integral: '\\int_0^1 x^2 \\, dx',
  definiteIntegral: '\\int_{a}^{b} f(x) \\, dx',
  derivative: '\\frac{dy}{dx}',
  partial: '\\frac{\\partial f}{\\partial x}',
  limit: '\\lim_{x \\to \\infty} f(x)',
  sum: '\\sum_{i=1}^{n} x_i',
  product: '\\prod_{i=1}^{n} x_i',
  matrix2: '\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}',
  matrix3: '\\begin{pmatrix} a_{11} & a_{12} & a_{13} \\\\ a_{21} & a_{22} & a_{23} \\\\ a_{31} & a_{32} & a_{33} \\end{pmatrix}',
  determinant: '\\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix}',
  trig: '\\sin^2\\theta + \\cos^2\\theta = 1',
  equation: 'ax^2 + bx + c = 0',
  cases: 'f(x) = \\begin{cases} x^2 & \\text{if } x \\geq 0 \\\\ -x & \\text{if } x < 0 \\end{cases}',
  aligned: '\\begin{aligned} a &= b + c \\\\ &= d + e \\end{aligned}',
}

// Each menu's block language and the check of one inserted body.
const TEMPLATE_MENUS = [
  {
    menu: 'mermaid',
    language: 'mermaid',
    expected: DIAGRAMS,
    check: (body, firstLine) => assert.equal(body.split('\n')[0], firstLine),
  },
  {
    menu: 'echarts',
    language: 'chart',
    expected: CHARTS,
    check: (body, [title, type]) => {
      const option = JSON.parse(body)
      assert.equal(option.title.text, title)
      assert.equal(option.series[0].type, type)
    },
  },
  { menu: 'math', language: 'math', expected: FORMULAS, check: (body, formula) => assert.equal(body, formula) },
]

// The editor's own keys: the shortcut (the first three as the buttons' tooltips name them), the
// selection given, the text after and where the caret lands. With nothing selected bold and
// italic insert no placeholder.
const KEY_COMMANDS = [
  { shortcut: 'Ctrl+B', button: 'Bold', range: [4, 8], text: 'say **word** here', caret: 10 },
  { shortcut: 'Ctrl+B', button: 'Bold', range: [4, 4], text: 'say ****word here', caret: 6 },
  { shortcut: 'Ctrl+I', button: 'Italic', range: [4, 8], text: 'say *word* here', caret: 9 },
  { shortcut: 'Ctrl+I', button: 'Italic', range: [4, 4], text: 'say **word here', caret: 5 },
  { shortcut: 'Ctrl+K', button: 'Link', range: [4, 8], text: 'say [word](https://) here', caret: 10 },
  { shortcut: 'Ctrl+K', button: 'Link', range: [4, 4], text: 'say [链接文本](https://)word here', caret: 10 },
  { shortcut: 'Ctrl+Alt+I', range: [4, 8], text: 'say ![图片描述](https://) here', caret: 8 },
  { shortcut: 'Ctrl+Alt+C', range: [4, 8], text: 'say ```\n\n``` here', caret: 8 },
  { shortcut: 'Ctrl+Alt+T', range: [4, 8], text: `say ${TABLE} here`, caret: 4 + TABLE.indexOf('内容1') },
]

// The One Dark theme's own editor background; without it the editor shows the page behind.
const ONE_DARK_BACKGROUND = [40, 44, 52, 1]
const TRANSPARENT = [0, 0, 0, 0]

/** The contrast ratio of two opaque colours, as accessibility guidelines define it. */
function contrast(a, b) {
  const luminance = (colour) =>
    colour
      .slice(0, 3)
      .map((c) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4))
      .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0)
  const [lighter, darker] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (lighter + 0.05) / (darker + 0.05)
}

const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2])

/** The caret, the text and the selection stand out from what is behind them. */
function assertVisible({ caret, text, selection, background }, what) {
  assert.ok(contrast(caret, background) >= 3, `${what}: caret ${caret} on ${background}`)
  assert.ok(contrast(text, background) >= 4.5, `${what}: text ${text} on ${background}`)
  assert.ok(distance(selection, background) >= 50, `${what}: selection ${selection} on ${background}`)
}

/** Every syntax colour reads at 4.5:1 or more on the editor's background. */
function assertSyntaxReadable({ colours }, background, what) {
  for (const { colour, text } of colours) {
    assert.ok(contrast(colour, background) >= 4.5, `${what}: ${JSON.stringify(text)} in ${colour} on ${background}`)
  }
}

// Markdown with the constructs the light style colours: a heading, a link with its address and
// title, an escape, an HTML comment and a rule.
const SYNTAX_SAMPLE = '# Heading\n\nSome *emphasis*, **strong** and a [link](https://example.com "title").\n\n\\* escaped <!-- note -->\n\n---\n'

// With wrapping off: a line far wider than the window with one match near its end, and a
// second match at the start of the next line.
const LONG_LINE = `${'word '.repeat(80)}needle ${'tail '.repeat(4)}`
const WIDE_TEXT = `intro\n${LONG_LINE}\nneedle again`

/** Resizes the window to `width` and waits until the page has that width. */
async function resize(session, width, height) {
  await session.command('POST', '/window/rect', { width, height })
  await session.waitFor((w) => window.innerWidth === w, { args: [width] })
}

/** Waits until the selection and the caret show inside the editor; returns where they stand. */
async function selectionShown(session) {
  return session
    .waitFor(`function () { const place = (${selectionPlace})(); return place.shown && place }`, { timeout: 2000 })
    .catch(() => session.execute(selectionPlace))
}

const tooltipSelector = (tooltip) => `.toolbar [title="${tooltip}"]`

/** Selects `range` of the start text, runs `act` and returns the editor's state once the text has changed. */
async function actOnStartText(session, act, range = [CARET, CARET]) {
  await setEditorText(session, START_TEXT, ...range)
  await act()
  await session
    .waitFor((t) => document.querySelector('.cm-content').cmTile.root.view.state.doc.toString() !== t, { args: [START_TEXT], timeout: 3000 })
    .catch(() => {})
  return editorState(session)
}

/** Checks that the text around the range is kept, one selection range and the editor's focus; returns the inserted text. */
function insertedText(state, [from, to], what) {
  const inserted = state.text.slice(from, state.text.length - (START_TEXT.length - to))
  assert.equal(state.text, START_TEXT.slice(0, from) + inserted + START_TEXT.slice(to), `${what}: the text around the insertion`)
  assert.equal(state.ranges, 1, `${what}: one range`)
  assert.equal(state.focused, true, `${what}: the editor has the focus back`)
  return inserted
}

/** Types at the start of the editor's text, as a user does. */
async function typeAtStart(session, text) {
  // Modifiers are held to the end of one send-keys command, so the caret moves in one of its own.
  await session.sendKeys('.cm-content', `${CTRL}${HOME}`)
  await session.sendKeys('.cm-content', text)
}

const CLIPBOARD_OWNER_SOURCE = new URL('./fixtures/editor/clipboard-owner.c', import.meta.url).pathname

/** Builds the program that holds the desktop clipboard; returns its path and how to remove it. */
function buildClipboardOwner() {
  const dir = mkdtempSync(join(tmpdir(), 'tolvane-clipboard-'))
  const binary = join(dir, 'clipboard-owner')
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/)
  execFileSync('cc', ['-O', '-o', binary, CLIPBOARD_OWNER_SOURCE, ...flags])
  return { binary, remove: () => rmSync(dir, { recursive: true, force: true }) }
}

/** Runs `act` while the clipboard holds a picture or, with kind "text", a plain text. */
async function withClipboard(binary, kind, act) {
  const owner = spawn(binary, kind === 'text' ? ['text'] : [], { stdio: ['ignore', 'pipe', 'inherit'] })
  try {
    await new Promise((ready, fail) => {
      owner.stdout.once('data', ready)
      owner.once('exit', (code) => fail(new Error(`the clipboard owner ended with ${code}`)))
    })
    return await act()
  } finally {
    if (owner.exitCode === null) {
      const ended = new Promise((r) => owner.once('exit', r))
      owner.kill()
      await ended
    }
  }
}

describe('the editor and its toolbar', () => {
  let profile
  let session
  let clipboardOwner
  before(async () => {
    clipboardOwner = buildClipboardOwner()
    // The tooltips are read in English.
    profile = makeProfile({ lang: 'C.UTF-8' })
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
    clipboardOwner?.remove()
  })

  test('typing marks the tab unsaved and the counts of the status bar follow the text', async () => {
    assert.deepEqual(await activeTabMarks(session), { tabMark: false, statusMark: false })
    await session.sendKeys('.cm-content', `${CTRL}a`)
    // characters, words, Chinese characters, paragraphs, reading time
    const steps = [
      { keys: 'Hello, world 世界', counts: [15, 2, 2, 1, 1] },
      { keys: `${ENTER}don't stop`, counts: [26, 5, 2, 2, 1] },
      { keys: `${ENTER}${'中'.repeat(399)}`, counts: [426, 5, 401, 3, 2] },
    ]
    for (const { keys, counts } of steps) {
      await session.sendKeys('.cm-content', keys)
      assert.deepEqual(await waitForCounts(session, counts), counts, JSON.stringify(keys.slice(0, 20)))
    }
    assert.deepEqual(await activeTabMarks(session), { tabMark: true, statusMark: true })
    assert.equal((await editorState(session)).text, `Hello, world 世界\ndon't stop\n${'中'.repeat(399)}`)
  })

  test('a toolbar command on a clean document marks it unsaved', async () => {
    await session.click(tooltipSelector('New (Ctrl+N)'))
    await session.waitFor(() => document.querySelectorAll('.tab').length === 2 && !document.querySelector('.tab.active .dirty-mark'))
    await session.click(tooltipSelector('Bold (Ctrl+B)'))
    // The marks follow an edit once it has been painted.
    await session.waitFor(() => !!document.querySelector('.tab.active .dirty-mark'))
    assert.deepEqual(await activeTabMarks(session), { tabMark: true, statusMark: true })
    assert.match((await editorState(session)).text, /^\*\*文本\*\*/)
  })

  test('each button inserts its text in place of the selection and selects as its command says', async () => {
    for (const { tooltip, range = [CARET, CARET], insert, selected = [insert.length, insert.length] } of BUTTONS) {
      const what = `${tooltip} on ${range}`
      const state = await actOnStartText(session, () => session.click(tooltipSelector(tooltip)), range)
      assert.equal(insertedText(state, range, what), insert, what)
      assert.deepEqual([state.anchor, state.head], selected.map((at) => range[0] + at), `${what}: selection`)
    }
  })

  test('each template menu item inserts its block at the caret and closes the menu', async () => {
    for (const { menu, language, expected, check } of TEMPLATE_MENUS) {
      await session.click(`[data-menu="${menu}"] > .btn`)
      const types = await session.execute(
        (m) => [...document.querySelectorAll(`[data-menu="${m}"] [data-type]`)].map((item) => item.dataset.type),
        menu,
      )
      await session.click(`[data-menu="${menu}"] > .btn`)
      assert.deepEqual(types, Object.keys(expected), `the ${menu} menu's items`)
      const head = `\n\`\`\`${language}\n`
      const tail = '\n```\n'
      for (const type of types) {
        const what = `${menu}/${type}`
        const state = await actOnStartText(session, () => chooseMenuItem(session, menu, `[data-type="${type}"]`))
        const block = insertedText(state, [CARET, CARET], what)
        assert.ok(block.startsWith(head) && block.endsWith(tail), `${what}: a fenced ${language} block: ${JSON.stringify(block)}`)
        check(block.slice(head.length, -tail.length), expected[type])
        assert.deepEqual([state.anchor, state.head], [CARET + block.length, CARET + block.length], `${what}: caret after the block`)
        assert.equal(await menuOpen(session), false, `${what}: the menu closed`)
      }
    }
  })

  test('Ctrl+B, Ctrl+I and Ctrl+K do what the tooltips that name them say, and the other editing keys do their commands', async () => {
    const keyOf = { Ctrl: CTRL, Alt: ALT }
    for (const { shortcut, button, range, text, caret } of KEY_COMMANDS) {
      const what = `${shortcut} on ${range}`
      if (button) {
        const tooltip = `${button} (${shortcut})`
        assert.equal(await session.execute((css) => !!document.querySelector(css), tooltipSelector(tooltip)), true, `a button reads ${tooltip}`)
      }
      await setEditorText(session, 'say word here', ...range)
      await session.press(...shortcut.split('+').map((key) => keyOf[key] ?? key.toLowerCase()))
      const state = await editorState(session)
      assert.equal(state.text, text, what)
      assert.deepEqual([state.anchor, state.head, state.ranges], [caret, caret, 1], `${what}: caret`)
    }
  })

  test('a picture pasted from the desktop clipboard becomes a data-URL reference in place of the selection', async () => {
    await setEditorText(session, 'before OLD after', 7, 10)
    // The picture is read from its owner after the paste, so the owner stays until it has arrived.
    await withClipboard(clipboardOwner.binary, 'picture', async () => {
      await session.press(CTRL, 'v')
      await session
        .waitFor(() => document.querySelector('.cm-content').cmTile.root.view.state.doc.toString().includes('!['), { timeout: 5000 })
        .catch(() => {})
    })
    const state = await editorState(session)
    const [, data] = /^before !\[image\]\(data:image\/png;base64,([A-Za-z0-9+/]+=*)\) after$/.exec(state.text) ?? []
    assert.ok(data, `a PNG data URL in place of OLD: ${JSON.stringify(state.text.slice(0, 80))}`)
    const png = Buffer.from(data, 'base64')
    assert.deepEqual([png.subarray(1, 4).toString(), png.readUInt32BE(16), png.readUInt32BE(20)], ['PNG', 4, 3], 'the 4 by 3 picture')
    assert.deepEqual([state.anchor, state.head], [9, 9], 'the caret after "!["')
  })

  test('a plain text paste still inserts its text in place of the selection', async () => {
    await setEditorText(session, 'before OLD after', 7, 10)
    await withClipboard(clipboardOwner.binary, 'text', async () => {
      await session.press(CTRL, 'v')
      await session.waitFor(() => document.querySelector('.cm-content').cmTile.root.view.state.doc.toString() !== 'before OLD after')
    })
    assert.equal((await editorState(session)).text, 'before pasted text after')
  })

  test('the settings menu switches line numbers and wrapping, keeping the text, the caret and the undo history', async () => {
    const longLine = 'word '.repeat(300).trim()
    const text = `${longLine}\nshort`
    await setEditorText(session, text, 10)
    // A caret move ends the undo step of the replacement, so the typing below is a step of its own.
    await typeText(session, `${RIGHT}${LEFT}xyz`)
    const typed = text.slice(0, 10) + 'xyz' + text.slice(10)
    const look = () =>
      session.execute(() => {
        const view = document.querySelector('.cm-content').cmTile.root.view
        return {
          gutter: !!document.querySelector('.cm-gutters .cm-lineNumbers'),
          wrapped: document.querySelector('.cm-line').getBoundingClientRect().height > 2 * view.defaultLineHeight,
          text: view.state.doc.toString(),
          caret: view.state.selection.main.head,
        }
      })
    const checkMarks = async () => {
      await session.click('[data-menu="settings"] > .btn')
      const marks = await session.execute(() =>
        [...document.querySelectorAll('[data-menu="settings"] .dropdown-item')].map((item) => !!item.querySelector('.check svg')),
      )
      await session.click('[data-menu="settings"] > .btn')
      return marks
    }
    const settingsItem = (n) => `.dropdown-item:nth-child(${n})`

    assert.deepEqual(await look(), { gutter: true, wrapped: true, text: typed, caret: 13 })
    assert.deepEqual(await checkMarks(), [true, true])
    const steps = [
      { item: 1, gutter: false, wrapped: true },
      { item: 2, gutter: false, wrapped: false },
      { item: 1, gutter: true, wrapped: false },
      { item: 2, gutter: true, wrapped: true },
    ]
    for (const { item, gutter, wrapped } of steps) {
      await chooseMenuItem(session, 'settings', settingsItem(item))
      await session.waitFor(
        (g, w) =>
          !!document.querySelector('.cm-gutters .cm-lineNumbers') === g &&
          document.querySelector('.cm-content').classList.contains('cm-lineWrapping') === w,
        { args: [gutter, wrapped] },
      )
      assert.equal(await menuOpen(session), false)
      assert.deepEqual(await look(), { gutter, wrapped, text: typed, caret: 13 }, `after item ${item}`)
      assert.deepEqual(await checkMarks(), [gutter, wrapped], `check marks after item ${item}`)
    }
    await session.execute(() => document.querySelector('.cm-content').cmTile.root.view.focus())
    await session.press(CTRL, 'z')
    assert.equal((await editorState(session)).text, text, 'the typing is undone after the switches')
  })

  test('with wrapping off the view follows the caret and every search match sideways, at 800 px and at full width', async () => {
    const { width: startWidth, height } = await session.windowRect()
    await chooseMenuItem(session, 'settings', '.dropdown-item:nth-child(2)')
    await session.waitFor(() => !document.querySelector('.cm-content').classList.contains('cm-lineWrapping'))
    const lineStart = 'intro\n'.length
    const firstMatch = lineStart + LONG_LINE.indexOf('needle')
    const secondMatch = WIDE_TEXT.lastIndexOf('needle')
    for (const width of [800, 1280]) {
      await resize(session, width, height)
      await setEditorText(session, WIDE_TEXT, lineStart)
      const steps = [
        { keys: RIGHT.repeat(90), what: 'Right x90', selection: [lineStart + 90, lineStart + 90], scrolled: true },
        { keys: END, what: 'End', selection: [lineStart + LONG_LINE.length, lineStart + LONG_LINE.length], scrolled: true },
        { keys: HOME, what: 'Home', selection: [lineStart, lineStart], scrolled: false },
      ]
      for (const { keys, what, selection, scrolled } of steps) {
        await typeText(session, keys)
        const place = await selectionShown(session)
        const label = `${what} at ${width} px: ${JSON.stringify(place)}`
        assert.deepEqual([place.from, place.to], selection, label)
        assert.ok(place.shown, label)
        assert.equal(place.scrollLeft > 0, scrolled, label)
      }

      await session.press(CTRL, 'f')
      await session.waitFor(() => document.activeElement?.matches('.cm-search input[name="search"]'))
      await typeText(session, 'needle')
      for (const [from, what] of [[firstMatch, 'the match near the line end'], [secondMatch, 'the match at the next line start']]) {
        await typeText(session, ENTER)
        const place = await selectionShown(session)
        const label = `${what} at ${width} px: ${JSON.stringify(place)}`
        assert.deepEqual([place.from, place.to], [from, from + 'needle'.length], label)
        assert.ok(place.shown, label)
      }
      await typeText(session, ESCAPE)
    }
    await resize(session, startWidth, height)
    await chooseMenuItem(session, 'settings', '.dropdown-item:nth-child(2)')
    await session.waitFor(() => document.querySelector('.cm-content').classList.contains('cm-lineWrapping'))
  })

  test('the light theme colours Markdown syntax under the system choice and the light one, each colour readable', async () => {
    await setEditorText(session, SYNTAX_SAMPLE, 0)
    for (const clicks of [[], ['dark', 'light']]) {
      for (const theme of clicks) {
        await session.click('[data-action="theme"]')
        await session.waitFor((t) => document.documentElement.dataset.theme === t, { args: [theme] })
      }
      const choice = await session.execute(() => localStorage.getItem('scrivla-theme') ?? 'system')
      const look = await syntaxLook(session)
      const { background } = await editorColours(session)
      assert.ok(look.colours.length >= 3, `${choice}: coloured syntax: ${JSON.stringify(look)}`)
      assert.ok(look.headingWeight >= 600, `${choice}: the heading is bold: ${look.headingWeight}`)
      assertSyntaxReadable(look, background, choice)
      if (SCREENSHOTS) await session.screenshot(join(SCREENSHOTS, `editor-syntax-${choice}.png`))
    }
  })

  test('the theme button gives the editor the dark look and back, with caret and selection visible, text and history kept', async () => {
    await setEditorText(session, 'light and dark', 5)
    await typeText(session, `${RIGHT}${LEFT}x`)
    for (const theme of ['dark', 'light']) {
      await session.click('[data-action="theme"]')
      await session.waitFor((t) => document.documentElement.dataset.theme === t, { args: [theme] })
      const colours = await editorColours(session)
      assert.deepEqual(colours.editorBackground, theme === 'dark' ? ONE_DARK_BACKGROUND : TRANSPARENT, theme)
      assertVisible(colours, theme)
      assert.deepEqual(await editorState(session), { text: 'lightx and dark', anchor: 6, head: 6, ranges: 1, focused: false })
    }
    await session.execute(() => document.querySelector('.cm-content').cmTile.root.view.focus())
    await session.press(CTRL, 'z')
    assert.equal((await editorState(session)).text, 'light and dark', 'the typing is undone after the switches')
  })

  test('the About box shows the version 0.9.0 and closes by its button and by a click beside the box', async () => {
    await session.click(tooltipSelector('About'))
    const box = await session.waitFor(() => {
      const version = document.querySelector('.about-version')?.textContent.trim()
      return /\d/.test(version ?? '') && {
        name: document.querySelector('.about-name').textContent.trim(),
        version,
        secondLine: !!document.querySelector('.about-copyright-en'),
      }
    })
    assert.deepEqual(box, { name: 'Tolvane Scrivla', version: 'Version 0.9.0', secondLine: false })
    await session.click('.about-close')
    await session.waitFor(() => !document.querySelector('.about-overlay'))

    await session.click(tooltipSelector('About'))
    await session.waitFor(() => !!document.querySelector('.about-box'))
    await session.actions([{
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: 'viewport', x: 20, y: 400 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ],
    }])
    await session.waitFor(() => !document.querySelector('.about-overlay'))
  })

  test('undo after a tab switch leaves the other document untouched', async () => {
    const tabCount = () => session.execute(() => document.querySelectorAll('.tab').length)
    const showTab = async (n, text) => {
      await session.click(`.tab-bar > .tab:nth-child(${n})`)
      await session.waitFor((t) => document.querySelector('.cm-content').cmTile.root.view.state.doc.toString() === t, { args: [text] })
    }
    const undoThrice = async () => {
      await session.click('.cm-content')
      for (let i = 0; i < 3; i++) await session.press(CTRL, 'z')
      return editorState(session)
    }
    const newTab = async () => {
      const count = await tabCount()
      await session.click(tooltipSelector('New (Ctrl+N)'))
      await session.waitFor((c) => document.querySelectorAll('.tab').length === c + 1, { args: [count] })
      return count + 1
    }

    const first = await newTab()
    await typeAtStart(session, 'alpha ')
    const alphaText = (await editorState(session)).text
    assert.match(alphaText, /^alpha /)

    const second = await newTab()
    const freshText = (await editorState(session)).text
    assert.equal((await undoThrice()).text, freshText, 'undo in the new tab brings nothing of the first')
    assert.equal((await activeTabMarks(session)).tabMark, false)
    await typeAtStart(session, 'beta ')
    const betaText = (await editorState(session)).text

    await showTab(first, alphaText)
    const undone = (await undoThrice()).text
    assert.ok([alphaText, alphaText.slice('alpha '.length)].includes(undone), `the first tab after undo: ${JSON.stringify(undone.slice(0, 40))}`)
    await showTab(second, betaText)
  })
})

describe('the editor under the system scheme on a dark desktop', () => {
  let profile
  let session
  before(async () => {
    profile = makeProfile({ lang: 'C.UTF-8' })
    // WebKitGTK reports a dark colour scheme under a dark GTK theme.
    profile.env.GTK_THEME = 'Adwaita:dark'
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  test('the page is dark, the editor keeps its light syntax theme, and caret, text and selection are visible', async () => {
    assert.deepEqual(
      await session.execute(() => [localStorage.getItem('scrivla-theme') ?? 'system', document.documentElement.dataset.theme]),
      ['system', 'dark'],
    )
    const colours = await editorColours(session)
    assert.deepEqual(colours.editorBackground, TRANSPARENT)
    assertVisible(colours, 'system on a dark desktop')
    await setEditorText(session, SYNTAX_SAMPLE, 0)
    assertSyntaxReadable(await syntaxLook(session), colours.background, 'system on a dark desktop')
  })
})
