import { beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'

const shell = vi.hoisted(() => ({ setFullscreen: vi.fn() }))
vi.mock('../../src/shell', () => shell)

import { usePanelLayout } from '../../src/composables/usePanelLayout'
import { matchesShortcut, useKeyboardShortcuts } from '../../src/composables/useKeyboardShortcuts'
import { useFullscreen } from '../../src/composables/useFullscreen'

const { panels, togglePanel, startResize } = usePanelLayout()

function resetPanels() {
  Object.assign(panels.toc, { visible: true, width: 250 })
  Object.assign(panels.editor, { visible: true, flex: 1 })
  Object.assign(panels.preview, { visible: true, flex: 2 })
}

function dragBy(panel: 'toc' | 'editor', dx: number) {
  startResize(new MouseEvent('mousedown', { clientX: 600 }), panel)
  document.dispatchEvent(new MouseEvent('mousemove', { clientX: 600 + dx }))
  document.dispatchEvent(new MouseEvent('mouseup'))
}

describe('panel layout', () => {
  beforeEach(resetPanels)

  it.each([
    [500, 400],
    [-500, 180],
    [37, 287],
  ])('dragging the sidebar handle by %i px gives %i px', (dx, width) => {
    dragBy('toc', dx)
    expect(panels.toc.width).toBe(width)
  })

  it.each([
    [100, 2, 1],
    [-300, 0.3, 5],
    [200, 3, 0.3],
  ])('dragging the editor handle by %i px gives %s : %s', (dx, editor, preview) => {
    dragBy('editor', dx)
    expect(panels.editor.flex).toBeCloseTo(editor)
    expect(panels.preview.flex).toBeCloseTo(preview)
  })

  it('follows the pointer only between press and release, and restores the cursor', () => {
    dragBy('toc', 20)
    document.dispatchEvent(new MouseEvent('mousemove', { clientX: 0 }))
    expect(panels.toc.width).toBe(270)
    expect(document.body.style.cursor).toBe('')
    expect(document.body.style.userSelect).toBe('')
  })

  it('covers the window with a resize sheet while dragging and leaves <body>\'s style alone', () => {
    document.body.removeAttribute('style')
    startResize(new MouseEvent('mousedown', { clientX: 600 }), 'editor')
    const sheets = document.querySelectorAll<HTMLElement>('.resize-shield')
    expect(sheets).toHaveLength(1)
    expect([sheets[0].style.position, sheets[0].style.cursor]).toEqual(['fixed', 'col-resize'])
    document.dispatchEvent(new MouseEvent('mousemove', { clientX: 650 }))
    expect(document.body.hasAttribute('style')).toBe(false)
    // a second press without a release (the release fell outside the window) leaves one sheet
    startResize(new MouseEvent('mousedown', { clientX: 600 }), 'toc')
    expect(document.querySelectorAll('.resize-shield')).toHaveLength(1)
    document.dispatchEvent(new MouseEvent('mouseup'))
    expect(document.querySelector('.resize-shield')).toBeNull()
    expect(document.body.hasAttribute('style')).toBe(false)
  })

  it('always keeps the editor or the preview shown', () => {
    togglePanel('preview')
    expect([panels.editor.visible, panels.preview.visible]).toEqual([true, false])
    togglePanel('editor')
    expect([panels.editor.visible, panels.preview.visible]).toEqual([false, true])
    togglePanel('preview')
    expect([panels.editor.visible, panels.preview.visible]).toEqual([true, false])
    togglePanel('toc')
    togglePanel('toc')
    expect(panels.toc.visible).toBe(true)
  })
})

const press = (key: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey', boolean>> = {}) => ({
  key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
})

describe('shortcut matching', () => {
  it.each([
    ['Ctrl+S', press('s', { ctrlKey: true }), true],
    ['Ctrl+S', press('s', { metaKey: true }), true],
    ['Ctrl+S', press('S', { ctrlKey: true, shiftKey: true }), false],
    ['Ctrl+Shift+S', press('S', { ctrlKey: true, shiftKey: true }), true],
    ['Ctrl+Shift+S', press('S', { metaKey: true, shiftKey: true }), true],
    ['Ctrl+S', press('s', { ctrlKey: true, altKey: true }), false],
    ['Ctrl+Shift+S', press('s', { ctrlKey: true, altKey: true }), false],
    ['F11', press('F11'), true],
    ['F11', press('F11', { shiftKey: true }), false],
    ['F11', press('F11', { metaKey: true }), false],
    ['Ctrl+N', press('n'), false],
    ['Ctrl+O', press('p', { ctrlKey: true }), false],
  ])('%s against %o: %s', (shortcut, event, expected) => {
    expect(matchesShortcut(shortcut, event)).toBe(expected)
  })

  it('runs the first matching entry only, cancels the default unless told not to, and stops on unmount', () => {
    const ran: string[] = []
    const shortcuts = [
      { key: 'Ctrl+S', description: '', action: () => ran.push('save') },
      { key: 'Ctrl+Shift+S', description: '', action: () => ran.push('save as') },
      { key: 'Ctrl+S', description: '', action: () => ran.push('second') },
      { key: 'F11', description: '', action: () => ran.push('full'), preventDefault: false },
    ]
    const wrapper = mount(defineComponent({ setup: () => (useKeyboardShortcuts(shortcuts), () => h('div')) }))
    const fire = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent('keydown', { ...init, cancelable: true })
      document.dispatchEvent(event)
      return event.defaultPrevented
    }
    expect(fire({ key: 's', ctrlKey: true })).toBe(true)
    expect(fire({ key: 'S', ctrlKey: true, shiftKey: true })).toBe(true)
    expect(fire({ key: 's', ctrlKey: true, altKey: true })).toBe(false)
    expect(fire({ key: 'F11' })).toBe(false)
    expect(ran).toEqual(['save', 'save as', 'full'])
    wrapper.unmount()
    fire({ key: 's', ctrlKey: true })
    expect(ran).toHaveLength(3)
  })
})

describe('full screen', () => {
  beforeEach(() => {
    shell.setFullscreen.mockReset()
  })

  it('uses the window when the host allows it', async () => {
    shell.setFullscreen.mockResolvedValue(undefined)
    const { isFullscreen, toggleFullscreen } = useFullscreen()
    await toggleFullscreen()
    expect(shell.setFullscreen).toHaveBeenCalledWith(true)
    expect(isFullscreen.value).toBe(true)
  })

  it('falls back to the page when the host refuses, and leaves on the next toggle', async () => {
    shell.setFullscreen.mockRejectedValue(new Error('not allowed'))
    let element: Element | null = null
    Object.defineProperty(document, 'fullscreenElement', { configurable: true, get: () => element })
    const request = vi.fn(async () => {
      element = document.documentElement
    })
    const exit = vi.fn(async () => {
      element = null
    })
    document.documentElement.requestFullscreen = request
    document.exitFullscreen = exit
    const { isFullscreen, toggleFullscreen } = useFullscreen()
    await toggleFullscreen()
    expect(request).toHaveBeenCalledTimes(1)
    expect(isFullscreen.value).toBe(true)
    await toggleFullscreen()
    expect(exit).toHaveBeenCalledTimes(1)
    expect(isFullscreen.value).toBe(false)

    request.mockRejectedValueOnce(new Error('denied'))
    await expect(toggleFullscreen()).resolves.toBeUndefined()
    expect(isFullscreen.value).toBe(false)
  })
})
