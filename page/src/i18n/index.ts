import { createI18n } from 'vue-i18n'
import zhCN from './locales/zh-CN'
import en from './locales/en'

export type MessageSchema = typeof zhCN
export type Locale = 'zh-CN' | 'en'

export const LOCALE_STORAGE_KEY = 'scrivla-locale'

// The catalogue's only placeholders: a failure's text and a file's name.
const PLACEHOLDERS = /(\{error\}|\{name\})/

/** Makes a shown text safe for the message syntax: every sign it would read becomes a literal. */
function escapeText(text: string): string {
  return text
    .split(PLACEHOLDERS)
    .map((part, index) => (index % 2 === 1 ? part : part.replace(/[{}@$|%]/g, (sign) => `{'${sign}'}`)))
    .join('')
}

function escapeCatalogue<T>(texts: T): T {
  const result: Record<string, unknown> = {}
  for (const [key, value] of Object.entries(texts as Record<string, unknown>)) {
    result[key] = typeof value === 'string' ? escapeText(value) : escapeCatalogue(value)
  }
  return result as T
}

function storedLocale(): string | null {
  try {
    return localStorage.getItem(LOCALE_STORAGE_KEY)
  } catch {
    return null
  }
}

/** The stored choice when it is one of the two languages, else Chinese for any "zh" tag of the web view. */
export function detectLocale(
  stored: string | null = storedLocale(),
  language: string | undefined = typeof navigator === 'undefined' ? '' : navigator.language,
  languages: readonly string[] | undefined = typeof navigator === 'undefined' ? [] : navigator.languages,
): Locale {
  if (stored === 'zh-CN' || stored === 'en') return stored
  const tag = language || languages?.[0] || ''
  return tag.startsWith('zh') ? 'zh-CN' : 'en'
}

export const i18n = createI18n<[MessageSchema], Locale, false>({
  legacy: false,
  locale: detectLocale(),
  fallbackLocale: 'zh-CN',
  missingWarn: false,
  fallbackWarn: false,
  messages: { 'zh-CN': escapeCatalogue(zhCN), en: escapeCatalogue(en) },
})

export function getLocale(): Locale {
  return i18n.global.locale.value as Locale
}

export function setLocale(locale: Locale): void {
  i18n.global.locale.value = locale
  try {
    localStorage.setItem(LOCALE_STORAGE_KEY, locale)
  } catch {
    // the switch still holds for this run
  }
}
