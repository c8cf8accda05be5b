#!/usr/bin/python3
"""Makes the real Office packages the package tests read, with real tools.

  make_packages.py OUT_DIR PPTXGENJS_NODE_MODULES

python-docx and openpyxl (Debian's, hence /usr/bin/python3) write a Word
document and a workbook; pptxgenjs (from the dependency cache) writes a
presentation; LibreOffice converts flat ODF sources written here to .docx,
.pptx and .xlsx, one headless run per target with its own profile.
A stamp with this script's checksum keeps the results between test runs.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.dont_write_bytecode = True  # nothing written into the source tree
import fixture_stamp  # noqa: E402

OUT = sys.argv[1]
NODE_MODULES = sys.argv[2]
finish = fixture_stamp.start(OUT, __file__)


def png(width, height, rgb):
    """A small solid-colour PNG."""
    row = b"\0" + bytes(rgb) * width
    raw = row * height

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


# python-docx: runs, a table, header and footer, a picture, core properties.
import docx  # noqa: E402
from docx.shared import Inches  # noqa: E402

d = docx.Document()
d.core_properties.title = "Fixture & title"
d.add_heading("Package fixture", level=1)
p = d.add_paragraph("Plain text, ")
p.add_run("bold").bold = True
p.add_run(" and ")
p.add_run("italic").italic = True
p.add_run(" with <angles> & ampersands.")
d.add_paragraph("日本語のテキスト。Ελληνικά. Ünïcödé.")
table = d.add_table(rows=2, cols=2)
for r in range(2):
    for c in range(2):
        table.cell(r, c).text = "cell %d,%d" % (r, c)
pic = os.path.join(OUT, "pic.png")
open(pic, "wb").write(png(16, 16, (200, 30, 30)))
d.add_picture(pic, width=Inches(1))
d.sections[0].header.paragraphs[0].text = "Header text"
d.sections[0].footer.paragraphs[0].text = "Footer text"
d.save(os.path.join(OUT, "python-docx.docx"))
os.remove(pic)

# openpyxl: two sheets, shared strings, numbers, a formula.
import openpyxl  # noqa: E402

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Sales"
ws["A1"] = "Region"
ws["B1"] = "Amount"
for i, (region, amount) in enumerate([("North", 10), ("South", 20), ("東京", 30)], start=2):
    ws.cell(row=i, column=1, value=region)
    ws.cell(row=i, column=2, value=amount)
ws["B5"] = "=SUM(B2:B4)"
other = wb.create_sheet("Notes & more")
other["A1"] = "Second sheet text"
wb.save(os.path.join(OUT, "openpyxl.xlsx"))

# pptxgenjs: text runs, a table and speaker notes on three slides.
PPTXGENJS = r"""
const pptxgen = require('pptxgenjs');
const pres = new pptxgen();
for (let i = 1; i <= 3; i++) {
  const s = pres.addSlide();
  s.addText(`Slide ${i} title text`, { x: 1, y: 1, w: 8, h: 1, fontSize: 24 });
  s.addText([{ text: 'Bold part ', options: { bold: true } }, { text: 'and plain & <angled> text.' }],
            { x: 1, y: 2.5, w: 8, h: 1 });
  if (i === 2) s.addTable([['Cell A', 'Cell B'], ['Cell C', 'Cell D']].map(r => r.map(t => ({ text: t }))),
                          { x: 1, y: 4, w: 6 });
  s.addNotes(`Speaker notes ${i}`);
}
pres.writeFile({ fileName: process.argv[2] }).catch(e => { console.error(e); process.exit(1); });
"""
with tempfile.TemporaryDirectory(prefix="tolvane-pptxgenjs-") as work:
    script = os.path.join(work, "make.js")
    open(script, "w").write(PPTXGENJS)
    subprocess.run(["node", script, os.path.join(OUT, "pptxgenjs.pptx")], check=True, timeout=120,
                   env=dict(os.environ, NODE_PATH=NODE_MODULES), stdout=subprocess.DEVNULL)

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
      'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" '
      'office:version="1.3"')


def flat(kind, body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<office:document %s office:mimetype='
            '"application/vnd.oasis.opendocument.%s"><office:body>%s</office:body></office:document>\n' %
            (NS, kind, body))


sources = tempfile.mkdtemp(prefix="tolvane-office-src-")
open(os.path.join(sources, "libreoffice.fodt"), "w", encoding="utf-8").write(
    flat("text", '<office:text><text:h text:outline-level="1">Writer fixture</text:h>'
         '<text:p>First paragraph with <text:span>a span</text:span> &amp; more.</text:p>'
         '<text:p>Zweiter Absatz: Größe, 中文段落。</text:p>'
         '<table:table table:name="T"><table:table-column table:number-columns-repeated="2"/>'
         '<table:table-row><table:table-cell><text:p>A1 text</text:p></table:table-cell>'
         '<table:table-cell><text:p>B1 text</text:p></table:table-cell></table:table-row></table:table>'
         '</office:text>'))
pages = "".join(
    '<draw:page draw:name="page%d"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="4cm">'
    '<draw:text-box><text:p>Slide %d title text</text:p><text:p>Second line &amp; more</text:p>'
    '</draw:text-box></draw:frame></draw:page>' % (i, i) for i in (1, 2, 3))
open(os.path.join(sources, "libreoffice.fodp"), "w", encoding="utf-8").write(
    flat("presentation", "<office:presentation>%s</office:presentation>" % pages))
rows = "".join(
    '<table:table-row><table:table-cell office:value-type="string"><text:p>Row %d label</text:p>'
    '</table:table-cell><table:table-cell office:value-type="float" office:value="%d"><text:p>%d</text:p>'
    '</table:table-cell></table:table-row>' % (i, i, i) for i in range(1, 6))
open(os.path.join(sources, "libreoffice.fods"), "w", encoding="utf-8").write(
    flat("spreadsheet", '<office:spreadsheet><table:table table:name="Data">%s</table:table>'
         '</office:spreadsheet>' % rows))

for source, target in (("libreoffice.fodt", "docx"), ("libreoffice.fodp", "pptx"), ("libreoffice.fods", "xlsx")):
    profile = tempfile.mkdtemp(prefix="tolvane-lo-profile-")
    try:
        subprocess.run(["soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + profile,
                        "--convert-to", target, "--outdir", OUT, os.path.join(sources, source)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
shutil.rmtree(sources, ignore_errors=True)

for name in ("python-docx.docx", "openpyxl.xlsx", "pptxgenjs.pptx", "libreoffice.docx", "libreoffice.pptx", "libreoffice.xlsx"):
    if not os.path.exists(os.path.join(OUT, name)):
        sys.exit("missing " + name)
finish()
