// Encodes pictures as PNG files away from the page's thread: pixels in, file bytes out.
import { pngFile } from './pngFile'

export interface PngRequest {
  id: number
  rgba: Uint8Array
  width: number
  height: number
}
export type PngReply = { id: number; bytes: Uint8Array } | { id: number; message: string }

self.onmessage = async ({ data: { id, rgba, width, height } }: MessageEvent<PngRequest>) => {
  const post = (reply: PngReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(reply, transfer)
  try {
    const bytes = await pngFile(rgba, width, height)
    post({ id, bytes }, [bytes.buffer])
  } catch (error) {
    post({ id, message: error instanceof Error ? error.message : String(error) })
  }
}
