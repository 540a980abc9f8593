// The on-screen sizes of the preview's drawings, noted while their box is laid out anyway: read
// later, while the page skips the box, one drawing's size lays the whole box out again (a tenth of
// a second on a long document).

export interface DrawingSize {
  width: number
  height: number
}

const DRAWINGS = 'div.mermaid > svg'
let sizes = new WeakMap<Element, DrawingSize>()

/** Notes the size of each drawing in the box; the box must be laid out. */
export function noteDrawingSizes(box: Element): void {
  for (const drawing of box.querySelectorAll(DRAWINGS)) {
    const { width, height } = drawing.getBoundingClientRect()
    sizes.set(drawing, { width, height })
  }
}

/** The notes are out of date: the preview's width changed. */
export function forgetDrawingSizes(): void {
  sizes = new WeakMap()
}

/** The drawing's on-screen size: as noted, else read from the page. */
export function drawingSize(drawing: Element): DrawingSize {
  const noted = sizes.get(drawing)
  if (noted) return noted
  const { width, height } = drawing.getBoundingClientRect()
  return { width, height }
}
