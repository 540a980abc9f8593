import type { MarkdownIt } from 'markdown-it'
import { escapeHtml } from './escapeHtml'

export const COPY_BUTTON_CLASS = 'code-copy-btn'
export const COPY_HANDLER = 'copyCode(this)'
export const COPY_LABEL = '📋 复制'

/**
 * The fenced block as a wrapper with a header (language label and copy button) and the code as
 * text; the highlighting step colours it once the page holds it.
 */
export function renderCodeBlock(content: string, info: string): string {
  const word = info.trim().split(/\s+/)[0] ?? ''
  const label = word ? `<span class="code-lang">${escapeHtml(word)}</span>` : ''
  const codeClass = word ? ` class="language-${escapeHtml(word)}"` : ''
  return (
    `<div class="code-block-wrapper"><div class="code-header">${label}` +
    `<button class="${COPY_BUTTON_CLASS}" onclick="${COPY_HANDLER}">${COPY_LABEL}</button></div>` +
    `<pre class="hljs"><code${codeClass}>${escapeHtml(content)}</code></pre></div>\n`
  )
}

export function codeBlockRule(md: MarkdownIt): void {
  md.renderer.rules.fence = (tokens, idx) => renderCodeBlock(tokens[idx].content, tokens[idx].info)
}
