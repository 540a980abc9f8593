import type { HeadingItem } from '../../types'
import { shownText } from './shownText'

/** A rendered heading with the line of the document it was written on, when known. */
export interface SourceHeading extends HeadingItem {
  line?: number
}

const HEADING_ID = /^heading-(\d+)$/

/**
 * The headings of the rendered content in document order; a heading without an id gets
 * "heading-" and its position, and one without text is left out (its number still counts).
 */
export function extractHeadings(root: ParentNode, lineOf: (headingNumber: number) => number | undefined = () => undefined): SourceHeading[] {
  const headings: SourceHeading[] = []
  root.querySelectorAll('h1, h2, h3, h4, h5, h6').forEach((element, position) => {
    if (!element.id) element.id = `heading-${position}`
    // A formula in a heading is listed as its TeX source, not as the drawn formula's letters.
    const title = shownText(element)
    if (!title) return
    const numbered = HEADING_ID.exec(element.id)
    const line = numbered ? lineOf(Number(numbered[1])) : undefined
    const heading: SourceHeading = { id: element.id, level: Number(element.tagName[1]), title }
    if (line !== undefined) heading.line = line
    headings.push(heading)
  })
  return headings
}
