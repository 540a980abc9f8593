// The page's side of the bridge to the host. This module is the only page code that
// knows how calls travel; everything else calls these functions, so tests can swap it.

/** What the host's start-up script leaves in the top frame. */
interface HostBridge {
  invoke(cmd: string, args: unknown): Promise<unknown>
  invokeBytes(cmd: string, args: unknown, body?: Uint8Array): Promise<ArrayBuffer>
  /** A call on the byte path answered by the response itself; a string body travels as UTF-8. */
  invokeRaw(cmd: string, args: unknown, body?: Uint8Array | string): Promise<Response>
  /** A call carrying a long text or bytes beside its arguments, by the quickest way the host offers. */
  invokeText(cmd: string, args: unknown, text: string | Uint8Array): Promise<unknown>
  /** A call answered by a text, with what the host says beside it. */
  invokeForText(cmd: string, args: unknown): Promise<{ text: string; meta: unknown }>
  listen(event: string, handler: (payload: unknown) => void): () => void
}

declare global {
  interface Window {
    __TOLVANE_IPC__?: HostBridge
  }
}

function bridge(): HostBridge {
  const host = window.__TOLVANE_IPC__
  if (!host) throw new Error('The host bridge is not available')
  return host
}

/** Runs a call on the bridge; a missing bridge or a throw becomes a rejected promise. */
function guarded<T>(call: (host: HostBridge) => Promise<T>): Promise<T> {
  try {
    return call(bridge())
  } catch (error) {
    return Promise.reject(error)
  }
}

/** Calls a command of the program, or a facility operation ("plugin:fs|read_dir"). */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return guarded((host) => host.invoke(cmd, args) as Promise<T>)
}

function invokeBytes(cmd: string, args: Record<string, unknown>, body?: Uint8Array): Promise<ArrayBuffer> {
  return guarded((host) => host.invokeBytes(cmd, args, body))
}

function invokeText(cmd: string, args: Record<string, unknown>, text: string | Uint8Array): Promise<unknown> {
  return guarded((host) => host.invokeText(cmd, args, text))
}

function invokeForText(cmd: string, args: Record<string, unknown>): Promise<{ text: string; meta: unknown }> {
  return guarded((host) => host.invokeForText(cmd, args))
}

// ---- File system ----

export interface DirEntry {
  name: string
  isDirectory: boolean
  isFile: boolean
  isSymlink: boolean
}

/** Reads a file as UTF-8: malformed sequences become U+FFFD and a leading BOM is dropped. */
export async function readTextFile(path: string): Promise<string> {
  return (await readTextFileChecked(path)).text
}

/** What the host says beside a file's text: whether its bytes were valid UTF-8. */
function bytesWereValid(meta: unknown): boolean {
  return typeof meta === 'object' && meta !== null && (meta as { valid?: unknown }).valid === true
}

/** Reads a file as UTF-8 and says whether its bytes were valid UTF-8 (the host checks them). */
export async function readTextFileChecked(path: string): Promise<{ text: string; valid: boolean }> {
  // The file's text reaches the page decoded once, outside this page's code: a leading BOM is
  // dropped and each malformed sequence becomes U+FFFD.
  const { text, meta } = await invokeForText('plugin:fs|read_text_file', { path })
  return { text, valid: bytesWereValid(meta) }
}

/** Writes the text as UTF-8; the file is replaced whole or left as it was. */
export async function writeTextFile(path: string, contents: string): Promise<void> {
  // The text is encoded to UTF-8 once, outside this page's code (lone surrogates become U+FFFD),
  // and never travels inside the JSON arguments.
  await invokeText('plugin:fs|write_text_file', { path }, contents)
}

/** Writes the bytes; the file is replaced whole or left as it was. */
export async function writeFile(path: string, data: Uint8Array): Promise<void> {
  // An export's file can be tens of megabytes: handed over beside the arguments, it is copied
  // once, and not piece by piece through the web view's request path on the window's thread.
  await invokeText('plugin:fs|write_file', { path }, data)
}

/** The bytes at an http or https address, fetched by the host: for addresses the page's own fetch may not read. */
export async function fetchWebBytes(url: string): Promise<Uint8Array> {
  return new Uint8Array(await invokeBytes('plugin:http|fetch_bytes', { url }))
}

export function readDir(path: string): Promise<DirEntry[]> {
  return invoke<DirEntry[]>('plugin:fs|read_dir', { path })
}

// ---- Dialogs ----

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  title?: string
  filters?: DialogFilter[]
  defaultPath?: string
  multiple?: boolean
  directory?: boolean
}

export interface SaveDialogOptions {
  title?: string
  filters?: DialogFilter[]
  defaultPath?: string
}

export interface MessageDialogOptions {
  title?: string
  kind?: 'info' | 'warning' | 'error'
}

/** The chosen path (or paths with `multiple`), or null when the user cancels. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options })
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { options })
}

export async function message(text: string, options: MessageDialogOptions = {}): Promise<void> {
  await invoke('plugin:dialog|message', { message: text, ...options })
}

export function confirm(text: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|confirm', { message: text, ...options })
}

// ---- Link opener, application, window ----

/** Opens an http, https, mailto or tel address with the system's default handler. */
export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url })
}

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version')
}

export function getName(): Promise<string> {
  return invoke<string>('plugin:app|name')
}

/** Asks the window to go full screen; the permission set refuses it, callers fall back. */
export async function setFullscreen(fullscreen: boolean): Promise<void> {
  await invoke('plugin:window|set_fullscreen', { value: fullscreen })
}

export function isMaximized(): Promise<boolean> {
  return invoke<boolean>('plugin:window|is_maximized')
}

export async function toggleMaximize(): Promise<void> {
  await invoke('plugin:window|toggle_maximize')
}

// ---- Events from the host ----

export type UnlistenFn = () => void

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return bridge().listen(event, handler as (payload: unknown) => void)
}
