/**
 * Drawings taken out of the page by a pass, by source text, so that the same pass can put an
 * unchanged diagram or chart back in a new place instead of drawing it again.
 */
export class DrawnPool<T> {
  private entries = new Map<string, T[]>()

  take(key: string): T | undefined {
    const list = this.entries.get(key)
    const item = list?.shift()
    if (list && list.length === 0) this.entries.delete(key)
    return item
  }

  add(key: string, item: T): void {
    const list = this.entries.get(key)
    if (list) list.push(item)
    else this.entries.set(key, [item])
  }

  /** Empties the pool and gives what nobody took. */
  drain(): T[] {
    const left = [...this.entries.values()].flat()
    this.entries.clear()
    return left
  }
}
