// The script of the hidden drawing frame: its own copy of the diagram library, whose measuring of
// text touches only this small document, never the preview's.
import '../../styles/global.css'
import mermaid from 'mermaid'
import { FRAME_LIBRARY, type DrawingLibrary } from './drawingLibrary'
import { inlineDrawingStyle } from './drawingStyle'
import { nextTask } from './slices'
import { createDrawingSanitizer } from './sanitize'

const sanitizeDrawing = createDrawingSanitizer()

/** The drawing with its style rules written inline, laid out here as wide as it was drawn. */
function withInlineStyle(svg: string): string {
  const holder = document.createElement('div')
  // This document is the page's own origin too: what goes in has passed the sanitiser.
  holder.append(sanitizeDrawing(svg))
  document.body.append(holder)
  try {
    holder.querySelectorAll<SVGSVGElement>(':scope > svg').forEach(inlineDrawingStyle)
    return holder.innerHTML
  } finally {
    holder.remove()
  }
}

const library: DrawingLibrary = {
  // Settings are copied into this window, whose library tests objects by this window's kinds.
  initialize: (config) => mermaid.initialize(JSON.parse(JSON.stringify(config))),
  parse: (source) => mermaid.parse(source),
  render: async (id, source) => {
    const { svg } = await mermaid.render(id, source)
    // Writing the look inline reads every element's style: a task of its own, after the drawing's.
    await nextTask()
    return { svg: withInlineStyle(svg) }
  },
}
Object.assign(window, { [FRAME_LIBRARY]: library })
