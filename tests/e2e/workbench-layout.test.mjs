// The workbench at the window widths people use, in both languages and themes: the toolbar's
// controls never overlap, the status bar's marks can be read, and tabs keep their editor's place.
// With TOLVANE_E2E_SCREENSHOTS set to a folder, the looks are saved there as pictures.
import { after, before, describe, test } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Session, makeProfile } from './lib/webdriver.mjs'
import { KEY, editorShown, editorState, setEditorText, typeText } from './lib/editor.mjs'

const SCREENSHOTS = process.env.TOLVANE_E2E_SCREENSHOTS
const WIDTHS = [800, 900, 960, 1024, 1100, 1200]
const HEIGHT = 760
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

async function resize(session, width) {
  await session.command('POST', '/window/rect', { width, height: HEIGHT })
  await session.waitFor((w) => window.innerWidth === w, { args: [width] })
  // Colour and layout changes settle within a frame or two; transitions take up to 0.3 s.
  await sleep(400)
}

async function picture(session, name) {
  if (!SCREENSHOTS) return
  await sleep(400)
  await session.screenshot(join(SCREENSHOTS, `layout-${name}.png`))
}

/** Every toolbar control with its rectangle and whether a click at its centre reaches it. */
function toolbarControls(session) {
  return session.execute(() =>
    [...document.querySelectorAll('.toolbar .btn, .toolbar .logo')].map((element) => {
      const r = element.getBoundingClientRect()
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
      return {
        name: element.title || element.textContent.trim(),
        left: r.left,
        top: r.top,
        right: r.right,
        bottom: r.bottom,
        clickable: !!hit && (hit === element || element.contains(hit)),
      }
    }),
  )
}

function overlaps(a, b) {
  return Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5
}

/** The colours of a screenshot's rectangle, as [r, g, b] triples. */
function pixels(png, { left, top, width, height }) {
  const raw = execFileSync('convert', [png, '-crop', `${width}x${height}+${left}+${top}`, '+repage', '-depth', '8', 'rgb:-'])
  const result = []
  for (let i = 0; i + 2 < raw.length; i += 3) result.push([raw[i], raw[i + 1], raw[i + 2]])
  return result
}

const luminance = ([r, g, b]) => {
  const [R, G, B] = [r, g, b].map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
  return 0.2126 * R + 0.7152 * G + 0.0722 * B
}
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}
const key = (c) => c.join(',')

/** Contrast of a mark's text against what lies behind it, measured on the screen: the most common
 * colour of its box is the background, the colour farthest from it is the text. */
function measuredContrast(png, rect) {
  const colours = pixels(png, rect)
  const counts = new Map()
  for (const c of colours) counts.set(key(c), (counts.get(key(c)) ?? 0) + 1)
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number)
  let text = background
  for (const c of colours) if (contrast(c, background) > contrast(text, background)) text = c
  return { ratio: contrast(text, background), background, text }
}

async function markRect(session, css) {
  return session.execute((c) => {
    const r = document.querySelector(c).getBoundingClientRect()
    return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) }
  }, css)
}

