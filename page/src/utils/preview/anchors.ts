/** A heading's anchor name as the common hosting sites make it: lower case, punctuation dropped, blanks to "-". */
export function headingSlug(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{M}\p{N}\p{Pc}\s-]/gu, '')
    .replace(/\s/g, '-')
}

/** The headings of the scope by anchor name, in document order; a repeated name gets -1, -2, … */
export function headingsBySlug(scope: ParentNode): Map<string, Element> {
  const bySlug = new Map<string, Element>()
  const seen = new Map<string, number>()
  for (const heading of scope.querySelectorAll('h1, h2, h3, h4, h5, h6')) {
    const base = headingSlug(heading.textContent ?? '')
    let slug = base
    let count = seen.get(base) ?? 0
    while (bySlug.has(slug)) slug = `${base}-${++count}`
    seen.set(base, count)
    bySlug.set(slug, heading)
  }
  return bySlug
}

/** Opens every closed spoiler around the element, then scrolls it to the top of the view. */
export function revealAndScroll(element: Element): void {
  for (let details = element.parentElement?.closest('details'); details; details = details.parentElement?.closest('details')) {
    details.open = true
  }
  element.scrollIntoView({ behavior: 'smooth', block: 'start' })
}

/** The element a "#…" link goes to: the one with that id, else the first heading with that anchor name. */
export function anchorTarget(scope: ParentNode, fragment: string): Element | null {
  let name = fragment
  try {
    name = decodeURIComponent(fragment)
  } catch {
    // keep the fragment as written
  }
  const byId = [...scope.querySelectorAll('[id]')].find((element) => element.id === name)
  if (byId) return byId
  if (name === '') return null
  const slugs = headingsBySlug(scope)
  return slugs.get(name) ?? slugs.get(name.toLowerCase()) ?? null
}
