import type { ChangeSet } from '@codemirror/state'

/** The text after the changes, built from slices of the text before them (no copy of the rest). */
export function applyChanges(before: string, changes: ChangeSet): string {
  let after = ''
  let position = 0
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    after += before.slice(position, fromA) + inserted.toString()
    position = toA
  })
  return after + before.slice(position)
}
