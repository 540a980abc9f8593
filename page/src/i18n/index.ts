import { createI18n } from 'vue-i18n'

// Placeholder catalogue until the workbench's catalogue lands.
export const i18n = createI18n({ legacy: false, locale: 'zh-CN', fallbackLocale: 'zh-CN', messages: { 'zh-CN': {}, en: {} } })