for (const [locale, lang] of [['zh-CN', 'zh_CN.UTF-8'], ['en', 'C.UTF-8']]) {
  describe(`the workbench in ${locale}`, () => {
    let profile
    let session
    let shots
    before(async () => {
      profile = makeProfile({ lang })
      shots = mkdtempSync(join(tmpdir(), 'tolvane-layout-'))
      session = await Session.start(profile)
      await editorShown(session)
      await session.waitFor((l) => document.querySelector('.btn-language').textContent.trim() === (l === 'en' ? '中' : 'EN'), {
        args: [locale],
      })
    })
    after(async () => {
      await session?.close()
      profile?.dispose()
      rmSync(shots, { recursive: true, force: true })
    })

    for (const width of WIDTHS) {
      test(`at ${width} px no two toolbar controls overlap and each takes a click`, async () => {
        await resize(session, width)
        const controls = await toolbarControls(session)
        assert.ok(controls.length >= 20, `${controls.length} controls`)
        for (const control of controls) {
          assert.ok(control.left >= 0 && control.right <= width + 0.5, `${control.name} inside the window: ${JSON.stringify(control)}`)
          assert.ok(control.clickable, `${control.name} can be clicked`)
        }
        for (let i = 0; i < controls.length; i++) {
          for (let j = i + 1; j < controls.length; j++) {
            assert.ok(!overlaps(controls[i], controls[j]), `${controls[i].name} overlaps ${controls[j].name}`)
          }
        }
        const below = await session.execute(() => {
          const toolbar = document.querySelector('.toolbar').getBoundingClientRect()
          return document.querySelector('.tab-bar').getBoundingClientRect().top >= toolbar.bottom - 0.5
        })
        assert.ok(below, 'the tab row starts below the toolbar')
        // A real click on the button that used to lie under another one.
        await session.click('.toolbar [data-menu="math"] > .btn')
        assert.equal(await session.execute(() => !!document.querySelector('[data-menu="math"] .dropdown')), true)
        await session.click('.toolbar [data-menu="math"] > .btn')
      })
    }

    test('at 800 px the status bar shows its right end whole, and the counts give way', async () => {
      await resize(session, 800)
      const fit = await session.execute(() => {
        const bar = document.querySelector('.status-bar').getBoundingClientRect()
        const end = document.querySelector('.status-search').getBoundingClientRect()
        const title = document.querySelector('.status-title').getBoundingClientRect()
        return { inside: end.right <= bar.right && end.left >= bar.left, titleShown: title.width > 20 }
      })
      assert.deepEqual(fit, { inside: true, titleShown: true })
    })

    test('the diagram menu keeps each section title on one line', async () => {
      await session.click('.toolbar [data-menu="mermaid"] > .btn')
      const heights = await session.execute(() =>
        [...document.querySelectorAll('[data-menu="mermaid"] .section-title')].map((title) => {
          const style = getComputedStyle(title)
          const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.5
          return title.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom) < lineHeight * 1.5
        }),
      )
      assert.deepEqual(heights, [true, true, true, true, true])
      await picture(session, `${locale}-diagram-menu`)
      await session.click('.toolbar [data-menu="mermaid"] > .btn')
    })

    async function useTheme(theme) {
      if ((await session.execute(() => document.documentElement.dataset.theme)) !== theme) {
        await session.click('[data-action="theme"]')
        await session.waitFor((t) => document.documentElement.dataset.theme === t, { args: [theme] })
      }
    }

    /** The contrast of a status-bar mark, measured on a screenshot of the real window. */
    async function markContrast(css, name) {
      await session.waitFor((c) => !!document.querySelector(c), { args: [css] })
      await sleep(400)
      const png = join(shots, `${name}.png`)
      await session.screenshot(png)
      return measuredContrast(png, await markRect(session, css))
    }

    for (const theme of ['light', 'dark']) {
      test(`in the ${theme} theme the saved mark reads at 4.5:1 or more and stays green`, async () => {
        await useTheme(theme)
        await resize(session, 960)
        await picture(session, `${locale}-${theme}-960`)
        await resize(session, 800)
        await picture(session, `${locale}-${theme}-800`)
        const saved = await markContrast('.status-saved .status-mark', `saved-${theme}`)
        assert.ok(saved.ratio >= 4.5, `saved mark ${JSON.stringify(saved)}`)
        assert.ok(saved.text[1] > saved.text[0] + 40, `saved text is green: ${saved.text}`)
      })
    }

    for (const theme of ['light', 'dark']) {
      test(`in the ${theme} theme the unsaved mark reads at 4.5:1 or more and stays red`, async () => {
        await useTheme(theme)
        await session.execute(() => document.querySelector('.cm-content').cmTile.root.view.dispatch({ changes: { from: 0, insert: 'x' } }))
        const unsaved = await markContrast('.status-unsaved .status-mark', `unsaved-${theme}`)
        assert.ok(unsaved.ratio >= 4.5, `unsaved mark ${JSON.stringify(unsaved)}`)
        assert.ok(unsaved.text[0] > unsaved.text[1] + 60, `unsaved text is red: ${unsaved.text}`)
        await picture(session, `${locale}-${theme}-unsaved`)
      })
    }
  })
}

