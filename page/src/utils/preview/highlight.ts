import hljs from 'highlight.js'
import { within } from './drawnPool'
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

function highlightedCode(code: string, language: string, sanitize: Sanitizer): DocumentFragment | null {
  const key = `${language.toLowerCase()}\u0000${code}`
  let fragment = highlighted.get(key)
  if (!fragment) {
    try {
      fragment = document.importNode(sanitize(hljs.highlight(code, { language, ignoreIllegals: true }).value), true)
    } catch {
      return null
    }
    remember(key, fragment)
  }
  return fragment.cloneNode(true) as DocumentFragment
}

/** Colours every code block whose language highlight.js knows, by name or alias, in any case. */
export function highlightCodeBlocks(roots: Iterable<Node>, sanitize: Sanitizer): void {
  within(roots, 'pre.hljs > code[class^="language-"]').forEach((code) => {
    const language = code.className.slice('language-'.length)
    if (!hljs.getLanguage(language)) return
    const fragment = highlightedCode(code.textContent ?? '', language, sanitize)
    if (fragment) code.replaceChildren(fragment)
  })
}
