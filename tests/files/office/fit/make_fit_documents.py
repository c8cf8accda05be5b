#!/usr/bin/python3
"""Writes the documents of the fitting tests into the folder given first:

- fit-deck.pptx (pptxgenjs): text boxes with word wrap on and off, boxes
  filled close to their height, a box far too small for its text, and a
  table with a note just below it;
- fit-rows.docx (python-docx): a table whose rows have an exact height.

Usage: make_fit_documents.py OUT_DIR PPTXGENJS_NODE_MODULES
"""

import os
import subprocess
import sys
import tempfile

import docx
from docx.enum.table import WD_ROW_HEIGHT_RULE
from docx.shared import Pt

OUT = sys.argv[1]
NODE_MODULES = sys.argv[2]
os.makedirs(OUT, exist_ok=True)

DECK = r"""
const pptxgen = require('pptxgenjs');
const pres = new pptxgen();
const s = pres.addSlide();
const box = { fontFace: 'Arial', valign: 'top', margin: 0 };
s.addText('Quarterly revenue grew in every region we serve', Object.assign({
  x: 0.4, y: 0.3, w: 4.2, h: 0.62, fontSize: 18 }, box));
s.addText('Net sales', Object.assign({ x: 5.0, y: 0.3, w: 1.3, h: 0.5, fontSize: 16, wrap: false }, box));
s.addText('Operating margin improved', Object.assign({ x: 6.8, y: 0.3, w: 2.8, h: 0.9, fontSize: 16 }, box));
s.addText('Customers renewed their contracts early this year',
          Object.assign({ x: 5.0, y: 1.3, w: 4.6, h: 0.62, fontSize: 16 }, box));
const rows = [
  [{ text: 'Regional sales' }, { text: 'Growth rate' }, { text: 'Outlook' }],
  [{ text: 'North' }, { text: 'Steady' }, { text: 'High' }],
  [{ text: 'South' }, { text: 'Rising' }, { text: 'Fair' }],
];
s.addTable(rows, { x: 0.4, y: 2.4, w: 4.2, colW: [1.4, 1.4, 1.4], rowH: 0.32, fontFace: 'Arial', fontSize: 12,
                   margin: 0.05, border: { type: 'solid', pt: 1, color: '888888' } });
s.addText('Source: internal figures', Object.assign({ x: 0.4, y: 3.41, w: 6.0, h: 0.35, fontSize: 12 }, box));
s.addText('This box holds far more words than it can ever show', Object.assign({
  x: 0.4, y: 4.3, w: 2.0, h: 0.3, fontSize: 14 }, box));
pres.writeFile({ fileName: process.argv[2] }).catch(e => { console.error(e); process.exit(1); });
"""

with tempfile.TemporaryDirectory(prefix="tolvane-fit-") as work:
    script = os.path.join(work, "deck.js")
    open(script, "w").write(DECK)
    subprocess.run(["node", script, os.path.join(OUT, "fit-deck.pptx")], check=True, timeout=120,
                   env=dict(os.environ, NODE_PATH=NODE_MODULES), stdout=subprocess.DEVNULL)

document = docx.Document()
document.add_paragraph("Prices of the season")
table = document.add_table(rows=2, cols=2)
for r, texts in enumerate([("Item", "Price"), ("Tea", "Four euros")]):
    row = table.rows[r]
    row.height = Pt(18)
    row.height_rule = WD_ROW_HEIGHT_RULE.EXACTLY
    for c, text in enumerate(texts):
        row.cells[c].text = text
document.save(os.path.join(OUT, "fit-rows.docx"))
