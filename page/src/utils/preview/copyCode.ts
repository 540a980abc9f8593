import { COPY_LABEL } from './codeBlock'

const COPIED_LABEL = '✅ 已复制'
const FEEDBACK_MS = 2000

function copyWithCommand(text: string): void {
  const area = document.createElement('textarea')
  area.value = text
  document.body.append(area)
  area.select()
  try {
    document.execCommand('copy')
  } finally {
    area.remove()
  }
}

/** The copy button's action: the block's code to the clipboard, then a short confirmation. */
export async function copyCode(button: HTMLElement): Promise<void> {
  const code = button.closest('.code-block-wrapper')?.querySelector('code')
  if (!code) return
  const text = code.textContent ?? ''
  try {
    await navigator.clipboard.writeText(text)
  } catch {
    copyWithCommand(text)
  }
  button.textContent = COPIED_LABEL
  setTimeout(() => {
    button.textContent = COPY_LABEL
  }, FEEDBACK_MS)
}

declare global {
  interface Window {
    copyCode?: (button: HTMLElement) => void
  }
}

/** The copy buttons call a page function by name; it exists while a preview does. */
export function registerCopyCode(): () => void {
  const handler = (button: HTMLElement) => void copyCode(button)
  window.copyCode = handler
  return () => {
    if (window.copyCode === handler) delete window.copyCode
  }
}
