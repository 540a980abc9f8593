"""Reads a DOCX file with python-docx and prints what the export tests check, as JSON."""
import json
import sys

import docx
from docx.oxml.ns import qn

document = docx.Document(sys.argv[1])
section = document.sections[0]


def numbering(paragraph):
    properties = paragraph._p.pPr
    if properties is None or properties.numPr is None:
        return None
    return [int(properties.numPr.numId.val), int(properties.numPr.ilvl.val)]


def all_text(paragraph):
    """The paragraph's text with the text of its links, which `text` leaves out."""
    return ''.join(node.text or '' for node in paragraph._p.iter(qn('w:t')))


print(json.dumps({
    'sections': len(document.sections),
    'page': [section.page_width.twips, section.page_height.twips],
    'margins': [section.top_margin.twips, section.right_margin.twips, section.bottom_margin.twips, section.left_margin.twips],
    'paragraphs': [
        {'style': p.style.name, 'text': p.text, 'numbering': numbering(p), 'allText': all_text(p)}
        for p in document.paragraphs
    ],
    'pictures': [[round(shape.width.emu / 9525), round(shape.height.emu / 9525)] for shape in document.inline_shapes],
    'tables': [
        {'columns': [column.width.twips if column.width else None for column in table.columns],
         'cells': [[cell.text for cell in row.cells] for row in table.rows]}
        for table in document.tables
    ],
    'normal': {
        'font': document.styles['Normal'].font.name,
        'size': document.styles['Normal'].font.size.pt if document.styles['Normal'].font.size else None,
    },
    'headingStyles': [s.name for s in document.styles if s.name.startswith('Heading')],
}, ensure_ascii=False))
