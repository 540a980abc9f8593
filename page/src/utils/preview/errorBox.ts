function styled<K extends keyof HTMLElementTagNameMap>(tag: K, css: string, text?: string): HTMLElementTagNameMap[K] {
  const element = document.createElement(tag)
  element.style.cssText = css
  if (text !== undefined) element.textContent = text
  return element
}

/** A red box with a bold title and a preformatted detail; every text is inserted as text. */
export function errorBox(title: string, detail: string): HTMLDivElement {
  const box = styled('div', 'color: #d32f2f; padding: 16px; border: 1px solid #ffcdd2; border-radius: 4px; background: #fff0f0;')
  box.append(
    styled('div', 'font-weight: bold; margin-bottom: 8px;', title),
    styled('pre', 'font-size: 12px; margin: 0; white-space: pre-wrap; word-break: break-all;', detail),
  )
  return box
}

/** The box that takes a chart's or formula's place when it cannot be drawn. */
export function plainErrorBox(text: string): HTMLDivElement {
  return styled('div', 'color: red; padding: 20px;', text)
}

export function sourceDetails(summary: string, source: string): HTMLDetailsElement {
  const details = styled('details', 'margin-top: 8px;')
  details.append(
    styled('summary', 'cursor: pointer; color: #666;', summary),
    styled('pre', 'font-size: 11px; background: #f5f5f5; padding: 8px; border-radius: 4px; overflow-x: auto;', source),
  )
  return details
}
