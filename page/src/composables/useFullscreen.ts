import { ref } from 'vue'
import { setFullscreen } from '../shell'

export function useFullscreen() {
  const isFullscreen = ref(false)

  async function toggleFullscreen(): Promise<void> {
    try {
      await setFullscreen(!isFullscreen.value)
      isFullscreen.value = !isFullscreen.value
      return
    } catch {
      // the host may refuse window changes; the page's own full screen does the work then
    }
    try {
      if (document.fullscreenElement) await document.exitFullscreen()
      else await document.documentElement.requestFullscreen()
      isFullscreen.value = !isFullscreen.value
    } catch {
      // nothing to show: the window simply stays as it is
    }
  }

  return { isFullscreen, toggleFullscreen }
}
