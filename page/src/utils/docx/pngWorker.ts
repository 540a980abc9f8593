// Encodes pictures as PNG away from the page's thread: pixels in, the PNG file's bytes out.
import type { PngReply, PngRequest } from './pngEncoding'

const reply = (message: PngReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(message, transfer)

async function encode({ width, height, pixels }: PngRequest): Promise<Uint8Array> {
  const canvas = new OffscreenCanvas(width, height)
  const context = canvas.getContext('2d')
  if (!context) throw new Error('canvas has no 2d context')
  context.putImageData(new ImageData(pixels as Uint8ClampedArray<ArrayBuffer>, width, height), 0, 0)
  const blob = await canvas.convertToBlob({ type: 'image/png' })
  return new Uint8Array(await blob.arrayBuffer())
}

self.onmessage = async (event: MessageEvent<PngRequest>) => {
  const { id } = event.data
  try {
    const bytes = await encode(event.data)
    reply({ id, bytes }, [bytes.buffer])
  } catch (error) {
    reply({ id, message: error instanceof Error ? error.message : String(error) })
  }
}
