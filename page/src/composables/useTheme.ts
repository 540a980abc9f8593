import { ref } from 'vue'

// Stand-in until the theme state lands: same shape, no storage.
export type Theme = 'light' | 'dark' | 'system'
const currentTheme = ref<Theme>('system')

export function useTheme() {
  const getEffectiveTheme = (): 'light' | 'dark' =>
    currentTheme.value === 'system'
      ? window.matchMedia?.('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'
      : currentTheme.value
  return {
    currentTheme,
    getEffectiveTheme,
    isDark: () => getEffectiveTheme() === 'dark',
    setTheme: (theme: Theme) => { currentTheme.value = theme },
    toggleTheme: () => { currentTheme.value = getEffectiveTheme() === 'dark' ? 'light' : 'dark' },
  }
}
