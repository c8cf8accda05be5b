#!/usr/bin/python3
"""Real PDFs for looking at page plans, made by real tools:

- report.pdf (python-docx, LibreOffice): a title, a table of contents with dot
  leaders, headings, a bulleted list, a table and footnote-sized notes under a rule;
- paper.pdf (groff -ms with eqn, ghostscript): a two-column paper with a formula;
- slides.pdf (pptxgenjs, LibreOffice): a slide deck;
- form.pdf (ghostscript): labels and values joined by drawn rules;
- japanese.pdf (python-docx, LibreOffice): horizontal Japanese text.

make-plan-pdfs.py OUT_DIR NODE_MODULES
"""

import os
import shutil
import subprocess
import sys
import tempfile

OUT = sys.argv[1]
NODE_MODULES = sys.argv[2] if len(sys.argv) > 2 else ""
os.makedirs(OUT, exist_ok=True)
WORK = tempfile.mkdtemp(prefix="plan-pdfs-")


def soffice_pdf(source):
    profile = os.path.join(WORK, "lo-profile")
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "pdf",
                    "--outdir", OUT, source], check=True, timeout=240, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def report():
    from docx import Document
    from docx.enum.text import WD_TAB_ALIGNMENT, WD_TAB_LEADER
    from docx.shared import Pt, Cm

    d = Document()
    d.add_heading("Annual Report of the Riverside Garden Society", 0)
    d.add_paragraph("Contents").runs[0].bold = True
    for title, page in [("Introduction", 1), ("The year in the garden", 1), ("Accounts", 2), ("Members", 2)]:
        p = d.add_paragraph()
        p.paragraph_format.tab_stops.add_tab_stop(Cm(15), WD_TAB_ALIGNMENT.RIGHT, WD_TAB_LEADER.DOTS)
        p.add_run(f"{title}\t{page}")
    d.add_heading("Introduction", 1)
    d.add_paragraph(
        "The society met four times this year and agreed on a new plan for the garden. Members planted "
        "trees along the river, repaired the old bridge near the mill and opened the glasshouse to "
        "visitors on Sundays. The committee thanks every volunteer who gave their time.")
    d.add_heading("The year in the garden", 1)
    d.add_paragraph(
        "Spring came late, and the first weeks were spent clearing the paths after the floods. By June "
        "the beds were full again, and the summer fair raised more than in any year before.")
    for item in ["Forty new trees along the river bank", "A repaired bridge near the mill",
                 "Sunday openings of the glasshouse"]:
        d.add_paragraph(item, style="List Bullet")
    d.add_heading("Accounts", 1)
    table = d.add_table(rows=4, cols=3)
    table.style = "Table Grid"
    for r, row in enumerate([("Item", "2025", "2026"), ("Subscriptions", "1,240", "1,410"),
                             ("Summer fair", "860", "1,095"), ("Seeds and tools", "-530", "-612")]):
        for c, text in enumerate(row):
            table.cell(r, c).text = text
    d.add_paragraph("The accounts were checked by two members who do not sit on the committee.")
    notes = d.add_paragraph("1 Figures in pounds, rounded to the nearest pound.")
    notes.runs[0].font.size = Pt(8)
    notes2 = d.add_paragraph("2 The fair was held on the first Saturday of July.")
    notes2.runs[0].font.size = Pt(8)
    path = os.path.join(WORK, "report.docx")
    d.save(path)
    soffice_pdf(path)


def japanese():
    from docx import Document
    from docx.oxml.ns import qn

    d = Document()
    style = d.styles["Normal"]
    style.font.name = "IPAGothic"
    style.element.rPr.rFonts.set(qn("w:eastAsia"), "IPAGothic")
    d.add_heading("年次報告書", 1)
    d.add_paragraph("当会は今年四回の会合を開き、庭園の新しい計画について合意しました。会員は川沿いに木を"
                    "植え、水車小屋の近くの古い橋を修理しました。日曜日には温室を一般に公開しています。")
    d.add_paragraph("春の訪れは遅く、最初の数週間は洪水の後の道の片付けに費やされました。六月には花壇が再び"
                    "満開になり、夏祭りではこれまでで最も多くの寄付が集まりました。")
    d.add_paragraph("2026年7月4日")
    path = os.path.join(WORK, "japanese.docx")
    d.save(path)
    soffice_pdf(path)


