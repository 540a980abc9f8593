/** One progress report of an export. */
export interface ExportProgress {
  stage: string
  percent: number
  /** Every log line of this export so far, oldest first. */
  logs?: string[]
}

const two = (n: number) => String(n).padStart(2, '0')

/** A log line: the local time of day on the 24-hour clock, then the message. */
export function logLine(message: string, now = new Date()): string {
  return `[${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}] ${message}`
}
