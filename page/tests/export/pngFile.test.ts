import { describe, expect, it } from 'vitest'
import { crc32, inflateSync } from 'node:zlib'
import { pngFile } from '../../src/utils/docx/pngFile'

/** The chunks of a PNG file, each with whether its check sum is right. */
function chunks(file: Uint8Array): Array<{ type: string; data: Uint8Array; sound: boolean }> {
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength)
  const found = []
  for (let at = 8; at < file.length; ) {
    const length = view.getUint32(at)
    const typeAndData = file.subarray(at + 4, at + 8 + length)
    found.push({
      type: String.fromCharCode(...typeAndData.subarray(0, 4)),
      data: typeAndData.subarray(4),
      sound: crc32(typeAndData) === view.getUint32(at + 8 + length),
    })
    at += 12 + length
  }
  return found
}

/** The pixels back from the file's rows, each written as its difference from the row above. */
function pixelsOf(idat: Uint8Array, width: number, height: number): number[] {
  const rows = inflateSync(idat)
  const stride = width * 4
  const pixels: number[] = []
  for (let y = 0; y < height; y++) {
    expect(rows[y * (stride + 1)]).toBe(2)
    for (let x = 0; x < stride; x++) pixels.push((rows[y * (stride + 1) + 1 + x] + (y ? pixels[(y - 1) * stride + x] : 0)) & 0xff)
  }
  return pixels
}

describe('PNG files from pixels', () => {
  it.each([
    { width: 1, height: 1 },
    { width: 3, height: 2 },
    { width: 17, height: 9 },
  ])('writes a $width×$height picture whose rows read back to the same pixels', async ({ width, height }) => {
    const rgba = Uint8Array.from({ length: width * height * 4 }, (_, i) => (i * 37 + (i >> 3)) & 0xff)
    const file = await pngFile(rgba, width, height)
    expect([...file.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
    const [ihdr, idat, iend, ...rest] = chunks(file)
    expect([ihdr.type, idat.type, iend.type, rest.length]).toEqual(['IHDR', 'IDAT', 'IEND', 0])
    expect([ihdr, idat, iend].every((chunk) => chunk.sound)).toBe(true)
    const header = new DataView(ihdr.data.buffer, ihdr.data.byteOffset, 13)
    expect([header.getUint32(0), header.getUint32(4), ...ihdr.data.subarray(8)]).toEqual([width, height, 8, 6, 0, 0, 0])
    expect(pixelsOf(idat.data, width, height)).toEqual([...rgba])
  })

  it.each([
    { width: 0, height: 2, pixels: 0 },
    { width: 2, height: 2, pixels: 15 },
  ])('refuses $width×$height with $pixels bytes of pixels', async ({ width, height, pixels }) => {
    await expect(pngFile(new Uint8Array(pixels), width, height)).rejects.toThrow('picture size does not match its pixels')
  })
})
