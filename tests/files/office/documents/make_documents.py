#!/usr/bin/python3
"""Makes the Word and PowerPoint documents the loading tests read, with real tools.

  make_documents.py OUT_DIR PPTXGENJS_NODE_MODULES

python-docx (Debian's, hence /usr/bin/python3) writes Word documents with
styled runs, links (some with two text items in one run), tabs, breaks and
nested tables; LibreOffice converts the flat ODF sources written here to
.docx and .pptx (footnotes, comments, text boxes, fields, right-to-left text,
symbol fonts, slides with layouts and masters, speaker notes, tables);
pptxgenjs writes a deck with a chart, a slide master with a placeholder, a
symbol-font bullet and right-to-left text, and one of two-paragraph frames.
A SmartArt diagram and a Word chart, which none of these tools write, are
added to copies of those packages part by part, as Office lays them out.
Each LibreOffice run gets its own profile.
A stamp with this script's checksum keeps the results between test runs.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

OUT = sys.argv[1]
NODE_MODULES = sys.argv[2]
STAMP = os.path.join(OUT, "stamp")
ME = hashlib.sha256(open(__file__, "rb").read()).hexdigest()

if os.path.exists(STAMP) and open(STAMP).read() == ME:
    sys.exit(0)
shutil.rmtree(OUT, ignore_errors=True)
os.makedirs(OUT)

# ---------------------------------------------------------------------------
# python-docx

import docx  # noqa: E402
from docx.enum.text import WD_BREAK  # noqa: E402
from docx.oxml import OxmlElement  # noqa: E402
from docx.oxml.ns import qn  # noqa: E402
from docx.shared import RGBColor  # noqa: E402


def add_hyperlink(paragraph, url, text):
    part = paragraph.part
    rid = part.relate_to(url, docx.opc.constants.RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
    link = OxmlElement("w:hyperlink")
    link.set(qn("r:id"), rid)
    run = OxmlElement("w:r")
    props = OxmlElement("w:rPr")
    style = OxmlElement("w:rStyle")
    style.set(qn("w:val"), "Hyperlink")
    props.append(style)
    run.append(props)
    t = OxmlElement("w:t")
    t.text = text
    run.append(t)
    link.append(run)
    paragraph._p.append(link)


d = docx.Document()
d.core_properties.title = "Styled runs"
d.add_paragraph("A plain paragraph with one formatting only.")
p = d.add_paragraph("Plain text, ")
p.add_run("bold").bold = True
p.add_run(" and ")
p.add_run("italic").italic = True
p.add_run(" and ")
p.add_run("red").font.color.rgb = RGBColor(0xC0, 0x10, 0x10)
p.add_run(" words in a longer regular sentence.")
p = d.add_paragraph("Read the ")
add_hyperlink(p, "https://example.org/", "manual online")
p.add_run(" before you start the machine.")
p = d.add_paragraph("Before the tab")
p.add_run().add_tab()
p.add_run("after the tab and before the break")
p.add_run().add_break(WD_BREAK.LINE)
p.add_run("after the break.")
d.add_paragraph("12.5 % 2024-01-01")
table = d.add_table(rows=2, cols=2)
table.cell(0, 0).text = "Outer cell one"
table.cell(0, 1).text = "Outer cell two"
table.cell(1, 0).text = "Outer cell three"
inner = table.cell(1, 1).add_table(rows=1, cols=2)
inner.cell(0, 0).text = "Inner cell left"
inner.cell(0, 1).text = "Inner cell right"
d.add_paragraph("After the table.")
d.sections[0].header.paragraphs[0].text = "Header of the document"
d.sections[0].footer.paragraphs[0].text = "Footer of the document"
d.save(os.path.join(OUT, "styled.docx"))

# Links whose one run holds two text items, as Word writes a link typed with a
# tab or pasted in two pieces.
d = docx.Document()
for items in (("manual", " online"), ("manual", None, "online")):
    p = d.add_paragraph("Read the ")
    add_hyperlink(p, "https://example.org/", items[0])
    run = p._p[-1][-1]
    for item in items[1:]:
        if item is None:
            run.append(OxmlElement("w:tab"))
            continue
        t = OxmlElement("w:t")
        t.set(qn("xml:space"), "preserve")
        t.text = item
        run.append(t)
    p.add_run(" before you start the machine.")
d.save(os.path.join(OUT, "links.docx"))

# ---------------------------------------------------------------------------
# LibreOffice

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" '
      'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:dc="http://purl.org/dc/elements/1.1/" '
      'xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0" '
      'xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.3"')

FODT = """<?xml version="1.0" encoding="UTF-8"?>
<office:document %s office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
 <style:font-face style:name="Wingdings" svg:font-family="Wingdings" style:font-charset="x-symbol"/>
