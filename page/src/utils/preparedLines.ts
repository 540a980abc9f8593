import { Text } from '@codemirror/state'

// The editor's lines of one large text about to be shown, split in a task before the one that
// shows it, so that this task has less to do before the window can paint again.
let prepared: { text: string; lines: Text } | null = null

/** Splits `text` into the editor's lines now, for the editor that shows it next. */
export function prepareLines(text: string): void {
  prepared = { text, lines: Text.of(text.split(/\r\n?|\n/)) }
}

/** The lines prepared for `text`, or else `text` for the editor to split; what was prepared is let go either way. */
export function takeLines(text: string): Text | string {
  const lines = prepared?.text === text ? prepared.lines : text
  prepared = null
  return lines
}
