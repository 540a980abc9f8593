import { anchorTarget, revealAndScroll } from './anchors'

const OPENED_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:'])
const XLINK = 'http://www.w3.org/1999/xlink'

/** Where a followed link may go: an address for the default handler, or nothing. */
export function externalAddress(href: string): string | null {
  try {
    const url = new URL(href)
    return OPENED_SCHEMES.has(url.protocol) ? url.href : null
  } catch {
    return null
  }
}

function linkOf(event: Event): Element | null {
  return event.target instanceof Element ? event.target.closest('a') : null
}

function scrollToAnchor(scope: ParentNode, fragment: string): void {
  const target = anchorTarget(scope, fragment)
  if (target) revealAndScroll(target)
}

/**
 * A click on a link of a shown document never replaces the page: "#…" scrolls within the
 * document, web, mail and phone addresses go to the default handler, anything else does nothing.
 */
export function followLink(event: MouseEvent, scope: ParentNode, openLink: (url: string) => void): void {
  const link = linkOf(event)
  if (!link) return
  event.preventDefault()
  if (event.type !== 'click' || event.button !== 0) return
  const href = (link.getAttribute('href') ?? link.getAttributeNS(XLINK, 'href') ?? '').trim()
  if (href.startsWith('#')) {
    scrollToAnchor(scope, href.slice(1))
    return
  }
  const address = externalAddress(href)
  if (address) openLink(address)
}
