// Encodes pictures as PNG away from the page's thread: a bitmap in, the PNG file's bytes out.
import type { PngReply, PngRequest } from './pngEncoding'

const reply = (message: PngReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(message, transfer)

async function encode(bitmap: ImageBitmap): Promise<Uint8Array> {
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height)
  const context = canvas.getContext('2d')
  if (!context) throw new Error('canvas has no 2d context')
  context.drawImage(bitmap, 0, 0)
  bitmap.close()
  const blob = await canvas.convertToBlob({ type: 'image/png' })
  return new Uint8Array(await blob.arrayBuffer())
}

self.onmessage = async (event: MessageEvent<PngRequest>) => {
  const { id, bitmap } = event.data
  try {
    const bytes = await encode(bitmap)
    reply({ id, bytes }, [bytes.buffer])
  } catch (error) {
    reply({ id, message: error instanceof Error ? error.message : String(error) })
  }
}
