// A PNG file written from raw pixels, so a drawing's picture can be encoded away from the page's
// thread (the canvas's own encoder runs on it and took up to 400 ms for a large diagram).

const SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]
/** Each row is written as its difference from the row above, which flat drawings compress well. */
const FILTER_UP = 2

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

/** One chunk: length, type, data and the check sum of type and data. */
function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length)
  const view = new DataView(out.buffer)
  view.setUint32(0, data.length)
  out.set(Array.from(type, (letter) => letter.charCodeAt(0)), 4)
  out.set(data, 8)
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)))
  return out
}

function header(width: number, height: number): Uint8Array {
  const data = new Uint8Array(13)
  const view = new DataView(data.buffer)
  view.setUint32(0, width)
  view.setUint32(4, height)
  data.set([8, 6, 0, 0, 0], 8) // 8 bits per channel, red-green-blue-alpha, no interlace
  return data
}

/** The rows of the picture, each after its filter byte. */
function filteredRows(rgba: Uint8Array, width: number, height: number): Uint8Array {
  const stride = width * 4
  const out = new Uint8Array(height * (stride + 1))
  for (let y = 0; y < height; y++) {
    const row = y * stride
    const at = y * (stride + 1)
    out[at] = FILTER_UP
    for (let x = 0; x < stride; x++) out[at + 1 + x] = rgba[row + x] - (y ? rgba[row - stride + x] : 0)
  }
  return out
}

async function zlib(bytes: Uint8Array): Promise<Uint8Array> {
  const stream = new Blob([bytes as BlobPart]).stream().pipeThrough(new CompressionStream('deflate'))
  return new Uint8Array(await new Response(stream).arrayBuffer())
}

/** The PNG file of a picture given as unpremultiplied red, green, blue and alpha bytes, row by row. */
export async function pngFile(rgba: Uint8Array, width: number, height: number): Promise<Uint8Array> {
  if (!(width > 0 && height > 0) || rgba.length !== width * height * 4) throw new Error('picture size does not match its pixels')
  const parts = [Uint8Array.from(SIGNATURE), chunk('IHDR', header(width, height)), chunk('IDAT', await zlib(filteredRows(rgba, width, height))), chunk('IEND', new Uint8Array(0))]
  const file = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0))
  let at = 0
  for (const part of parts) {
    file.set(part, at)
    at += part.length
  }
  return file
}
