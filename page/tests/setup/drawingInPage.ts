import { vi } from 'vitest'

vi.mock('../../src/utils/preview/drawingFrame', () => ({
  loadDrawingLibrary: async () => (await import('mermaid')).default,
}))
