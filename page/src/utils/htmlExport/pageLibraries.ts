// The library files an exported page carries, read from the program's own served copies (the
// page's vendor folder), with KaTeX's fonts written into its style sheet.
import { nextTask } from '../workSlices'

export interface PageLibraries {
  katexCss: string
  githubCss: string
  katexJs: string
  mermaidJs: string
  echartsJs: string
  highlightJs: string
}

const FILES: Record<keyof PageLibraries, string> = {
  katexCss: 'vendor/katex.min.css',
  githubCss: 'vendor/github.min.css',
  katexJs: 'vendor/katex.min.js',
  mermaidJs: 'vendor/mermaid.min.js',
  echartsJs: 'vendor/echarts.min.js',
  highlightJs: 'vendor/highlight.min.js',
}

// The addresses under which the program serves KaTeX's fonts, by file name.
const FONT_URLS: Record<string, string> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>('/node_modules/katex/dist/fonts/*.woff2', { query: '?url', import: 'default', eager: true }),
  ).map(([path, url]) => [path.slice(path.lastIndexOf('/') + 1), url]),
)

async function fetchOk(address: string): Promise<Response> {
  const response = await fetch(new URL(address, document.baseURI))
  if (!response.ok) throw new Error(`${address}: ${response.status} ${response.statusText}`.trim())
  return response
}

/** Bytes of a library decoded at once: a whole one of megabytes held the window for a moment. */
const DECODE_BYTES = 1 << 18

/** The file's text, decoded a piece at a time with the window getting its turn between. */
export async function fetchText(address: string): Promise<string> {
  const bytes = new Uint8Array(await (await fetchOk(address)).arrayBuffer())
  const decoder = new TextDecoder()
  const parts: string[] = []
  for (let at = 0; at < bytes.length; at += DECODE_BYTES) {
    parts.push(decoder.decode(bytes.subarray(at, at + DECODE_BYTES), { stream: true }))
    await nextTask()
  }
  parts.push(decoder.decode())
  return parts.join('')
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = ''
  for (let at = 0; at < bytes.length; at += 0x8000) binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000))
  return btoa(binary)
}

const FONT_FILE = /url\((['"]?)fonts\/([^'")]+\.woff2)\1\)/

/**
 * The style sheet with each font's sources replaced by its WOFF2 file as a data address, so
 * formulas show in their own fonts with no fonts folder beside the page. A font whose file is
 * not given loses its sources rather than point at a folder that is not there.
 */
export function embedFonts(css: string, fonts: Record<string, string>): string {
  return css.replace(/src:([^;}]*)/g, (declaration, sources: string) => {
    if (!sources.includes('url(')) return declaration
    const name = FONT_FILE.exec(sources)?.[2]
    const data = name ? fonts[name] : undefined
    return data ? `src:url(data:font/woff2;base64,${data}) format("woff2")` : ''
  })
}

async function loadFonts(): Promise<Record<string, string>> {
  const entries = await Promise.all(
    Object.entries(FONT_URLS).map(async ([name, url]) => {
      const bytes = new Uint8Array(await (await fetchOk(url)).arrayBuffer())
      return [name, bytesToBase64(bytes)] as const
    }),
  )
  return Object.fromEntries(entries)
}

async function load(): Promise<PageLibraries> {
  const [texts, fonts] = await Promise.all([
    Promise.all(Object.values(FILES).map(fetchText)),
    loadFonts(),
  ])
  const libraries = Object.fromEntries(Object.keys(FILES).map((key, i) => [key, texts[i]])) as unknown as PageLibraries
  libraries.katexCss = embedFonts(libraries.katexCss, fonts)
  return libraries
}

let loaded: Promise<PageLibraries> | null = null

/** The six library texts, read once per run of the program. */
export function loadPageLibraries(): Promise<PageLibraries> {
  loaded ??= load().catch((error: unknown) => {
    loaded = null
    throw error
  })
  return loaded
}
