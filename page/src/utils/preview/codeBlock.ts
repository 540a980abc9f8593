import hljs from 'highlight.js'
import type { MarkdownIt } from 'markdown-it'
import { escapeHtml } from './escapeHtml'

export const COPY_BUTTON_CLASS = 'code-copy-btn'
export const COPY_HANDLER = 'copyCode(this)'
export const COPY_LABEL = '📋 复制'

// Highlighting dominates a pass over code-heavy text; unchanged blocks are not highlighted again.
const CACHE_LIMIT = 2000
const highlighted = new Map<string, string>()

function highlight(code: string, word: string): string {
  if (!word || !hljs.getLanguage(word)) return escapeHtml(code)
  const key = `${word.toLowerCase()}\u0000${code}`
  const cached = highlighted.get(key)
  if (cached !== undefined) return cached
  let html: string
  try {
    html = hljs.highlight(code, { language: word, ignoreIllegals: true }).value
  } catch {
    html = escapeHtml(code)
  }
  if (highlighted.size >= CACHE_LIMIT) highlighted.delete(highlighted.keys().next().value as string)
  highlighted.set(key, html)
  return html
}

/** The fenced block as a wrapper with a header (language label and copy button) and the code. */
export function renderCodeBlock(content: string, info: string): string {
  const word = info.trim().split(/\s+/)[0] ?? ''
  const label = word ? `<span class="code-lang">${escapeHtml(word)}</span>` : ''
  const codeClass = word ? ` class="language-${escapeHtml(word)}"` : ''
  return (
    `<div class="code-block-wrapper"><div class="code-header">${label}` +
    `<button class="${COPY_BUTTON_CLASS}" onclick="${COPY_HANDLER}">${COPY_LABEL}</button></div>` +
    `<pre class="hljs"><code${codeClass}>${highlight(content, word)}</code></pre></div>\n`
  )
}

export function codeBlockRule(md: MarkdownIt): void {
  md.renderer.rules.fence = (tokens, idx) => renderCodeBlock(tokens[idx].content, tokens[idx].info)
}
