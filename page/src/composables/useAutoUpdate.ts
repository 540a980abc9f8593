// The update notice: five seconds after the dialog is mounted and every 24 hours after that,
// the page fetches the maker's update document and offers a newer version. Every failure is
// silent and leaves the state "idle".
import { getCurrentInstance, onMounted, onUnmounted, ref } from 'vue'
import { getVersion, invoke, openUrl } from '../shell'

export type UpdateStatus = 'idle' | 'checking' | 'available'

export interface UpdateInfo {
  version: string
  date?: string
  body?: string
}

export const AUTO_CHECK_DELAY = 5000
export const CHECK_INTERVAL = 86_400_000
// Defaults; the host may name others (registry values UpdateUrl and DownloadUrl).
export const CHECK_URL = 'https://download.tolvane.com/tolvanemd/latest.json'
export const DOWNLOAD_PAGE_URL = 'https://download.tolvane.com/tolvanemd'
// A reply larger than this, or slower than the time below, is a failed check.
export const MAX_REPLY_BYTES = 1024 * 1024
export const CHECK_TIMEOUT = 30_000

const UNKNOWN_RUNNING_VERSION = '0.0.0'

const status = ref<UpdateStatus>('idle')
const updateInfo = ref<UpdateInfo | null>(null)

interface UpdateAddresses {
  checkUrl: string
  downloadPageUrl: string
}

/** The addresses the host names, each in place of its default; the defaults when it names none. */
async function updateAddresses(): Promise<UpdateAddresses> {
  let named: { update_url?: unknown; download_url?: unknown } | null = null
  try {
    named = await invoke('get_update_urls')
  } catch {
    // a host without the setting: the defaults hold
  }
  return {
    checkUrl: typeof named?.update_url === 'string' ? named.update_url : CHECK_URL,
    downloadPageUrl: typeof named?.download_url === 'string' ? named.download_url : DOWNLOAD_PAGE_URL,
  }
}

/** The first three dot-separated pieces of a version, each a decimal number or 0. */
function versionPieces(version: string): number[] {
  const pieces = (version.startsWith('v') ? version.slice(1) : version).split('.')
  return [0, 1, 2].map((index) => {
    const piece = (pieces[index] ?? '').trim()
    return /^[0-9]+$/.test(piece) ? Number(piece) : 0
  })
}

/** Whether the published version is newer than the running one (first three pieces only). */
export function isNewer(published: string, running: string): boolean {
  const a = versionPieces(published)
  const b = versionPieces(running)
  for (let index = 0; index < 3; index++) {
    if (a[index] !== b[index]) return a[index] > b[index]
  }
  return false
}

async function runningVersion(): Promise<string> {
  try {
    const version = await getVersion()
    return typeof version === 'string' ? version : UNKNOWN_RUNNING_VERSION
  } catch {
    return UNKNOWN_RUNNING_VERSION
  }
}

/** The reply's text, refused once it holds more than MAX_REPLY_BYTES. */
async function readLimitedText(response: Response): Promise<string> {
  const declared = Number(response.headers.get('content-length'))
  if (declared > MAX_REPLY_BYTES) throw new Error('update document too large')
  if (!response.body) {
    const bytes = await response.arrayBuffer()
    if (bytes.byteLength > MAX_REPLY_BYTES) throw new Error('update document too large')
    return new TextDecoder().decode(bytes)
  }
  const reader = response.body.getReader()
  const chunks: Uint8Array[] = []
  let total = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    total += value.byteLength
    if (total > MAX_REPLY_BYTES) {
      reader.cancel().catch(() => {})
      throw new Error('update document too large')
    }
    chunks.push(value)
  }
  const bytes = new Uint8Array(total)
  let offset = 0
  for (const chunk of chunks) {
    bytes.set(chunk, offset)
    offset += chunk.byteLength
  }
  return new TextDecoder().decode(bytes)
}

/** The update document, fetched past the cache; a failure when it takes longer than CHECK_TIMEOUT. */
async function fetchUpdateDocument(url: string): Promise<unknown> {
  const controller = new AbortController()
  let timer: ReturnType<typeof setTimeout> | undefined
  const timeout = new Promise<never>((_, fail) => {
    timer = setTimeout(() => {
      controller.abort()
      fail(new Error('update check timed out'))
    }, CHECK_TIMEOUT)
  })
  const work = (async () => {
    const response = await fetch(url, { method: 'GET', cache: 'no-store', signal: controller.signal })
    if (response.status < 200 || response.status > 299) throw new Error(`update check answered ${response.status}`)
    return JSON.parse(await readLimitedText(response)) as unknown
  })()
  // The loser of the race must not surface as an unhandled rejection.
  work.catch(() => {})
  try {
    return await Promise.race([work, timeout])
  } finally {
    clearTimeout(timer)
  }
}

function textOrNothing(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined
}

export async function checkForUpdate(): Promise<void> {
  if (status.value === 'checking') return
  status.value = 'checking'
  try {
    const { checkUrl } = await updateAddresses()
    const document = (await fetchUpdateDocument(checkUrl)) as Record<string, unknown> | null
    const version = document?.version
    if (typeof version !== 'string') throw new Error('update document without a version')
    if (isNewer(version, await runningVersion())) {
      updateInfo.value = { version, date: textOrNothing(document?.pub_date), body: textOrNothing(document?.notes) }
      status.value = 'available'
    } else {
      status.value = 'idle'
    }
  } catch {
    status.value = 'idle'
  }
}

export function dismissUpdate(): void {
  if (status.value !== 'available') return
  status.value = 'idle'
  updateInfo.value = null
}

/** The address with its scheme in lower case, as the link opener's patterns write it. */
function withLowerCaseScheme(address: string): string {
  return address.replace(/^[a-z][a-z0-9+.-]*:/i, (scheme) => scheme.toLowerCase())
}

/** The download page with the identifier as "mid": after a query the page has, and before its fragment. */
function withMachineId(page: string, id: string): string {
  const hash = page.indexOf('#')
  const [base, fragment] = hash < 0 ? [page, ''] : [page.slice(0, hash), page.slice(hash)]
  const joiner = !base.includes('?') ? '?' : /[?&]$/.test(base) ? '' : '&'
  return `${base}${joiner}mid=${encodeURIComponent(id)}${fragment}`
}

/** Opens the download page, with the machine identifier, in the default browser. */
export async function goToDownloadPage(): Promise<void> {
  const page = withLowerCaseScheme((await updateAddresses()).downloadPageUrl)
  try {
    const id = await invoke<unknown>('get_machine_id')
    await openUrl(typeof id === 'string' && id !== '' ? withMachineId(page, id) : page)
  } catch {
    try {
      window.open(page, '_blank', 'noopener,noreferrer')
    } catch {
      // nothing more to try; the notice reports nothing
    }
  }
}

/** The shared update state and its operations; the timers run while the calling component is mounted. */
export function useAutoUpdate() {
  if (getCurrentInstance()) {
    let firstCheck: ReturnType<typeof setTimeout> | undefined
    let periodicCheck: ReturnType<typeof setInterval> | undefined
    onMounted(() => {
      firstCheck = setTimeout(() => void checkForUpdate(), AUTO_CHECK_DELAY)
      periodicCheck = setInterval(() => void checkForUpdate(), CHECK_INTERVAL)
    })
    onUnmounted(() => {
      clearTimeout(firstCheck)
      clearInterval(periodicCheck)
    })
  }
  return { status, updateInfo, checkForUpdate, goToDownloadPage, dismissUpdate }
}
