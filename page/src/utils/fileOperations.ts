import { save, writeFile } from '../shell'

// Stand-in until the document operations land: asks for a path and writes the bytes.
export async function exportFile(defaultName: string, data: Uint8Array, extension: string): Promise<boolean> {
  const path = await save({ defaultPath: defaultName, filters: [{ name: extension.toUpperCase(), extensions: [extension] }] })
  if (!path) return false
  await writeFile(path, data)
  return true
}
