import { computed, ref, watch } from 'vue'
import { invoke } from '../shell'
import { onColorSchemeChanged } from './useHostEvents'

export type Theme = 'light' | 'dark' | 'system'
export type EffectiveTheme = 'light' | 'dark'

export const THEME_STORAGE_KEY = 'scrivla-theme'

const variableNames = [
  '--bg-color', '--text-color', '--border-color', '--hover-color', '--active-color',
  '--toolbar-bg', '--tab-bg', '--tab-active-bg', '--statusbar-bg', '--gutter-bg',
  '--gutter-color', '--selection-bg', '--cursor-color', '--accent-color', '--accent-hover',
  '--preview-bg', '--preview-text', '--preview-heading', '--preview-code-bg', '--preview-border',
  '--preview-link', '--btn-bg', '--btn-hover', '--btn-text', '--group-bg',
  '--group-hover-bg', '--dropdown-bg', '--dropdown-hover', '--scrollbar-track', '--scrollbar-thumb',
  '--scrollbar-hover', '--dirty-color', '--saved-color',
] as const

const darkValues = [
  '#1e1e1e', '#d4d4d4', '#404040', '#37373d', '#2d2d30',
  '#2d2d2d', '#252526', '#1e1e1e', '#007acc', '#252526',
  '#606060', '#264f78', '#569cd6', '#569cd6', '#4a8bc4',
  '#ffffff', '#333333', '#2c3e50', '#f6f8fa', '#eaecef',
  '#0366d6', '#404040', '#505050', '#d4d4d4', 'rgba(64, 64, 64, 0.5)',
  'rgba(70, 70, 70, 0.7)', '#2d2d2d', '#404040', '#1e1e1e', '#404040',
  '#505050', '#ff6b6b', '#4ec9b0',
]

const lightValues = [
  '#f5f5f5', '#333333', '#e0e0e0', '#ebebeb', '#e8e8e8',
  '#f0f0f0', '#e8e8e8', '#f5f5f5', '#007acc', '#f0f0f0',
  '#999999', '#add6ff', '#000000', '#0078d4', '#006cbd',
  '#ffffff', '#2c3e50', '#1a202c', '#f6f8fa', '#eaecef',
  '#0366d6', '#d4d4d4', '#c4c4c4', '#333333', 'rgba(0, 0, 0, 0.05)',
  'rgba(0, 0, 0, 0.08)', '#ffffff', '#f0f0f0', '#f5f5f5', '#c1c1c1',
  '#a8a8a8', '#e53e3e', '#38a169',
]

/** The two colour sets, each an ordered list of [variable, value]. */
export const THEME_VARIABLES: Record<EffectiveTheme, ReadonlyArray<readonly [string, string]>> = {
  dark: variableNames.map((name, i) => [name, darkValues[i]] as const),
  light: variableNames.map((name, i) => [name, lightValues[i]] as const),
}

const DARK_QUERY = '(prefers-color-scheme: dark)'

function schemeQuery(): MediaQueryList | null {
  try {
    return typeof window !== 'undefined' && window.matchMedia ? window.matchMedia(DARK_QUERY) : null
  } catch {
    return null
  }
}

const currentTheme = ref<Theme>('system')
const systemPrefersDark = ref(schemeQuery()?.matches ?? false)
const effectiveTheme = computed<EffectiveTheme>(() =>
  currentTheme.value === 'system' ? (systemPrefersDark.value ? 'dark' : 'light') : currentTheme.value,
)
let loaded = false

function applyTheme(): void {
  const theme = effectiveTheme.value
  document.documentElement.setAttribute('data-theme', theme)
  for (const [name, value] of THEME_VARIABLES[theme]) document.body.style.setProperty(name, value)
}

function mirrorToThemeFile(theme: EffectiveTheme): void {
  // Fire and forget: the file is a courtesy copy and the page never waits for it.
  void Promise.resolve()
    .then(() => invoke('save_theme', { theme }))
    .catch(() => {})
}

function setTheme(theme: Theme): void {
  currentTheme.value = theme
  applyTheme()
  try {
    localStorage.setItem(THEME_STORAGE_KEY, theme)
  } catch {
    // the choice still holds for this run
  }
  mirrorToThemeFile(effectiveTheme.value)
}

function toggleTheme(): void {
  setTheme(effectiveTheme.value === 'dark' ? 'light' : 'dark')
}

function followSystemScheme(): void {
  const query = schemeQuery()
  const update = (dark: boolean) => {
    systemPrefersDark.value = dark
  }
  query?.addEventListener?.('change', (event) => update(event.matches))
  void onColorSchemeChanged(update)
  watch(systemPrefersDark, () => {
    if (currentTheme.value === 'system') applyTheme()
  })
}

/** Applies the stored choice and starts following the system's scheme: once per page, at its start. */
export function loadTheme(): void {
  if (loaded) return
  loaded = true
  let stored: string | null = null
  try {
    stored = localStorage.getItem(THEME_STORAGE_KEY)
  } catch {
    stored = null
  }
  setTheme(stored === 'light' || stored === 'dark' || stored === 'system' ? stored : 'system')
  followSystemScheme()
}

export function useTheme() {
  return {
    currentTheme,
    effectiveTheme,
    getEffectiveTheme: (): EffectiveTheme => effectiveTheme.value,
    isDark: (): boolean => effectiveTheme.value === 'dark',
    setTheme,
    toggleTheme,
    loadTheme,
  }
}
