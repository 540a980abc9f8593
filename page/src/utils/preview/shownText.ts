/** An element's text as the preview shows it, trimmed; a rendered formula counts as its TeX source. */
export function shownText(element: Element): string {
  if (!element.querySelector('.katex')) return (element.textContent ?? '').trim()
  const copy = element.cloneNode(true) as Element
  copy.querySelectorAll('.katex').forEach((formula) => {
    formula.replaceWith(formula.querySelector('annotation')?.textContent ?? '')
  })
  return (copy.textContent ?? '').trim()
}