describe('tabs keep their editor', () => {
  let profile
  let session
  let docs
  before(async () => {
    profile = makeProfile({ lang: 'zh_CN.UTF-8' })
    docs = join(profile.root, 'docs')
    execFileSync('mkdir', ['-p', docs])
    session = await Session.start(profile)
    await editorShown(session)
  })
  after(async () => {
    await session?.close()
    profile?.dispose()
  })

  const tabCell = (n) => `.tab-bar .tab:nth-child(${n})`
  /** The number of the line at the top of the editor's visible part. */
  const topLine = () =>
    session.execute(() => {
      const view = document.querySelector('.cm-content').cmTile.root.view
      const box = view.scrollDOM.getBoundingClientRect()
      const pos = view.posAtCoords({ x: box.left + box.width / 2, y: box.top + 20 }, false)
      return view.state.doc.lineAt(pos).number
    })

  test('a tab switch keeps caret, scroll and undo, and the next keystrokes reach the editor', async () => {
    const lines = Array.from({ length: 400 }, (_, i) => `line ${i + 1}`).join('\n')
    await setEditorText(session, lines)
    const caret = lines.indexOf('line 300') + 'line 300'.length
    await session.execute((at) => {
      const view = document.querySelector('.cm-content').cmTile.root.view
      view.dispatch({ selection: { anchor: at }, scrollIntoView: true })
    }, caret)
    await typeText(session, '!')
    await sleep(200)
    const before = await editorState(session)
    const scrolled = await topLine()
    assert.ok(scrolled > 100, `line ${scrolled} at the top`)

    await session.click('.file-buttons .btn:nth-child(1)')
    await session.waitFor(() => document.querySelectorAll('.tab').length === 2)
    await session.click(tabCell(1))
    await session.waitFor(() => document.querySelector('.tab.active') === document.querySelector('.tab'))
    let shown
    for (const end = Date.now() + 3000; Date.now() < end; await sleep(100)) {
      shown = await topLine()
      if (Math.abs(shown - scrolled) <= 1) break
    }
    assert.ok(Math.abs(shown - scrolled) <= 1, `scroll place kept: line ${shown} at the top, was ${scrolled}`)
    assert.deepEqual(await editorState(session), before, 'text, caret and focus kept')

    await session.click(tabCell(2))
    await session.waitFor(() => document.querySelector('.tab.active') !== document.querySelector('.tab'))
    await session.click(tabCell(1))
    await session.waitFor(() => document.querySelector('.tab.active') === document.querySelector('.tab'))
    // No click in the editor: the keystrokes go wherever the focus is. Typed after the editor's
    // grouping delay, the two edits are undone one at a time however fast the tabs switched.
    await sleep(600)
    await typeText(session, '?')
    const after = await editorState(session)
    assert.equal(after.text, before.text.slice(0, before.head) + '?' + before.text.slice(before.head), 'typed at the kept caret')

    await session.press(KEY.CTRL, 'z')
    await session.press(KEY.CTRL, 'z')
    assert.equal((await editorState(session)).text, lines, 'undo goes back through this tab’s own edits')
    await session.press(KEY.CTRL, 'z')
    await session.press(KEY.CTRL, 'z')
    const first = (await editorState(session)).text
    assert.match(first, /^# 欢迎使用 托尔万Scrivla\n/, 'down to the text the tab was opened with')
    assert.doesNotMatch(first, /新建文档/, 'and never into the other document')
  })

  test('only the active tab’s title has weight 500', async () => {
    const weights = await session.execute(() => [...document.querySelectorAll('.tab')].map((tab) => [tab.classList.contains('active'), getComputedStyle(tab.querySelector('.tab-title')).fontWeight]))
    assert.deepEqual(weights, [[true, '500'], [false, '400']])
  })

  test('closing an unsaved tab with its × asks first; no keeps it, yes closes it', async () => {
    await session.click(tabCell(2))
    await typeText(session, 'draft')
    await session.waitFor(() => !!document.querySelector('.tab.active .dirty-mark'))
    await session.automationLog()
    await session.answerDialogs([{ kind: 'confirm', value: false }])
    await session.click(`${tabCell(2)} .tab-close`)
    const asked = await session.waitFor(async () => {
      const log = await window.__TOLVANE_IPC__.invoke('plugin:automation|log')
      return log.dialogs.length > 0 && log
    })
    assert.deepEqual(asked.dialogs.map((d) => [d.kind, d.args.message]), [['confirm', '文件 "无标题.md" 未保存，确定要关闭吗？']])
    assert.equal(await session.execute(() => document.querySelectorAll('.tab').length), 2)

    await session.answerDialogs([{ kind: 'confirm', value: true }])
    await session.click(`${tabCell(2)} .tab-close`)
    await session.waitFor(() => document.querySelectorAll('.tab').length === 1)
    assert.match((await editorState(session)).text, /^# 欢迎使用 托尔万Scrivla\n/)
  })

  test('Save of a file that was not UTF-8 asks first and writes only on yes', async () => {
    const path = join(docs, 'gbk.txt')
    const gbk = Buffer.from([0xc4, 0xe3, 0xba, 0xc3, 0x0a]) // "你好" in GBK
    writeFileSync(path, gbk)
    await session.answerDialogs([{ kind: 'open', value: path }])
    await session.click('.file-buttons .btn:nth-child(2)')
    await session.waitFor(() => document.querySelector('.tab.active .tab-title')?.textContent === 'gbk.txt')
    await session.execute(() => document.querySelector('.cm-content').cmTile.root.view.focus())
    await typeText(session, 'x')
    await session.automationLog()

    await session.answerDialogs([{ kind: 'confirm', value: false }])
    await session.press(KEY.CTRL, 's')
    const asked = await session.waitFor(async () => {
      const log = await window.__TOLVANE_IPC__.invoke('plugin:automation|log')
      return log.dialogs.length > 0 && log
    })
    assert.deepEqual(asked.dialogs.map((d) => d.kind), ['confirm'])
    assert.match(asked.dialogs[0].args.message, /gbk\.txt.*UTF-8/)
    await sleep(300)
    assert.deepEqual(readFileSync(path), gbk, 'the bytes are untouched')

    await session.answerDialogs([{ kind: 'confirm', value: true }])
    await session.press(KEY.CTRL, 's')
    await session.waitFor(() => !document.querySelector('.tab.active .dirty-mark'))
    assert.equal(readFileSync(path, 'utf8'), (await editorState(session)).text)
  })
})
