import hljs from 'highlight.js'

/** The cache key of one block's code: its language, lower-cased, and its text. */
export function highlightKey(language: string, text: string): string {
  return `${language.toLowerCase()}\u0000${text}`
}

/**
 * highlight.js's markup for code in a language it knows by name or alias, in any case; null for
 * an unknown language or when highlighting throws.
 */
export function highlightedMarkup(language: string, text: string): string | null {
  if (!hljs.getLanguage(language)) return null
  try {
    return hljs.highlight(text, { language, ignoreIllegals: true }).value
  } catch {
    return null
  }
}
