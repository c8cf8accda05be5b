#!/usr/bin/python3
"""Makes the Word and PowerPoint documents the loading tests read, with real tools.

  make_documents.py OUT_DIR

python-docx (Debian's, hence /usr/bin/python3) writes Word documents with
styled runs, links, tabs, breaks and nested tables; LibreOffice converts the
flat ODF sources written here to .docx and .pptx (footnotes, comments, text
boxes, fields, right-to-left text, symbol fonts, slides with layouts and
masters, speaker notes, tables). Each LibreOffice run gets its own profile.
A stamp with this script's checksum keeps the results between test runs.
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

OUT = sys.argv[1]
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
convert("impress.fodp", FODP, "pptx:Impress MS PowerPoint 2007 XML")

open(STAMP, "w").write(ME)
