import './pageEnvironment'
import { beforeEach, describe, expect, it } from 'vitest'
import { isKeptAttributeList } from '../../src/utils/preview/attributeGuard'
import { renderText } from './harness'

beforeEach(() => document.body.replaceChildren())

describe('braces after text', () => {
  it.each([
    ['a type after inline code', '* `options` {Object}', 'li', 'options {Object}'],
    ['a brace list in a package name', '@nodejs/platform-{aix,arm}', 'p', '@nodejs/platform-{aix,arm}'],
    ['alternatives in a CVE number', 'CVE-2013-{6639|6640}', 'p', 'CVE-2013-{6639|6640}'],
    ['template braces', 'x {{ mustache }}', 'p', 'x {{ mustache }}'],
    ['a key the preview drops', 'text {lang=de}', 'p', 'text {lang=de}'],
    ['empty braces', 'text {}', 'p', 'text {}'],
    ['a heading with a type', '## Buffer {Object}', 'h2', 'Buffer {Object}'],
    ['a table cell', '| a |\n|---|\n| `x` {Number} |', 'td', 'x {Number}'],
  ])('%s stay text', async (_name, text, selector, expected) => {
    const { root } = await renderText(text)
    expect(root.querySelector(selector)!.textContent).toBe(expected)
  })

  it.each([
    ['a class and an id on a paragraph', 'para {.big #x}', 'p', { class: 'big', id: 'x' }, 'para'],
    ['a class on emphasis', '*e*{.k} rest', 'em', { class: 'k' }, 'e'],
    ['a quoted title', 'word {title="a b"}', 'p', { title: 'a b' }, 'word'],
    ['a width on an image', '![pic](data:image/png;base64,AA==){width=50}', 'img', { width: '50' }, ''],
  ])('%s become attributes', async (_name, text, selector, attributes, shown) => {
    const { root } = await renderText(text)
    const element = root.querySelector(selector)!
    for (const [key, value] of Object.entries(attributes)) expect(element.getAttribute(key)).toBe(value)
    expect(element.textContent).toBe(shown)
  })

  it('keeps a fence word and its kept class, and the block of an unknown key', async () => {
    const { root } = await renderText('```js {.nums}\nx\n```\n\n```py {cmd=true}\ny\n```\n')
    expect([...root.querySelectorAll('code')].map((code) => code.className)).toEqual(['language-js', 'language-py'])
  })

  it.each([
    ['.a .b #c', true],
    ['title="x y" width=3 data-k=v', true],
    ['Object', false],
    ['aix,arm', false],
    ['.a onclick=x', false],
    ['href=x', false],
    ['', false],
  ])('reads %j as kept attributes: %s', (inner, kept) => {
    expect(isKeptAttributeList(inner)).toBe(kept)
  })
})
