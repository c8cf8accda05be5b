#!/usr/bin/python3
"""Writes one Office file of the given paragraphs with a real tool.

  make_office_file.py OUT PPTXGENJS_NODE_MODULES PARAGRAPH...

By OUT's extension: python-docx writes a Word document (one paragraph each), openpyxl a
workbook (one cell each, down the first column), pptxgenjs a presentation (one slide each).
"""

import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True

out, node_modules, paragraphs = sys.argv[1], sys.argv[2], sys.argv[3:]
ext = os.path.splitext(out)[1].lower()

if ext == ".docx":
    import docx

    d = docx.Document()
    for text in paragraphs:
        d.add_paragraph(text)
    d.save(out)
elif ext == ".xlsx":
    import openpyxl

    wb = openpyxl.Workbook()
    for row, text in enumerate(paragraphs, start=1):
        wb.active.cell(row=row, column=1, value=text)
    wb.save(out)
elif ext == ".pptx":
    script = r"""
const pptxgen = require('pptxgenjs');
const pres = new pptxgen();
for (const text of JSON.parse(process.argv[3])) {
  pres.addSlide().addText(text, { x: 0.5, y: 0.5, w: 9, h: 4, fontSize: 18 });
}
pres.writeFile({ fileName: process.argv[2] }).catch(e => { console.error(e); process.exit(1); });
"""
    import json

    with tempfile.TemporaryDirectory(prefix="tolvane-pptx-") as work:
        path = os.path.join(work, "make.js")
        open(path, "w").write(script)
        subprocess.run(["node", path, out, json.dumps(paragraphs)], check=True, timeout=120,
                       env=dict(os.environ, NODE_PATH=node_modules), stdout=subprocess.DEVNULL)
else:
    sys.exit("unknown kind " + ext)
