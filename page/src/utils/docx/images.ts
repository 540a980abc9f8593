import { canvasPng, loadImage, looksLikeSvg, pictureType, type ImageData } from './picture'
import { withTimeout } from './withTimeout'
import { fetchWebBytes } from '../../shell'

const FETCH_TIME_LIMIT = 8000
const DECODE_TIME_LIMIT = 5000
const DEFAULT_SIZE = { width: 400, height: 300 }

/** The bytes at an address: the page's own fetch, or the host's for a web address the page may not read. */
export async function fetchBytes(url: string): Promise<Uint8Array> {
  let response: Response
  try {
    response = await fetch(url)
  } catch (error) {
    // The page's own fetch is refused for another origin; the host fetches web addresses for it.
    if (/^https?:/i.test(url)) return fetchWebBytes(url)
    throw error
  }
  if (!response.ok) throw new Error(`image fetch failed: status ${response.status}`)
  return new Uint8Array(await response.arrayBuffer())
}

/** Decodes picture bytes; formats a document can't declare are re-encoded to PNG. Fails on bytes that are no picture. */
export async function pictureFromBytes(bytes: Uint8Array): Promise<ImageData> {
  const type = pictureType(bytes)
  const mime = type ? `image/${type === 'jpg' ? 'jpeg' : type}` : looksLikeSvg(bytes) ? 'image/svg+xml' : ''
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], mime ? { type: mime } : {}))
  try {
    const image = await withTimeout(loadImage(url), DECODE_TIME_LIMIT, 'image decoding')
    const width = image.naturalWidth || DEFAULT_SIZE.width
    const height = image.naturalHeight || DEFAULT_SIZE.height
    if (type) return { data: bytes, width, height, type }
    const canvas = document.createElement('canvas')
    canvas.width = width
    canvas.height = height
    const context = canvas.getContext('2d')
    if (!context) throw new Error('canvas has no 2d context')
    context.drawImage(image, 0, 0, width, height)
    return { data: await canvasPng(canvas), width, height, type: 'png' }
  } finally {
    URL.revokeObjectURL(url)
  }
}

/** Fetches an image (a data address, a page address or a web address) and gives it ready for the document. */
export async function downloadImage(url: string): Promise<ImageData> {
  if (!url) throw new Error('image has no address')
  const address = new URL(url, document.baseURI).href
  const bytes = await withTimeout(fetchBytes(address), FETCH_TIME_LIMIT, 'image fetch')
  return pictureFromBytes(bytes)
}

/** The display size of a picture: made smaller to fit maxWidth by maxHeight, never larger, proportions kept. */
export function scaleImageForDocx(
  image: { width: number; height: number },
  maxWidth = 450,
  maxHeight = 400,
): { width: number; height: number } {
  const ratio = Math.min(maxWidth / image.width, maxHeight / image.height, 1)
  return { width: Math.round(image.width * ratio), height: Math.round(image.height * ratio) }
}
