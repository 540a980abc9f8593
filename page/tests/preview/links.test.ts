import './pageEnvironment'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { copyCode, registerCopyCode } from '../../src/utils/preview/copyCode'
import { externalAddress, followLink } from '../../src/utils/preview/links'
import { renderText } from './harness'

afterEach(() => {
  document.body.replaceChildren()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('links in a shown document', () => {
  it.each([
    ['https://example.com/a?b#c', 'https://example.com/a?b#c'],
    ['http://example.com', 'http://example.com/'],
    ['mailto:someone@example.com', 'mailto:someone@example.com'],
    ['tel:+4912345', 'tel:+4912345'],
    ['javascript:alert(1)', null],
    ['JaVaScRiPt:alert(1)', null],
    ['data:text/html,<script>x</script>', null],
    ['file:///etc/passwd', null],
    ['notes/other.md', null],
    ['/absolute/path', null],
    ['', null],
  ])('%j opens %j', (href, expected) => {
    expect(externalAddress(href)).toBe(expected)
  })

  function clickOn(html: string, selector: string, init: MouseEventInit = {}, type = 'click') {
    const scope = document.body.appendChild(document.createElement('div'))
    scope.innerHTML = html
    const opened: string[] = []
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init })
    scope.addEventListener(type, (e) => followLink(e as MouseEvent, scope, (url) => opened.push(url)))
    scope.querySelector(selector)!.dispatchEvent(event)
    return { opened, prevented: event.defaultPrevented, scope }
  }

  it.each([
    ['a web link', '<a href="https://example.com">x</a>', ['https://example.com/']],
    ['a link meant for a new window', '<a href="https://example.com" target="_blank">x</a>', ['https://example.com/']],
    ['a script address', '<a href="javascript:alert(1)">x</a>', []],
    ['a relative path', '<a href="other.md">x</a>', []],
    ['a file address', '<a href="file:///etc/passwd">x</a>', []],
  ])('follows %s only through the link opener, never in the page', (_name, html, opened) => {
    const result = clickOn(html, 'a')
    expect(result).toMatchObject({ opened, prevented: true })
  })

  it('scrolls to a "#" target inside the document', () => {
    const scrolled = vi.fn()
    const { scope, opened } = clickOn('<a href="#fn1">1</a><p>text</p>', 'a')
    expect(opened).toEqual([])
    const target = scope.appendChild(document.createElement('li'))
    target.id = 'fn1'
    target.scrollIntoView = scrolled
    scope.querySelector('a')!.click()
    expect(scrolled).toHaveBeenCalledWith({ behavior: 'smooth', block: 'start' })
  })

  it('keeps a middle click from opening anything', () => {
    const result = clickOn('<a href="https://example.com">x</a>', 'a', { button: 1 }, 'auxclick')
    expect(result).toMatchObject({ opened: [], prevented: true })
  })

  it('leaves clicks outside links alone', () => {
    expect(clickOn('<p>text</p>', 'p').prevented).toBe(false)
  })
})

describe('copyCode', () => {
  function codeBlock(code: string | null) {
    const wrapper = document.body.appendChild(document.createElement('div'))
    wrapper.className = 'code-block-wrapper'
    wrapper.innerHTML = `<div class="code-header"><button class="code-copy-btn">📋 复制</button></div>${code === null ? '<div></div>' : `<pre><code>${code}</code></pre>`}`
    return wrapper.querySelector('button')!
  }

  it('copies the block\'s code and confirms for two seconds', async () => {
    vi.useFakeTimers()
    const writeText = vi.fn(async () => {})
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ writeText } as unknown as Clipboard)
    const button = codeBlock('let a = 1 &lt; 2\n')
    await copyCode(button)
    expect(writeText).toHaveBeenCalledWith('let a = 1 < 2\n')
    expect(button.textContent).toBe('✅ 已复制')
    vi.advanceTimersByTime(2000)
    expect(button.textContent).toBe('📋 复制')
  })

  it('falls back to the copy command when the clipboard refuses', async () => {
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ writeText: () => Promise.reject(new Error('denied')) } as unknown as Clipboard)
    const execCommand = vi.fn(() => true)
    document.execCommand = execCommand
    const button = codeBlock('x')
    await copyCode(button)
    expect(execCommand).toHaveBeenCalledWith('copy')
    expect(document.querySelector('textarea')).toBeNull()
    expect(button.textContent).toBe('✅ 已复制')
  })

  it('does nothing for a formula block, which has no code element', async () => {
    const button = codeBlock(null)
    await copyCode(button)
    expect(button.textContent).toBe('📋 复制')
  })

  it('is a page function only while registered', () => {
    const unregister = registerCopyCode()
    expect(typeof window.copyCode).toBe('function')
    unregister()
    expect(window.copyCode).toBeUndefined()
  })
})

describe('links to headings', () => {
  async function clickLink(markdown: string, linkText: string) {
    const { root } = await renderText(markdown)
    const scrolled: string[] = []
    root.querySelectorAll('h1, h2, h3, h4, h5, h6').forEach((heading) => {
      ;(heading as HTMLElement).scrollIntoView = () => scrolled.push(`${heading.id} ${heading.textContent}`)
    })
    root.addEventListener('click', (event) => followLink(event, root, () => {}))
    ;[...root.querySelectorAll('a')].find((a) => a.textContent === linkText)!.click()
    return scrolled
  }

  it.each([
    ['an English heading', '[Usage](#usage)\n\n# Intro\n\n## Usage\n', 'Usage', ['heading-1 Usage']],
    ['a Chinese heading', '[用法](#用法)\n\n## 用法\n', '用法', ['heading-0 用法']],
    ['punctuation dropped', '[x](#whats-new-in-v20)\n\n## What\'s new in v2.0?\n', 'x', ['heading-0 What’s new in v2.0?']],
    ['a repeated heading', '[second](#api-1)\n\n## API\n\n## API\n', 'second', ['heading-1 API']],
    ['a heading id as it is', '[n](#heading-1)\n\n# A\n\n# B\n', 'n', ['heading-1 B']],
    ['inline code and capitals', '[c](#the-configjs-file)\n\n### The `config.js` File\n', 'c', ['heading-0 The config.js File']],
    ['no such heading', '[none](#nowhere)\n\n# A\n', 'none', []],
  ])('reaches %s', async (_name, markdown, linkText, expected) => {
    expect(await clickLink(markdown, linkText)).toEqual(expected)
  })

  it('opens the spoiler around the heading it reaches', async () => {
    const { root } = await renderText('[go](#inside)\n\n::: spoiler\n## Inside\n:::\n')
    const heading = root.querySelector('h2') as HTMLElement
    heading.scrollIntoView = () => {}
    root.addEventListener('click', (event) => followLink(event, root, () => {}))
    root.querySelector('a')!.click()
    expect(root.querySelector('details')!.open).toBe(true)
  })
})
