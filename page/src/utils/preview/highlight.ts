import hljs from 'highlight.js'
import { within } from './places'
import type { Sanitizer } from './sanitize'

// Highlighting and sanitising its markup dominate a pass over code-heavy text, so each block's
// result is kept and copied into later passes. The cache holds up to about 16 million characters
// of code, oldest out first.
const CACHE_BUDGET = 16_000_000
const highlighted = new Map<string, DocumentFragment>()
let cachedSize = 0

function remember(key: string, fragment: DocumentFragment): void {
  cachedSize += key.length
  highlighted.set(key, fragment)
  for (const oldKey of highlighted.keys()) {
    if (cachedSize <= CACHE_BUDGET) break
    highlighted.delete(oldKey)
    cachedSize -= oldKey.length
  }
}

/** The cache key of one block's code: its language, lower-cased, and its text. */
export function highlightKey(language: string, text: string): string {
  return `${language.toLowerCase()}\u0000${text}`
}

/** highlight.js's markup for code in a language it knows, or null (unknown language, or it threw). */
export function highlightedMarkup(language: string, text: string): string | null {
  if (!hljs.getLanguage(language)) return null
  try {
    return hljs.highlight(text, { language, ignoreIllegals: true }).value
  } catch {
    return null
  }
}

interface Miss {
  code: Element
  key: string
  html: string
}

/** Sanitises the markup of many blocks in one go; each in a wrapper that says where it ends. */
function sanitizeAll(misses: Miss[], sanitize: Sanitizer): DocumentFragment[] {
  const wrappers = [...document.importNode(sanitize(misses.map((miss) => `<code>${miss.html}</code>`).join('')), true).childNodes]
  if (wrappers.length === misses.length && wrappers.every((node) => node.nodeName === 'CODE')) {
    return wrappers.map((wrapper) => {
      const fragment = document.createDocumentFragment()
      fragment.append(...wrapper.childNodes)
      return fragment
    })
  }
  return misses.map((miss) => document.importNode(sanitize(miss.html), true))
}

/**
 * Colours every code block whose language highlight.js knows, by name or alias, in any case.
 * `given` holds markup already made elsewhere (the parsing worker), by `highlightKey`.
 */
export function highlightCodeBlocks(roots: Iterable<Node>, sanitize: Sanitizer, given?: ReadonlyMap<string, string>): void {
  const misses: Miss[] = []
  for (const code of within(roots, 'pre.hljs > code[class^="language-"]')) {
    const language = code.className.slice('language-'.length)
    const text = code.textContent ?? ''
    const key = highlightKey(language, text)
    const cached = highlighted.get(key)
    if (cached) {
      code.replaceChildren(cached.cloneNode(true))
      continue
    }
    const html = given ? given.get(key) : highlightedMarkup(language, text)
    if (html !== undefined && html !== null) misses.push({ code, key, html })
  }
  if (misses.length === 0) return
  sanitizeAll(misses, sanitize).forEach((fragment, i) => {
    remember(misses[i].key, fragment)
    misses[i].code.replaceChildren(fragment.cloneNode(true))
  })
}
