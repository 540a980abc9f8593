import type { MermaidConfig } from 'mermaid'

/** What the preview asks of the diagram library; texts and settings cross as plain values. */
export interface DrawingLibrary {
  initialize(config: MermaidConfig): void
  parse(source: string): Promise<unknown>
  render(id: string, source: string): Promise<{ svg: string }>
}

/** The name under which the drawing frame's window offers its library. */
export const FRAME_LIBRARY = 'tolvaneDrawingLibrary'
