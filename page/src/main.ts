// First: the editor's modules look for idle callbacks when they load.
import './idleCallback'
import { createApp } from 'vue'
import App from './App.vue'
import { i18n } from './i18n'
import { loadTheme } from './composables/useTheme'

// The theme is the page's, not a component's: its stored choice and the system-scheme listener start here, once.
loadTheme()
createApp(App).use(i18n).mount('#app')
