import { reactive } from 'vue'

export type PanelName = 'toc' | 'editor' | 'preview'
export type ResizablePanel = 'toc' | 'editor'

const FLEX_SCALE = 0.01

// One layout for the page; every start begins from these values.
const panels = reactive({
  toc: { visible: true, width: 250, min: 180, max: 400 },
  editor: { visible: true, flex: 1, minFlex: 0.3 },
  preview: { visible: true, flex: 2, minFlex: 0.3 },
})

const drag = {
  panel: null as ResizablePanel | null,
  startX: 0,
  startWidth: 0,
  startEditorFlex: 0,
  startPreviewFlex: 0,
}

function togglePanel(name: PanelName): void {
  panels[name].visible = !panels[name].visible
  if (name === 'toc') return
  const other = name === 'editor' ? 'preview' : 'editor'
  if (!panels[name].visible && !panels[other].visible) panels[other].visible = true
}

function onMove(event: MouseEvent): void {
  const d = event.clientX - drag.startX
  if (drag.panel === 'toc') {
    panels.toc.width = Math.min(panels.toc.max, Math.max(panels.toc.min, drag.startWidth + d))
  } else if (drag.panel === 'editor') {
    panels.editor.flex = Math.max(panels.editor.minFlex, drag.startEditorFlex + d * FLEX_SCALE)
    panels.preview.flex = Math.max(panels.preview.minFlex, drag.startPreviewFlex - d * FLEX_SCALE)
  }
}

// While a handle is dragged, a clear sheet over the window shows the resize cursor and takes the
// pointer, so nothing is selected and no frame swallows the moves. Styling <body> instead restyled
// the whole page on press and on release: seconds beside a long preview.
let shield: HTMLElement | null = null

function raiseShield(): void {
  shield = document.createElement('div')
  shield.className = 'resize-shield'
  shield.setAttribute('aria-hidden', 'true')
  shield.style.cssText = 'position: fixed; inset: 0; z-index: 10000; cursor: col-resize;'
  document.body.append(shield)
}

function onRelease(): void {
  drag.panel = null
  document.removeEventListener('mousemove', onMove)
  document.removeEventListener('mouseup', onRelease)
  shield?.remove()
  shield = null
}

function startResize(event: MouseEvent, panel: ResizablePanel): void {
  if (drag.panel) onRelease()
  drag.panel = panel
  drag.startX = event.clientX
  drag.startWidth = panels.toc.width
  drag.startEditorFlex = panels.editor.flex
  drag.startPreviewFlex = panels.preview.flex
  document.addEventListener('mousemove', onMove)
  document.addEventListener('mouseup', onRelease)
  raiseShield()
  event.preventDefault()
}

export function usePanelLayout() {
  return { panels, togglePanel, startResize }
}
