import { pngAwayFromPage } from './pngEncoding'

/** The picture formats a DOCX file declares; anything else is re-encoded to PNG first. */
export type PictureType = 'png' | 'jpg' | 'gif' | 'bmp'

/** A picture ready for the document: the bytes of a picture file, its format and its size in pixels. */
export interface ImageData {
  data: Uint8Array
  width: number
  height: number
  type: PictureType
}

const startsWith = (bytes: Uint8Array, ...prefix: number[]) => prefix.every((byte, i) => bytes[i] === byte)

/** The format of a picture file from its first bytes, or null when it is none the document can declare. */
export function pictureType(bytes: Uint8Array): PictureType | null {
  if (startsWith(bytes, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'png'
  if (startsWith(bytes, 0xff, 0xd8, 0xff)) return 'jpg'
  if (startsWith(bytes, 0x47, 0x49, 0x46, 0x38)) return 'gif'
  if (startsWith(bytes, 0x42, 0x4d) && bytes.length > 26) return 'bmp'
  return null
}

/** Whether the bytes look like an SVG document (which the page decodes only with its type named). */
export function looksLikeSvg(bytes: Uint8Array): boolean {
  const head = new TextDecoder().decode(bytes.subarray(0, 1024)).trimStart().toLowerCase()
  return head.startsWith('<svg') || ((head.startsWith('<?xml') || head.startsWith('<!--') || head.startsWith('<!doctype')) && head.includes('<svg'))
}

/**
 * The PNG encoding of a canvas's bitmap, by `encodeAway` when it can (a worker), else on the
 * page's thread; fails on a canvas the page may not read.
 */
export async function canvasPng(canvas: HTMLCanvasElement, encodeAway: (canvas: HTMLCanvasElement) => Promise<Uint8Array> = pngAwayFromPage): Promise<Uint8Array> {
  try {
    return await encodeAway(canvas)
  } catch {
    // encoded below, on the page's thread
  }
  const blob = await new Promise<Blob | null>((resolve, reject) => {
    try {
      canvas.toBlob(resolve, 'image/png')
    } catch (error) {
      reject(error instanceof Error ? error : new Error(String(error)))
    }
  })
  if (!blob) throw new Error('canvas could not be encoded')
  return new Uint8Array(await blob.arrayBuffer())
}

/** The media type of picture bytes a browser shows, or null for bytes that are none of them. */
export function pictureMediaType(bytes: Uint8Array): string | null {
  const type = pictureType(bytes)
  if (type) return `image/${type === 'jpg' ? 'jpeg' : type}`
  if (startsWith(bytes, 0x52, 0x49, 0x46, 0x46) && new TextDecoder().decode(bytes.subarray(8, 12)) === 'WEBP') return 'image/webp'
  return looksLikeSvg(bytes) ? 'image/svg+xml' : null
}

/** Loads an image from an address; fails when it can't be decoded. */
export function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image()
    image.onload = () => resolve(image)
    image.onerror = () => reject(new Error('image could not be decoded'))
    image.src = url
  })
}
