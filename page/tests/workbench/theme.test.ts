import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { mount } from '@vue/test-utils'

const shell = vi.hoisted(() => ({
  invoke: vi.fn(),
  hostHandlers: new Map<string, (payload: unknown) => void>(),
}))

vi.mock('../../src/shell', () => ({
  invoke: shell.invoke,
  listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
    shell.hostHandlers.set(event, handler)
    return () => shell.hostHandlers.delete(event)
  }),
}))

let schemeListeners: Array<(event: { matches: boolean }) => void> = []
let systemDark = false

function setSystemDark(dark: boolean) {
  systemDark = dark
  for (const listener of schemeListeners) listener({ matches: dark })
}

async function freshTheme() {
  vi.resetModules()
  const module = await import('../../src/composables/useTheme')
  return { ...module, theme: module.useTheme() }
}

const bodyVar = (name: string) => document.body.style.getPropertyValue(name)
const savedThemes = () => shell.invoke.mock.calls.filter(([cmd]) => cmd === 'save_theme').map(([, args]) => args.theme)

beforeEach(() => {
  schemeListeners = []
  systemDark = false
  shell.invoke.mockReset().mockResolvedValue(null)
  shell.hostHandlers.clear()
  localStorage.clear()
  document.body.removeAttribute('style')
  document.documentElement.removeAttribute('data-theme')
  vi.stubGlobal('matchMedia', (query: string) => ({
    get matches() {
      return query.includes('dark') && systemDark
    },
    addEventListener: (_type: string, listener: (event: { matches: boolean }) => void) => schemeListeners.push(listener),
  }))
})

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('theme', () => {
  it('applies the 33 variables in the workbench order', async () => {
    const { THEME_VARIABLES } = await freshTheme()
    const order = [
      '--bg-color', '--text-color', '--border-color', '--hover-color', '--active-color', '--toolbar-bg', '--tab-bg',
      '--tab-active-bg', '--statusbar-bg', '--gutter-bg', '--gutter-color', '--selection-bg', '--cursor-color',
      '--accent-color', '--accent-hover', '--preview-bg', '--preview-text', '--preview-heading', '--preview-code-bg',
      '--preview-border', '--preview-link', '--btn-bg', '--btn-hover', '--btn-text', '--group-bg', '--group-hover-bg',
      '--dropdown-bg', '--dropdown-hover', '--scrollbar-track', '--scrollbar-thumb', '--scrollbar-hover',
      '--dirty-color', '--saved-color',
    ]
    expect(THEME_VARIABLES.dark.map(([name]) => name)).toEqual(order)
    expect(THEME_VARIABLES.light.map(([name]) => name)).toEqual(order)
  })

  // The colours users see most, as each set must hold them.
  it.each([
    ['--bg-color', '#1e1e1e', '#f5f5f5'],
    ['--text-color', '#d4d4d4', '#333333'],
    ['--toolbar-bg', '#2d2d2d', '#f0f0f0'],
    ['--tab-bg', '#252526', '#e8e8e8'],
    ['--statusbar-bg', '#007acc', '#007acc'],
    ['--accent-color', '#569cd6', '#0078d4'],
    ['--preview-bg', '#ffffff', '#ffffff'],
    ['--preview-text', '#333333', '#2c3e50'],
    ['--btn-text', '#d4d4d4', '#333333'],
    ['--group-bg', 'rgba(64, 64, 64, 0.5)', 'rgba(0, 0, 0, 0.05)'],
    ['--dropdown-bg', '#2d2d2d', '#ffffff'],
    ['--dirty-color', '#ff6b6b', '#e53e3e'],
    ['--saved-color', '#4ec9b0', '#38a169'],
  ])('%s is %s dark and %s light', async (name, dark, light) => {
    const { theme } = await freshTheme()
    theme.setTheme('dark')
    expect(bodyVar(name)).toBe(dark)
    theme.setTheme('light')
    expect(bodyVar(name)).toBe(light)
  })

  it('first start with a dark system: dark set, "system" stored, dark mirrored', async () => {
    systemDark = true
    const { theme } = await freshTheme()
    theme.loadTheme()
    await Promise.resolve()
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark')
    expect(bodyVar('--bg-color')).toBe('#1e1e1e')
    expect(bodyVar('--saved-color')).toBe('#4ec9b0')
    expect(localStorage.getItem('scrivla-theme')).toBe('system')
    await vi.waitFor(() => expect(savedThemes()).toEqual(['dark']))
  })

  it.each([
    ['light', 'light', '#f5f5f5', 'light'],
    ['dark', 'dark', '#1e1e1e', 'dark'],
    ['crimson', 'light', '#f5f5f5', 'system'],
    [null, 'light', '#f5f5f5', 'system'],
  ])('stored %j shows %s and leaves %j stored', async (stored, shown, background, kept) => {
    if (stored !== null) localStorage.setItem('scrivla-theme', stored)
    const { theme } = await freshTheme()
    theme.loadTheme()
    expect(theme.getEffectiveTheme()).toBe(shown)
    expect(bodyVar('--bg-color')).toBe(background)
    expect(localStorage.getItem('scrivla-theme')).toBe(kept)
  })

  it('under "system", a desktop switch recolours without storing or mirroring', async () => {
    systemDark = true
    const { theme } = await freshTheme()
    theme.loadTheme()
    await vi.waitFor(() => expect(savedThemes()).toEqual(['dark']))
    expect(theme.isDark()).toBe(true)

    setSystemDark(false)
    await Promise.resolve()
    expect(theme.isDark()).toBe(false)
    expect(theme.effectiveTheme.value).toBe('light')
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    expect(bodyVar('--bg-color')).toBe('#f5f5f5')
    expect(localStorage.getItem('scrivla-theme')).toBe('system')
    expect(savedThemes()).toEqual(['dark'])
  })

  it('takes the desktop scheme the host reports', async () => {
    const { theme } = await freshTheme()
    theme.loadTheme()
    await vi.waitFor(() => expect(shell.hostHandlers.has('tolvane://color-scheme')).toBe(true))
    shell.hostHandlers.get('tolvane://color-scheme')!({ dark: true })
    await Promise.resolve()
    expect(theme.isDark()).toBe(true)
    expect(bodyVar('--bg-color')).toBe('#1e1e1e')
  })

  it('a toggle leaves "system" for the opposite fixed choice', async () => {
    systemDark = true
    const { theme } = await freshTheme()
    theme.loadTheme()
    theme.toggleTheme()
    expect(theme.currentTheme.value).toBe('light')
    expect(localStorage.getItem('scrivla-theme')).toBe('light')
    await vi.waitFor(() => expect(savedThemes()).toEqual(['dark', 'light']))

    setSystemDark(false)
    setSystemDark(true)
    await Promise.resolve()
    expect(bodyVar('--bg-color')).toBe('#f5f5f5')
  })

  it('swallows a failing theme file', async () => {
    shell.invoke.mockRejectedValue(new Error('无法获取用户主目录'))
    const { theme } = await freshTheme()
    theme.setTheme('dark')
    await vi.waitFor(() => expect(savedThemes()).toEqual(['dark']))
    expect(theme.isDark()).toBe(true)
  })

  it('loads once, however many users mount', async () => {
    const { theme } = await freshTheme()
    theme.loadTheme()
    theme.setTheme('dark')
    theme.loadTheme()
    expect(theme.currentTheme.value).toBe('dark')
  })

  it('follows the system after the first component that used the theme is gone', async () => {
    systemDark = true
    const { theme, useTheme, loadTheme } = await freshTheme()
    const First = defineComponent({
      setup() {
        useTheme()
        return () => h('div')
      },
    })
    const first = mount(First)
    loadTheme()
    first.unmount()
    expect(theme.isDark()).toBe(true)
    setSystemDark(false)
    await Promise.resolve()
    expect(document.documentElement.getAttribute('data-theme')).toBe('light')
    expect(bodyVar('--bg-color')).toBe('#f5f5f5')
  })

  it('is not loaded by a component that uses it: the page loads it once at its start', async () => {
    localStorage.setItem('scrivla-theme', 'dark')
    const { useTheme } = await freshTheme()
    mount(defineComponent({ setup: () => (useTheme(), () => h('div')) }))
    await Promise.resolve()
    expect(document.documentElement.getAttribute('data-theme')).toBeNull()
    expect(savedThemes()).toEqual([])
  })
})