</office:font-face-decls>
<office:styles/>
<office:automatic-styles>
 <style:style style:name="Bold" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
 <style:style style:name="Sym" style:family="text"><style:text-properties style:font-name="Wingdings"/></style:style>
 <style:style style:name="Rtl" style:family="paragraph"><style:paragraph-properties style:writing-mode="rl-tb" fo:text-align="end"/></style:style>
 <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"/></style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="pm1">
  <style:header><text:p>Running header text</text:p></style:header>
  <style:footer><text:p>Running footer text</text:p></style:footer>
 </style:master-page>
</office:master-styles>
<office:body><office:text>
<text:p>A sentence with a <text:span text:style-name="Bold">bold</text:span> word in it.</text:p>
<text:p>A sentence with a note<text:note text:id="n1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>The text of the footnote.</text:p></text:note-body></text:note> at its end.</text:p>
<text:p>Commented words<office:annotation><dc:creator>Reviewer</dc:creator><text:p>A remark about the words.</text:p></office:annotation> stay here.</text:p>
<text:p>Page <text:page-number text:select-page="current">1</text:page-number> of the report.</text:p>
<text:p>Before the tab<text:tab/>after the tab<text:line-break/>after the break.</text:p>
<text:p><draw:frame draw:name="Box" text:anchor-type="paragraph" svg:width="6cm" svg:height="2cm"><draw:text-box><text:p>Words inside a text box.</text:p></draw:text-box></draw:frame>The paragraph that holds the box.</text:p>
<text:p text:style-name="Rtl">مرحبا بالعالم الجميل</text:p>
<text:p>Smile <text:span text:style-name="Sym">&#xF04A;</text:span> please.</text:p>
</office:text></office:body></office:document>
""" % NS


def slide(name, title, body_paragraphs, notes=None, extra=""):
    body = "".join("<text:p>%s</text:p>" % b for b in body_paragraphs)
    notes_xml = ""
    if notes:
        notes_xml = ('<presentation:notes><draw:page-thumbnail presentation:class="page"/>'
                     '<draw:frame presentation:class="notes" svg:x="2cm" svg:y="14cm" svg:width="17cm" svg:height="10cm">'
                     '<draw:text-box><text:p>%s</text:p></draw:text-box></draw:frame></presentation:notes>' % notes)
    return ('<draw:page draw:name="%s" draw:master-page-name="Default" presentation:presentation-page-layout-name="AL1T1">'
            '<draw:frame presentation:style-name="Default-title" presentation:class="title" svg:x="2cm" svg:y="1cm" '
            'svg:width="24cm" svg:height="3cm"><draw:text-box><text:p>%s</text:p></draw:text-box></draw:frame>'
            '<draw:frame presentation:style-name="Default-outline1" presentation:class="outline" svg:x="2cm" '
            'svg:y="5cm" svg:width="24cm" svg:height="12cm">'
            '<draw:text-box>%s</draw:text-box></draw:frame>%s%s</draw:page>') % (name, title, body, extra, notes_xml)


TABLE = ('<draw:frame svg:x="2cm" svg:y="15cm" svg:width="12cm" svg:height="2cm"><table:table>'
         '<table:table-column/><table:table-column/>'
         '<table:table-row><table:table-cell><text:p>Left cell</text:p></table:table-cell>'
         '<table:table-cell><text:p>Right cell</text:p></table:table-cell></table:table-row>'
         '</table:table></draw:frame>')

BOX = ('<draw:frame svg:x="16cm" svg:y="15cm" svg:width="8cm" svg:height="2cm"><draw:text-box>'
       '<text:p>שלום עולם</text:p></draw:text-box></draw:frame>')

FODP = """<?xml version="1.0" encoding="UTF-8"?>
<office:document %s office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:styles>
 <style:style style:name="Default-title" style:family="presentation"><style:text-properties fo:font-size="44pt"/></style:style>
 <style:style style:name="Default-outline1" style:family="presentation"><style:text-properties fo:font-size="28pt"/></style:style>
