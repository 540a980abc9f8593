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
  it('has the same 33 variables in both sets, in one order', async () => {
    const { THEME_VARIABLES } = await freshTheme()
    expect(THEME_VARIABLES.dark).toHaveLength(33)
    expect(THEME_VARIABLES.light.map(([name]) => name)).toEqual(THEME_VARIABLES.dark.map(([name]) => name))
    expect(new Set(THEME_VARIABLES.dark.map(([name]) => name)).size).toBe(33)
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
