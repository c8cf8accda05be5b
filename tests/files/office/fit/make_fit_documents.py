#!/usr/bin/python3
"""Writes the documents of the fitting tests into the folder given first:

- fit-deck.pptx (pptxgenjs): text boxes with word wrap on and off, boxes
  filled close to their height, a box far too small for its text, and a
  table with a note just below it;
- fit-rows.docx (python-docx): a table whose rows have an exact height;
- fit-exact-row.docx (python-docx): a table of rows with an exact height and
  paragraphs in Liberation Sans without spacing, whose first cell holds a line that fills most
  of its width;
- fit-textbox.docx (python-docx): a text box holding a table, anchored with
  square wrapping, written as Word does with a VML fallback.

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

document = docx.Document()
document.styles["Normal"].font.name = "Liberation Sans"
document.add_paragraph("Opening times")
table = document.add_table(rows=2, cols=3)
for r, texts in enumerate([("Opening hours of the shop", "Monday", "Friday"), ("Marker", "Closed", "Sunday")]):
    row = table.rows[r]
    row.height = Pt(20)
    row.height_rule = WD_ROW_HEIGHT_RULE.EXACTLY
    for c, text in enumerate(texts):
        row.cells[c].text = text
        row.cells[c].paragraphs[0].paragraph_format.space_after = Pt(0)
document.add_paragraph("After the table")
document.save(os.path.join(OUT, "fit-exact-row.docx"))

# A python-docx document whose first paragraph anchors a text box holding a
# table, written as Word does: a DrawingML shape with a VML fallback.
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
TABLE = ('<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="2000"/>'
         '<w:gridCol w:w="2000"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>Opening hours</w:t></w:r></w:p></w:tc>'
         '<w:tc><w:p><w:r><w:t>Daily</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>')
TEXT_BOX = (
    '<w:r xmlns:w="' + W + '" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" '
    'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
    'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
    'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" '
    'xmlns:v="urn:schemas-microsoft-com:vml">'
    '<mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor distT="0" distB="0" distL="114300" '
    'distR="114300" simplePos="0" relativeHeight="2" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">'
    '<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>'
    '<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>'
    '<wp:extent cx="2743200" cy="457200"/><wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapSquare wrapText="bothSides"/>'
    '<wp:docPr id="1" name="Box 1"/><wp:cNvGraphicFramePr/><a:graphic><a:graphicData '
    'uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp><wps:cNvSpPr txBox="1"/>'
    '<wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="2743200" cy="457200"/></a:xfrm><a:prstGeom prst="rect">'
    '<a:avLst/></a:prstGeom></wps:spPr><wps:txbx><w:txbxContent>' + TABLE + '</w:txbxContent></wps:txbx>'
    '<wps:bodyPr rot="0" vert="horz" wrap="square" lIns="91440" tIns="45720" rIns="91440" bIns="45720" anchor="t">'
    '<a:noAutofit/></wps:bodyPr></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>'
    '<mc:Fallback><w:pict><v:shape id="Box1" type="#_x0000_t202" style="position:absolute;width:216pt;'
    'height:36pt;z-index:2"><v:textbox style="mso-fit-shape-to-text:f"><w:txbxContent>' + TABLE +
    '</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>')

from lxml import etree  # noqa: E402  (python-docx depends on it)

document = docx.Document()
anchor = document.add_paragraph("Visitor information")
anchor._p.append(etree.fromstring(TEXT_BOX))
document.add_paragraph("The museum is closed on public holidays.")
document.save(os.path.join(OUT, "fit-textbox.docx"))