</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" fo:page-height="21cm"/></style:page-layout>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Default" style:page-layout-name="PM1">
  <draw:frame presentation:style-name="Default-title" presentation:class="title" presentation:placeholder="true"
   svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm"><draw:text-box/></draw:frame>
  <draw:frame presentation:style-name="Default-outline1" presentation:class="outline" presentation:placeholder="true"
   svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="12cm"><draw:text-box/></draw:frame>
 </style:master-page>
</office:master-styles>
<office:body><office:presentation>
%s
%s
</office:presentation></office:body></office:document>
""" % (NS,
       slide("First", "The first slide", ["This is a line", "that continues here", "Part one", "Next part"],
             notes="Speaker notes of the first slide.", extra=TABLE + BOX),
       slide("Second", "The second slide", ["One point.", "Another point."]))


def convert(source_name, text, target):
    work = tempfile.mkdtemp(prefix="tolvane-lo-")
    try:
        src = os.path.join(work, source_name)
        open(src, "w", encoding="utf-8").write(text)
        profile = "file://" + os.path.join(work, "profile")
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", target,
                        "--outdir", OUT, src], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=300)
    finally:
        shutil.rmtree(work, ignore_errors=True)


convert("writer.fodt", FODT, "docx:MS Word 2007 XML")

# Tracked changes and bookmarks.
CHANGES = """<?xml version="1.0" encoding="UTF-8"?>
<office:document %s office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:tracked-changes>
 <text:changed-region text:id="ct1"><text:insertion><office:change-info><dc:creator>Editor</dc:creator>
  <dc:date>2024-01-01T10:00:00</dc:date></office:change-info></text:insertion></text:changed-region>
 <text:changed-region text:id="ct2"><text:deletion><office:change-info><dc:creator>Editor</dc:creator>
  <dc:date>2024-01-01T10:00:00</dc:date></office:change-info><text:p>removed words</text:p></text:deletion></text:changed-region>
</text:tracked-changes>
<text:p>Kept words <text:change-start text:change-id="ct1"/>inserted words<text:change-end text:change-id="ct1"/> and the end.</text:p>
<text:p>Before <text:change text:change-id="ct2"/>after the deletion.</text:p>
<text:p>A <text:bookmark-start text:name="one"/>marked<text:bookmark-end text:name="one"/> word.</text:p>
<text:p>A range <text:bookmark-start text:name="two"/>starts here</text:p>
<text:p>and ends<text:bookmark-end text:name="two"/> in the next paragraph.</text:p>
<text:p>Plain last paragraph.</text:p>
</office:text></office:body></office:document>
""" % NS
convert("changes.fodt", CHANGES, "docx:MS Word 2007 XML")
convert("impress.fodp", FODP, "pptx:Impress MS PowerPoint 2007 XML")

# ---------------------------------------------------------------------------
# pptxgenjs

PPTXGENJS = r"""
const pptxgen = require('pptxgenjs');
const pres = new pptxgen();
pres.defineSlideMaster({ title: 'MASTER', objects: [
  { placeholder: { options: { name: 'body', type: 'body', x: 0.5, y: 1.5, w: 9, h: 3, fontSize: 20 },
                   text: 'Master body prompt' } } ] });