def paper():
    ms = r""".TL
Reading Order in Two Columns
.AU
A. Writer
.2C
.NH
Introduction
.PP
Pages set in two columns are read column by column. A reader who follows the
lines across the page mixes the two columns and loses the thread of the text.
This short paper shows a page in two columns with a displayed formula.
.PP
The second paragraph goes on with more words so that the first column fills
up and the text flows into the second column of the same page, as papers do.
.EQ
E = m c sup 2 + sum from i=1 to n x sub i
.EN
.NH
Method
.PP
We measured the left edge of every line and grouped the lines by their
columns. Lines that share a column and follow each other at the body spacing
form one paragraph; a wider gap starts the next paragraph.
.PP
The method was tried on thirty pages from journals and reports, and it found
the columns of every page that had them. It left single-column pages as they
were, and it kept headings apart from the paragraphs that follow them.
.NH
Results
.PP
Every paragraph was found in its column, and no paragraph joined text from
both columns. The formula stayed apart from the text around it.
"""
    src = os.path.join(WORK, "paper.ms")
    ps = os.path.join(WORK, "paper.ps")
    with open(src, "w") as f:
        f.write(ms)
    with open(ps, "wb") as out:
        subprocess.run(["groff", "-ms", "-e", "-Tps", src], check=True, stdout=out, timeout=60)
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                    f"-sOutputFile={os.path.join(OUT, 'paper.pdf')}", ps], check=True, timeout=60)


def form():
    ps = r"""%!PS
/Helvetica-Bold findfont 16 scalefont setfont
72 740 moveto (Membership application) show
/Helvetica findfont 11 scalefont setfont
/row { /y exch def /v exch def /l exch def
  72 y moveto l show
  0.5 setlinewidth 0.6 setgray 180 y 2 sub moveto 480 y 2 sub lineto stroke 0 setgray
  190 y moveto v show } def
(Name) (Ann Baker) 700 row
(Address) (4 Mill Lane, Riverside) 676 row
(Date of birth) (1984-03-12) 652 row
(Member since) (2019) 628 row
(Signature) () 604 row
/Helvetica findfont 9 scalefont setfont
72 560 moveto (Please return this form to the secretary before the end of the month.) show
showpage
"""
    src = os.path.join(WORK, "form.ps")
    with open(src, "w") as f:
        f.write(ps)
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                    f"-sOutputFile={os.path.join(OUT, 'form.pdf')}", src], check=True, timeout=60)


def slides():
    script = os.path.join(WORK, "deck.js")
    with open(script, "w") as f:
        f.write(r"""
const pptxgen = require('pptxgenjs');
const p = new pptxgen();
let s = p.addSlide();
s.addText('Riverside Garden Society', {x: 0.5, y: 1.5, w: 9, h: 1, fontSize: 36, bold: true, align: 'center'});
s.addText('Report to the members, July 2026', {x: 0.5, y: 2.6, w: 9, h: 0.6, fontSize: 20, align: 'center'});
s = p.addSlide();
s.addText('What we did this year', {x: 0.5, y: 0.3, w: 9, h: 0.8, fontSize: 28, bold: true});
s.addText([
  {text: 'Planted forty trees along the river', options: {bullet: true}},
  {text: 'Repaired the bridge near the mill', options: {bullet: true}},
  {text: 'Opened the glasshouse on Sundays', options: {bullet: true}},
], {x: 0.7, y: 1.3, w: 8.5, h: 3, fontSize: 20});
p.writeFile({fileName: process.argv[2]});
""")
    pptx = os.path.join(WORK, "slides.pptx")
    subprocess.run(["node", script, pptx], check=True, timeout=120, env=dict(os.environ, NODE_PATH=NODE_MODULES),
                   stdout=subprocess.DEVNULL)
    soffice_pdf(pptx)


for make in (report, paper, form, slides, japanese):
    make()
shutil.rmtree(WORK, ignore_errors=True)
