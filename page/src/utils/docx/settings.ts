// The document's fixed settings, shared by the page's thread and the packing worker; written
// out as the DOCX library spells them, so the page's thread never loads the library.
import type { ILevelsOptions, IStylesOptions } from 'docx'

export const FONT = 'Microsoft YaHei'

/** The nine levels of the ordered lists' numbering, counting from `start`. */
export function numberingLevels(start = 1): ILevelsOptions[] {
  return Array.from({ length: 9 }, (_, level) => ({
    level,
    format: 'decimal',
    text: `%${level + 1}.`,
    alignment: 'left',
    start,
    style: { paragraph: { indent: { left: 720 * (level + 1), hanging: 360 } } },
  }))
}

export const STYLES: IStylesOptions = {
  default: { hyperlink: { run: { color: '0000FF', underline: {} } } },
  paragraphStyles: [
    {
      id: 'Normal',
      name: 'Normal',
      quickFormat: true,
      run: { font: FONT, size: 24, color: '333333' },
      // The rule is written out: a reader that takes a missing one as exact clips pictures to one line.
      paragraph: { spacing: { line: 360, lineRule: 'auto', after: 80 } },
    },
  ],
}