const s1 = pres.addSlide({ masterName: 'MASTER' });
s1.addText('Placeholder text from the master', { placeholder: 'body' });
s1.addChart(pres.charts.BAR, [{ name: 'Revenue', labels: ['North', 'South'], values: [10, 20] }],
            { x: 1, y: 4.6, w: 5, h: 1, showTitle: true, title: 'Quarterly results' });
const s2 = pres.addSlide();
s2.addText([{ text: '\uF0FC', options: { fontFace: 'Wingdings' } }, { text: ' Checked item on the list' }],
           { x: 1, y: 1, w: 6, h: 0.6, fontSize: 18 });
s2.addText('مرحبا بكم في العرض', { x: 1, y: 2, w: 6, h: 0.6, rtlMode: true, lang: 'ar-SA', fontSize: 18 });
s2.addNotes('Notes of the second slide');
pres.writeFile({ fileName: process.argv[2] }).catch(e => { console.error(e); process.exit(1); });
"""
# A text frame of two paragraphs, each a sentence of its own.
FRAMES = r"""
const pptxgen = require('pptxgenjs');
const pres = new pptxgen();
const s = pres.addSlide();
s.addText([{ text: 'Quarterly planning meeting', options: { breakLine: true } },
           { text: 'Review of the current schedule' }],
          { x: 1, y: 1, w: 8, h: 1.5, fontSize: 24 });
s.addText([{ text: 'Budget for the coming year', options: { breakLine: true } },
           { text: 'Hiring plans and open positions' }],
          { x: 1, y: 3, w: 8, h: 1.5, fontSize: 18 });
