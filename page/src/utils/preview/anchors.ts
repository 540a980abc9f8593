import { nextFrame } from './slices'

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

// The blocks between the view and a far element may be laid out only as the view passes them,
// which moves the element on while the view travels: once the view is still, it goes again to
// where the element has got to, for some seconds at most (the view passes long stretches slowly
// while it lays them out), unless the reader has taken over.
const FOLLOW_MS = 15_000
const STILL_FRAMES = 3
const READER_MOVES = ['wheel', 'pointerdown', 'touchstart']
let following = 0

function scrollerOf(element: Element): Element | null {
  const view = element.ownerDocument.defaultView
  for (let node = element.parentElement; node && view; node = node.parentElement) {
    const { overflowY } = view.getComputedStyle(node)
    if ((overflowY === 'auto' || overflowY === 'scroll') && node.scrollHeight > node.clientHeight) return node
  }
  return null
}

/** Whether the view could still bring the element's top closer to its own top. */
function offTarget(element: Element, scroller: Element): boolean {
  const off = element.getBoundingClientRect().top - scroller.getBoundingClientRect().top - scroller.clientTop
  if (off > 1) return scroller.scrollTop < scroller.scrollHeight - scroller.clientHeight - 1
  return off < -1 && scroller.scrollTop > 0
}

async function follow(element: Element, scroller: Element, turn: number): Promise<void> {
  let taken = false
  const takeOver = () => (taken = true)
  READER_MOVES.forEach((type) => scroller.addEventListener(type, takeOver, { passive: true }))
  scroller.ownerDocument.addEventListener('keydown', takeOver, { capture: true })
  try {
    const until = performance.now() + FOLLOW_MS
    while (performance.now() < until) {
      let still = 0
      for (let last = NaN; still < STILL_FRAMES && performance.now() < until; ) {
        await nextFrame()
        if (scroller.scrollTop === last) still++
        else [still, last] = [0, scroller.scrollTop]
      }
      if (taken || turn !== following || !element.isConnected || performance.now() >= until || !offTarget(element, scroller)) return
      element.scrollIntoView({ behavior: 'smooth', block: 'start' })
    }
  } finally {
    READER_MOVES.forEach((type) => scroller.removeEventListener(type, takeOver))
    scroller.ownerDocument.removeEventListener('keydown', takeOver, { capture: true })
  }
}

/** Opens every closed spoiler around the element, then scrolls it to the top of the view. */
export function revealAndScroll(element: Element): void {
  for (let details = element.parentElement?.closest('details'); details; details = details.parentElement?.closest('details')) {
    details.open = true
  }
  element.scrollIntoView({ behavior: 'smooth', block: 'start' })
  const scroller = scrollerOf(element)
  if (scroller) void follow(element, scroller, ++following)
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
