// Which pictures of the rendered element the preview shows. Exports carry only those: a picture
// hidden by a style, moved out of sight or never loaded is not written into a file.
import { DOCUMENT_SRC, LOCAL_IMAGE_ROUTE } from './localImages'

export type PictureState = 'shown' | 'hidden' | 'not-loaded'

function hiddenByStyle(image: Element, root: Element): boolean {
  const view = image.ownerDocument.defaultView
  if (!view) return true
  if (view.getComputedStyle(image).visibility !== 'visible') return true
  for (let node: Element | null = image; node && node !== root.parentElement; node = node.parentElement) {
    if (Number(view.getComputedStyle(node).opacity) === 0) return true
  }
  return false
}

/** Whether the box lies at least partly within the content's whole area, scrolled parts included. */
function withinContent(box: DOMRect, root: Element): boolean {
  const area = root.getBoundingClientRect()
  const left = area.left - root.scrollLeft
  const top = area.top - root.scrollTop
  const right = left + Math.max(root.scrollWidth, area.width)
  const bottom = top + Math.max(root.scrollHeight, area.height)
  return box.right > left && box.left < right && box.bottom > top && box.top < bottom
}

// The boxes of settled pictures (loaded, or failed and shown as such), noted while the preview lays out the box that holds them anyway:
// read later, while the page skips that box, one picture's box lays the whole box out again. Each is noted from the holding box's
// corner, so that a change elsewhere in the document, which moves the holding box, leaves the note true.
interface NotedBox {
  holder: Element
  src: string
  left: number
  top: number
  width: number
  height: number
}
let notedBoxes = new WeakMap<Element, NotedBox>()

/** Notes the box of each settled picture in `box`, a laid-out box of the rendered element, from the corner of `box`. */
export function notePictureBoxes(box: Element): void {
  let corner: DOMRect | undefined
  for (const image of box.querySelectorAll('img')) {
    // a picture still loading changes its size when it arrives
    if (!image.complete) continue
    corner ??= box.getBoundingClientRect()
    const { left, top, width, height } = image.getBoundingClientRect()
    notedBoxes.set(image, { holder: box, src: image.currentSrc, left: left - corner.left, top: top - corner.top, width, height })
  }
}

/** The notes are out of date: the rendered element's width changed. */
export function forgetPictureBoxes(): void {
  notedBoxes = new WeakMap()
}

/** The picture's box on the page: as noted while it was laid out and has been showing since, else read. */
function pictureBox(image: HTMLImageElement, root: Element): DOMRect {
  const noted = notedBoxes.get(image)
  const current = noted && root.contains(noted.holder) && noted.holder.contains(image) && noted.src === image.currentSrc && image.complete
  if (!current) return image.getBoundingClientRect()
  const corner = noted.holder.getBoundingClientRect()
  return new DOMRect(corner.left + noted.left, corner.top + noted.top, noted.width, noted.height)
}

function judge(image: HTMLImageElement, root: Element, box: DOMRect): PictureState {
  if (box.width < 1 || box.height < 1 || !withinContent(box, root) || hiddenByStyle(image, root)) return 'hidden'
  return image.complete && image.naturalWidth > 0 ? 'shown' : 'not-loaded'
}

/** Closed sections around the element, opened for a moment: a picture shows once its reader opens them. */
function unfold(image: Element): () => void {
  const folded: Element[] = []
  for (let details = image.closest('details'); details; details = details.parentElement?.closest('details') ?? null) {
    if (!details.hasAttribute('open')) folded.push(details)
  }
  folded.forEach((details) => details.setAttribute('open', ''))
  return () => folded.forEach((details) => details.removeAttribute('open'))
}

/** What the preview does with a picture of the rendered element `root`. */
export function pictureState(image: HTMLImageElement, root: Element): PictureState {
  // a note taken while a section around the picture was closed says nothing of it opened
  const folded = image.closest('details:not([open])') !== null
  const fold = unfold(image)
  try {
    return judge(image, root, folded ? image.getBoundingClientRect() : pictureBox(image, root))
  } finally {
    fold()
  }
}

/**
 * Whether the preview hides the picture, for a writer that meets pictures one by one: one it
 * could not load is still written, as a picture that cannot be had.
 */
export function isHiddenPicture(image: Element): boolean {
  const root = image.closest('.preview-container') ?? image.ownerDocument.body
  return pictureState(image as HTMLImageElement, root) === 'hidden'
}

/**
 * The address a picture had in the document, for a picture that is not written in: never the
 * program's own route to a file on disk. Null when the document gave none that can be kept.
 */
export function documentAddress(image: Element): string | null {
  const written = image.getAttribute(DOCUMENT_SRC)
  if (written !== null) return written
  const src = image.getAttribute('src')
  return src === null || src.includes(LOCAL_IMAGE_ROUTE) ? null : src
}
