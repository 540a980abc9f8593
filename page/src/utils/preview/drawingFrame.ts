import { FRAME_LIBRARY, type DrawingLibrary } from './drawingLibrary'

// Laid out (text must measure) but off the screen and out of reach of the pointer and keyboard.
const FRAME_STYLE = 'position: fixed; left: -100000px; top: 0; height: 600px; border: 0; visibility: hidden; pointer-events: none;'
const FRAME_PAGE = `${import.meta.env.BASE_URL}diagram-frame.html`

let frame: HTMLIFrameElement | null = null
let library: Promise<DrawingLibrary> | null = null

function frameLibrary(element: HTMLIFrameElement): DrawingLibrary | undefined {
  return (element.contentWindow as (Window & { [FRAME_LIBRARY]?: DrawingLibrary }) | null)?.[FRAME_LIBRARY]
}

function openFrame(): Promise<DrawingLibrary> {
  const element = document.createElement('iframe')
  element.setAttribute('aria-hidden', 'true')
  element.tabIndex = -1
  element.style.cssText = FRAME_STYLE
  frame = element
  const loaded = new Promise<DrawingLibrary>((resolve, reject) => {
    // The frame's load waits for its module script, which offers the library.
    element.addEventListener('load', () => {
      const found = frameLibrary(element)
      if (found) resolve(found)
      else reject(new Error('the diagram library did not load'))
    }, { once: true })
    element.addEventListener('error', () => reject(new Error('the diagram library did not load')), { once: true })
  })
  element.src = FRAME_PAGE
  document.body.append(element)
  return loaded
}

/**
 * The diagram library of a hidden frame of the page's own, whose document holds only the drawing
 * being made: measuring text there costs the same beside a long preview as beside an empty one.
 * Drawings are as wide as the window, as they were when drawn in the page itself.
 */
export function loadDrawingLibrary(): Promise<DrawingLibrary> {
  library ??= openFrame().catch((error) => {
    frame?.remove()
    frame = null
    library = null
    throw error
  })
  const width = `${document.documentElement.clientWidth}px`
  if (frame && frame.style.width !== width) frame.style.width = width
  return library
}
