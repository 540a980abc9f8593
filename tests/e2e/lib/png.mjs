// PNG files made on the spot: a picture of one grey level, of any size, whose file is small
// (compressed) or as large as its pixels (stored).
import { crc32, deflateSync } from 'node:zlib'

function chunk(type, data) {
  const length = Buffer.alloc(4)
  length.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([length, body, crc])
}

/** A grey PNG of `width` × `height` with `bitDepth` bits a pixel; `level` 0 stores the pixels
 * uncompressed, so the file is about as large as they are. */
export function greyPng(width, height, { bitDepth = 8, level = 9 } = {}) {
  const header = Buffer.alloc(13)
  header.writeUInt32BE(width, 0)
  header.writeUInt32BE(height, 4)
  header.writeUInt8(bitDepth, 8)
  header.writeUInt8(0, 9) // grey
  const rowBytes = 1 + Math.ceil((width * bitDepth) / 8)
  const pixels = Buffer.alloc(rowBytes * height, 0x80)
  for (let row = 0; row < height; row++) pixels[row * rowBytes] = 0 // no filter
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(pixels, { level })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}
