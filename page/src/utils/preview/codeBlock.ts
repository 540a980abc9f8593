import type { MarkdownIt } from 'markdown-it'
import { escapeHtml } from './escapeHtml'

export const COPY_BUTTON_CLASS = 'code-copy-btn'
export const COPY_HANDLER = 'copyCode(this)'
export const COPY_LABEL = '📋 复制'

/** What the parse found for a fenced block: highlight.js's markup for its code, when any. */
export interface FenceMeta {
  highlighted?: string | null
}

/**
 * The fenced block as a wrapper with a header (language label and copy button) and the code:
 * highlighted when the parse coloured it, else as text.
 */
export function renderCodeBlock(content: string, info: string, highlighted?: string | null): string {
  const word = info.trim().split(/\s+/)[0] ?? ''
  const label = word ? `<span class="code-lang">${escapeHtml(word)}</span>` : ''
  const codeClass = word ? ` class="language-${escapeHtml(word)}"` : ''
  return (
    `<div class="code-block-wrapper"><div class="code-header">${label}` +
    `<button class="${COPY_BUTTON_CLASS}" onclick="${COPY_HANDLER}">${COPY_LABEL}</button></div>` +
    `<pre class="hljs"><code${codeClass}>${highlighted ?? escapeHtml(content)}</code></pre></div>\n`
  )
}

export function codeBlockRule(md: MarkdownIt): void {
  md.renderer.rules.fence = (tokens, idx) => {
    const token = tokens[idx]
    return renderCodeBlock(token.content, token.info, (token.meta as FenceMeta | null)?.highlighted)
  }
}
