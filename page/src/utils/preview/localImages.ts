import type { MarkdownIt } from 'markdown-it'

/** The host's route for pictures on disk; the file's absolute path is the parameter "path". */
export const LOCAL_IMAGE_ROUTE = '/__local_image__'

/** The attribute that keeps a picture's address as the document wrote it, beside the one shown. */
export const DOCUMENT_SRC = 'data-document-src'

const SCHEME = /^[a-z][a-z0-9+.\-]*:/i
const SHOWN_AS_IS = /^(?:https?|data|blob):/i

/** The folder of a saved document, or null for an untitled one. */
export function documentFolder(filePath: string | null | undefined): string | null {
  if (!filePath) return null
  const slash = Math.max(filePath.lastIndexOf('/'), filePath.lastIndexOf('\\'))
  return slash < 0 ? null : filePath.slice(0, slash) || '/'
}

function decoded(text: string): string {
  try {
    return decodeURIComponent(text)
  } catch {
    return text
  }
}

/** "/a/./b/../c" as "/a/c"; a path never climbs above the root. */
function normalisedPath(path: string): string {
  const parts: string[] = []
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue
    if (part === '..') parts.pop()
    else parts.push(part)
  }
  return '/' + parts.join('/')
}

/** The absolute file path that an image address names, or null when it names none. */
export function localImagePath(src: string, folder: string | null): string | null {
  const address = src.trim()
  if (/^file:/i.test(address)) {
    try {
      const url = new URL(address)
      if (url.hostname !== '' && url.hostname !== 'localhost') return null
      return normalisedPath(decoded(url.pathname))
    } catch {
      return null
    }
  }
  if (address === '' || SCHEME.test(address) || address.startsWith('//')) return null
  // A path on disk ends before a query or a fragment ("img/a.png?raw=true").
  const path = decoded(address.replace(/[?#].*$/s, ''))
  if (path.startsWith('/')) return normalisedPath(path)
  return folder === null ? null : normalisedPath(`${folder}/${path}`)
}

/**
 * Where the preview loads an image from: web, data and blob addresses as written; a file path or
 * "file:" address through the host's picture route; null (no picture) for a relative path of an
 * untitled document and for any other scheme.
 */
export function imageAddress(src: string, folder: string | null): string | null {
  if (SHOWN_AS_IS.test(src.trim())) return src
  const path = localImagePath(src, folder)
  return path === null ? null : `${LOCAL_IMAGE_ROUTE}?path=${encodeURIComponent(path)}`
}

export interface ImageEnv {
  documentFolder?: string | null
}

/** Images of the document load from disk beside it; "file:" addresses are accepted for them. */
export function localImages(md: MarkdownIt): void {
  const validateLink = md.validateLink.bind(md)
  md.validateLink = (url) => validateLink(url) || /^file:/i.test(url.trim())
  const defaultImage = md.renderer.rules.image!
  md.renderer.rules.image = (tokens, idx, options, env: ImageEnv, self) => {
    const token = tokens[idx]
    const written = token.attrGet('src') ?? ''
    const address = imageAddress(written, env.documentFolder ?? null)
    if (address === null) token.attrs = (token.attrs ?? []).filter(([name]) => name !== 'src')
    else token.attrSet('src', address)
    // An export that cannot write the picture in gives the document's own address, not the route.
    if (address !== null && address !== written) token.attrSet(DOCUMENT_SRC, written)
    return defaultImage(tokens, idx, options, env, self)
  }
}
