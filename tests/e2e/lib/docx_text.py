"""Prints the text of every paragraph of a DOCX file, tables and links included, as JSON."""
import json
import sys

import docx
from docx.oxml.ns import qn

document = docx.Document(sys.argv[1])
SPACES = {qn('w:tab'), qn('w:br'), qn('w:cr')}


def text(paragraph):
    parts = []
    for node in paragraph.iter():
        if node.tag == qn('w:t'):
            parts.append(node.text or '')
        elif node.tag in SPACES:
            parts.append(' ')
    return ''.join(parts)


print(json.dumps([text(p) for p in document.element.body.iter(qn('w:p'))], ensure_ascii=False))