pres.writeFile({ fileName: process.argv[2] }).catch(e => { console.error(e); process.exit(1); });
"""
# A presentation that was never given a slide.
NO_SLIDES = r"""
const pptxgen = require('pptxgenjs');
new pptxgen().writeFile({ fileName: process.argv[2] }).catch(e => { console.error(e); process.exit(1); });
"""
with tempfile.TemporaryDirectory(prefix="tolvane-pptxgenjs-") as work:
    for source, name in ((PPTXGENJS, "pptxgenjs.pptx"), (NO_SLIDES, "no-slides.pptx"), (FRAMES, "frames.pptx")):
        script = os.path.join(work, "make.js")
        open(script, "w").write(source)
        subprocess.run(["node", script, os.path.join(OUT, name)], check=True, timeout=120,
                       env=dict(os.environ, NODE_PATH=NODE_MODULES), stdout=subprocess.DEVNULL)

# ---------------------------------------------------------------------------
# A SmartArt diagram on the first slide of the LibreOffice deck, and a chart in
# a copy of the python-docx document.

A = "http://schemas.openxmlformats.org/drawingml/2006/main"
DGM = "http://schemas.openxmlformats.org/drawingml/2006/diagram"
DSP = "http://schemas.microsoft.com/office/drawing/2008/diagram"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def points(texts):
    return "".join('<dgm:pt modelId="{%d}"><dgm:prSet/><dgm:spPr/><dgm:t><a:bodyPr/><a:lstStyle/><a:p><a:r>'
                   '<a:rPr lang="en-US"/><a:t>%s</a:t></a:r></a:p></dgm:t></dgm:pt>' % (i + 10, t)
                   for i, t in enumerate(texts))


def diagram_data(texts):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<dgm:dataModel xmlns:dgm="%s" xmlns:a="%s">'
            '<dgm:ptLst><dgm:pt modelId="{1}" type="doc"><dgm:prSet/><dgm:spPr/><dgm:t><a:bodyPr/><a:lstStyle/>'
            '<a:p><a:endParaRPr lang="en-US"/></a:p></dgm:t></dgm:pt>%s</dgm:ptLst><dgm:cxnLst/><dgm:bg/><dgm:whole/>'
            '<dgm:extLst><a:ext uri="http://schemas.microsoft.com/office/drawing/2008/diagram">'
            '<dsp:dataModelExt xmlns:dsp="%s" relId="rId90" minVer="http://schemas.openxmlformats.org/drawingml/2006/diagram"/>'
            '</a:ext></dgm:extLst></dgm:dataModel>') % (DGM, A, points(texts), DSP)


def diagram_drawing(texts):
    shapes = "".join('<dsp:sp modelId="{%d}"><dsp:nvSpPr><dsp:cNvPr id="0" name=""/><dsp:cNvSpPr/></dsp:nvSpPr>'
                     '<dsp:spPr/><dsp:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-US"/><a:t>%s</a:t>'
                     '</a:r></a:p></dsp:txBody></dsp:sp>' % (i + 20, t) for i, t in enumerate(texts))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<dsp:drawing xmlns:dgm="%s" xmlns:dsp="%s" '
            'xmlns:a="%s"><dsp:spTree><dsp:nvGrpSpPr><dsp:cNvPr id="0" name=""/><dsp:cNvGrpSpPr/></dsp:nvGrpSpPr>'
            '<dsp:grpSpPr/>%s</dsp:spTree></dsp:drawing>') % (DGM, DSP, A, shapes)


def rewrite(source, target, change):
    with zipfile.ZipFile(source) as zin, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zout:
        names = zin.namelist()
        for name in names:
            data = zin.read(name)
            data = change(name, data)
            zout.writestr(name, data)
        for name, data in change(None, None):
            zout.writestr(name, data)


def smartart(target, drawing_texts):
    data_texts = ["Plan the work", "Build the parts", "Ship the product"]

    def change(name, data):
        if name is None:
            return [("ppt/diagrams/data1.xml", diagram_data(data_texts)),
                    ("ppt/diagrams/drawing1.xml", diagram_drawing(drawing_texts))]
        if name == "[Content_Types].xml":
            data = data.replace(b"</Types>", (
                '<Override PartName="/ppt/diagrams/data1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawingml.diagramData+xml"/>'
                '<Override PartName="/ppt/diagrams/drawing1.xml" ContentType="application/vnd.ms-office.drawingml.diagramDrawing+xml"/>'
                '</Types>').encode())
        if name == "ppt/slides/_rels/slide2.xml.rels":
            data = data.replace(b"</Relationships>", (
                '<Relationship Id="rId89" Type="%s/diagramData" Target="../diagrams/data1.xml"/>'
                '<Relationship Id="rId90" Type="http://schemas.microsoft.com/office/2007/relationships/diagramDrawing" '
                'Target="../diagrams/drawing1.xml"/></Relationships>' % REL).encode())
        return data

    rewrite(os.path.join(OUT, "impress.pptx"), os.path.join(OUT, target), change)


smartart("smartart.pptx", ["Plan the work", "Build the parts", "Ship the product"])
smartart("smartart-extra.pptx", ["Plan the work", "Build the parts", "Ship the product", "Extra label"])

CHART = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<c:chartSpace '
         'xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:a="%s"><c:chart><c:title><c:tx>'
         '<c:rich><a:bodyPr/><a:p><a:r><a:t>Word chart title</a:t></a:r></a:p></c:rich></c:tx></c:title>'
         '</c:chart></c:chartSpace>') % A


def word_chart(name, data):
    if name is None:
        return [("word/charts/chart1.xml", CHART)]
    if name == "[Content_Types].xml":
        data = data.replace(b"</Types>", b'<Override PartName="/word/charts/chart1.xml" ContentType='
                            b'"application/vnd.openxmlformats-officedocument.drawingml.chart+xml"/></Types>')
    return data


rewrite(os.path.join(OUT, "styled.docx"), os.path.join(OUT, "chart.docx"), word_chart)

open(STAMP, "w").write(ME)
