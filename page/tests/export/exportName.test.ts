import { describe, expect, it } from 'vitest'
import { exportFileName } from '../../src/utils/exportName'

describe('exportFileName', () => {
  it.each([
    ['C:\\docs\\a.b.md', '.docx', 'a.b.docx'],
    ['C:\\docs\\a.b.md', '.html', 'a.b.html'],
    ['/home/u/notes.md', '.html', 'notes.html'],
    ['/home/u/README', '.docx', 'README.docx'],
    ['/home/u/README', '.html', 'README.html'],
    ['/home/u/.bashrc', '.docx', '.docx'],
    ['/home/u/trailing.', '.html', 'trailing..html'],
    ['/home/u/dir/', '.docx', 'document.docx'],
    // a backslash is part of a file name on a system whose paths start with "/"
    ['/home/u/back\\slash.md', '.docx', 'back\\slash.docx'],
    [null, '.docx', 'document.docx'],
    [undefined, '.html', 'document.html'],
    ['', '.html', 'document.html'],
  ])('%s with %s gives %s', (path, extension, expected) => {
    expect(exportFileName(path, extension)).toBe(expected)
  })
})
