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

function onRelease(): void {
  drag.panel = null
  document.removeEventListener('mousemove', onMove)
  document.removeEventListener('mouseup', onRelease)
  document.body.style.cursor = ''
  document.body.style.userSelect = ''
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
  document.body.style.cursor = 'col-resize'
  document.body.style.userSelect = 'none'
  event.preventDefault()
}

export function usePanelLayout() {
  return { panels, togglePanel, startResize }
}
