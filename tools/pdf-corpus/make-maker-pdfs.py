#!/usr/bin/python3
"""Makes PDFs with the PDF makers of this machine, for the corpus runs of
tools/inplace-check/corpus-table.py. Every file holds headings, paragraphs,
a list, a table and a footnote; most have columns, links and bookmarks.

Makers and files (NAME.pdf in OUT_DIR):
  lo-en lo-ru lo-ja lo-ar lo-hi  LibreOffice (Writer, flat ODF) in English,
                                 Russian, Japanese, Arabic and Hindi: two
                                 columns, a table, footnotes, a bulleted and a
                                 numbered list, a text box, a running head,
                                 a web link and a link to a later heading;
  groff-gropdf                   groff -ms with tbl, through gropdf (-Tpdf);
  groff-gs                       the same through groff -Tps and ghostscript;
  gs                             hand-written PostScript through ghostscript,
                                 with pdfmark links and bookmarks, lines
                                 that run close to the right edge and an
                                 italic line whose last letter overhangs it;
  cairo                          pycairo's PDF surface (toy text, a link tag
                                 and outline entries);
  reportlab                      ReportLab platypus with bookmarks, an
                                 internal link and a table;
  pdftex                         pdfLaTeX with hyperref, two columns on its
                                 second page;
  dvipdfmx                       the same LaTeX source through latex and
                                 dvipdfmx (xdvipdfmx);
  weasyprint                     HTML and CSS columns through WeasyPrint;
  qt                             Qt's QPdfWriter painting a QTextDocument of
                                 two columns, a list, a table, a footnote and
                                 a link (the qt-pdf tool beside this script,
                                 built into BUILD/tools/pdf-corpus; its path
                                 in TOLVANE_QT_PDF).
A maker that is missing is passed over with a note on stderr.

Usage: make-maker-pdfs.py OUT_DIR [NAME...]
"""

import os
import shutil
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

# --- texts ------------------------------------------------------------------

EN = [
    "The valley trust met four times this year and agreed on a new plan for the garden by the river.",
    "Members planted trees along the bank and repaired the old bridge near the mill before the winter rains.",
    "The greenhouse is open to the public on Sundays, and the school visits it every second Thursday.",
    "Subscriptions rose by a tenth, while the summer fair brought in more than in any year before it.",
    "Next year the trust will rebuild the wall of the orchard and plant a meadow of wild flowers.",
    "Volunteers keep the paths clear, count the birds in spring and write the monthly letter to members.",
]
RU = [
    "Совет долины собирался четыре раза в этом году и согласовал новый план сада у реки.",
    "Участники посадили деревья вдоль берега и починили старый мост у мельницы до зимних дождей.",
    "Теплица открыта для посетителей по воскресеньям, а школа приходит туда каждый второй четверг.",
    "Взносы выросли на десятую часть, а летняя ярмарка принесла больше, чем когда-либо прежде.",
    "В следующем году совет восстановит стену фруктового сада и засеет луг полевыми цветами.",
    "Добровольцы расчищают тропинки, весной считают птиц и пишут ежемесячное письмо участникам.",
]
JA = [
    "当会は今年四回の会合を開き、川沿いの庭園の新しい計画について合意しました。",
    "会員は冬の雨の前に川岸に木を植え、水車小屋の近くの古い橋を修理しました。",
    "温室は日曜日に一般に公開されており、学校は隔週の木曜日に見学に来ます。",
    "会費は一割増え、夏祭りの収入はこれまでのどの年よりも多くなりました。",
    "来年は果樹園の塀を建て直し、野の花の草地を作る予定です。",
    "ボランティアは小道を整え、春には鳥を数え、会員への月刊の手紙を書いています。",
]
AR = [
    "اجتمعت جمعية الوادي أربع مرات هذا العام واتفقت على خطة جديدة للحديقة قرب النهر.",
    "زرع الأعضاء أشجارا على الضفة وأصلحوا الجسر القديم قرب الطاحونة قبل أمطار الشتاء.",
    "البيت الزجاجي مفتوح للجمهور أيام الأحد وتزوره المدرسة كل يوم خميس ثان.",
    "ارتفعت الاشتراكات بمقدار العشر وجلب معرض الصيف أكثر مما جلب في أي عام قبله.",
    "في العام القادم ستعيد الجمعية بناء سور البستان وتزرع مرجا من الزهور البرية.",
    "يحافظ المتطوعون على نظافة الممرات ويعدون الطيور في الربيع ويكتبون الرسالة الشهرية.",
]
HI = [
    "घाटी न्यास ने इस वर्ष चार बार बैठक की और नदी के पास बगीचे की नई योजना पर सहमति दी।",
    "सदस्यों ने सर्दियों की बारिश से पहले किनारे पर पेड़ लगाए और चक्की के पास पुराना पुल ठीक किया।",
    "ग्रीनहाउस रविवार को जनता के लिए खुला रहता है और विद्यालय हर दूसरे गुरुवार को आता है।",
    "सदस्यता शुल्क में दसवें हिस्से की वृद्धि हुई और ग्रीष्म मेले ने पहले से अधिक आय दी।",
    "अगले वर्ष न्यास बाग की दीवार फिर से बनाएगा और जंगली फूलों का घास का मैदान लगाएगा।",
    "स्वयंसेवक रास्ते साफ रखते हैं, वसंत में पक्षियों की गिनती करते हैं और मासिक पत्र लिखते हैं।",
]

LANGS = {
    # code: sentences, headings, body font, rtl, ODF language and country
    "en": (EN, ["Annual report of the valley trust", "The year in the garden", "Accounts", "Plans for next year"],
           "Liberation Serif", False, ("en", "GB")),
    "ru": (RU, ["Годовой отчёт совета долины", "Год в саду", "Счета", "Планы на следующий год"],
           "Liberation Serif", False, ("ru", "RU")),
    "ja": (JA, ["谷の会の年次報告", "庭園の一年", "会計", "来年の計画"], "Noto Sans CJK JP", False, ("ja", "JP")),
    "ar": (AR, ["التقرير السنوي لجمعية الوادي", "عام في الحديقة", "الحسابات", "خطط العام القادم"],
           "Noto Naskh Arabic", True, ("ar", "EG")),
    "hi": (HI, ["घाटी न्यास की वार्षिक रिपोर्ट", "बगीचे में एक वर्ष", "लेखा", "अगले वर्ष की योजनाएँ"],
           "Noto Sans Devanagari", False, ("hi", "IN")),
}


def paragraph(sentences, seed, count):
    """`count` sentences picked in a fixed order from the list."""
    n = len(sentences)
    return " ".join(sentences[(seed * 7 + i * 5) % n] for i in range(count))


# --- LibreOffice --------------------------------------------------------------

def lo_document(lang):
    sentences, heads, font, rtl, (language, country) = LANGS[lang]
    direction = ' style:writing-mode="rl-tb"' if rtl else ""
    align = ' fo:text-align="end"' if rtl else ""
    ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
          'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
          'xmlns:xlink="http://www.w3.org/1999/xlink"')
    text_props = (f'style:font-name="{font}" style:font-name-asian="{font}" style:font-name-complex="{font}" '
                  f'fo:language="{language}" fo:country="{country}" style:language-asian="{language}" '
                  f'style:country-asian="{country}" style:language-complex="{language}" '
                  f'style:country-complex="{country}"')

    def p(text, style="Standard"):
        return f'<text:p text:style-name="{style}">{text}</text:p>'

    def h(text, level, bookmark=None):
        mark = f'<text:bookmark text:name="{bookmark}"/>' if bookmark else ""
        return (f'<text:h text:style-name="Heading_20_{level}" text:outline-level="{level}">{mark}'
                f'{escape(text)}</text:h>')

    def note(n, text):
        return (f'<text:note text:id="n{n}" text:note-class="footnote"><text:note-citation>{n}</text:note-citation>'
                f'<text:note-body>{p(escape(text), "Footnote")}</text:note-body></text:note>')

    def items(texts, style):
        return (f'<text:list text:style-name="{style}">'
                + "".join(f"<text:list-item>{p(escape(t), 'List')}</text:list-item>" for t in texts)
                + "</text:list>")

    body = h(heads[0], 1)
    body += p(escape(paragraph(sentences, 1, 3)) + note(1, sentences[3]))
    body += p('<text:a xlink:type="simple" xlink:href="https://example.org/trust">' + escape(sentences[2][:40])
              + '</text:a> · <text:a xlink:type="simple" xlink:href="#plans">' + escape(heads[3]) + "</text:a>")
    # A text box anchored to the paragraph, beside the text.
    body += p('<draw:frame draw:style-name="Box" draw:name="Box1" text:anchor-type="paragraph" svg:x="10.5cm" '
              'svg:y="0cm" svg:width="6cm" draw:z-index="0"><draw:text-box fo:min-height="2cm">'
              + p(escape(sentences[4]), "BoxText") + "</draw:text-box></draw:frame>" + escape(paragraph(sentences, 2, 2)))
    body += h(heads[1], 2)
    body += items([sentences[i] for i in range(3)], "Bullets")
    body += items([sentences[i] for i in range(3, 6)], "Numbers")
    body += '<text:section text:style-name="Cols" text:name="Columns">'
    for i in range(6):
        body += p(escape(paragraph(sentences, 10 + i, 3 + i % 3)) + (note(2, sentences[5]) if i == 2 else ""))
    body += "</text:section>"
    body += h(heads[2], 2)
    rows = [[heads[2], "2025", "2026"]] + [[sentences[i].split()[0].strip(".,،।"), f"{1200 + 37 * i}",
                                             f"{1300 + 41 * i}"] for i in range(4)]
    body += '<table:table table:name="Accounts"><table:table-column table:number-columns-repeated="3"/>'
    for row in rows:
        body += "<table:table-row>" + "".join(
            f'<table:table-cell table:style-name="Cell" office:value-type="string">{p(escape(c), "CellText")}'
            "</table:table-cell>" for c in row) + "</table:table-row>"
    body += "</table:table>"
    for i in range(8):
        body += p(escape(paragraph(sentences, 20 + i, 4)))
    body += h(heads[3], 2, bookmark="plans")
    for i in range(3):
        body += p(escape(paragraph(sentences, 30 + i, 3)))

    return f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document {ns} office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls><style:font-face style:name="{font}" svg:font-family="'{font}'"/></office:font-face-decls>
<office:styles>
<style:style style:name="Standard" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="0.2cm"{align}{direction}/><style:text-properties {text_props} fo:font-size="11pt" fo:hyphenate="false"/></style:style>
<style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph" style:parent-style-name="Standard" style:default-outline-level="1"><style:paragraph-properties fo:margin-top="0.4cm" fo:margin-bottom="0.2cm"/><style:text-properties fo:font-size="16pt" fo:font-weight="bold" style:font-weight-asian="bold" style:font-weight-complex="bold"/></style:style>
<style:style style:name="Heading_20_2" style:display-name="Heading 2" style:family="paragraph" style:parent-style-name="Standard" style:default-outline-level="2"><style:paragraph-properties fo:margin-top="0.3cm" fo:margin-bottom="0.15cm"/><style:text-properties fo:font-size="13pt" fo:font-weight="bold" style:font-weight-asian="bold" style:font-weight-complex="bold"/></style:style>
<style:style style:name="List" style:family="paragraph" style:parent-style-name="Standard"/>
<style:style style:name="Footnote" style:family="paragraph" style:parent-style-name="Standard"><style:text-properties fo:font-size="9pt"/></style:style>
<style:style style:name="CellText" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:margin-bottom="0cm"/><style:text-properties fo:font-size="10pt"/></style:style>
<style:style style:name="BoxText" style:family="paragraph" style:parent-style-name="Standard"><style:text-properties fo:font-size="10pt" fo:font-style="italic"/></style:style>
<text:list-style style:name="Bullets"><text:list-level-style-bullet text:level="1" text:bullet-char="•"><style:list-level-properties text:space-before="0.4cm" text:min-label-width="0.5cm"/></text:list-level-style-bullet></text:list-style>
<text:list-style style:name="Numbers"><text:list-level-style-number text:level="1" style:num-format="1" style:num-suffix="."><style:list-level-properties text:space-before="0.4cm" text:min-label-width="0.6cm"/></text:list-level-style-number></text:list-style>
</office:styles>
<office:automatic-styles>
<style:style style:name="Cell" style:family="table-cell"><style:table-cell-properties fo:border="0.5pt solid #000000" fo:padding="0.1cm"/></style:style>
<style:style style:name="Cols" style:family="section"><style:section-properties><style:columns fo:column-count="2" fo:column-gap="0.8cm"/></style:section-properties></style:style>
<style:style style:name="Box" style:family="graphic"><style:graphic-properties fo:border="0.5pt solid #000000" fo:padding="0.15cm" style:wrap="parallel" style:horizontal-pos="from-left" style:vertical-pos="from-top"/></style:style>
<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="1.5cm" fo:margin-bottom="1.2cm" fo:margin-left="2cm" fo:margin-right="2cm"{direction}/><style:header-style/><style:footer-style/></style:page-layout>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"><style:header><text:p>{escape(heads[0])}</text:p></style:header><style:footer><text:p><text:page-number/></text:p></style:footer></style:master-page></office:master-styles>
<office:body><office:text>{body}</office:text></office:body></office:document>
"""


def soffice(src, out_dir, tmp):
    profile = os.path.join(tmp, "profile")
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "pdf",
                    "--outdir", out_dir, src], check=True, capture_output=True, timeout=600)


def make_lo(lang):
    def make(out, tmp):
        src = os.path.join(tmp, os.path.splitext(os.path.basename(out))[0] + ".fodt")
        with open(src, "w") as f:
            f.write(lo_document(lang))
        soffice(src, os.path.dirname(out), tmp)
    return make


# --- groff ------------------------------------------------------------------

def groff_source():
    lines = [".TL", "Annual report of the valley trust", ".AU", "The valley trust", ".NH", "The year in the garden"]
    for i in range(3):
        lines += [".PP", paragraph(EN, 40 + i, 3) + ("\\**" if i == 0 else "")]
        if i == 0:
            lines += [".FS", EN[3], ".FE"]
    lines += [".IP \\(bu 3", EN[0], ".IP \\(bu 3", EN[1], ".IP 1. 3", EN[2], ".IP 2. 3", EN[4]]
    lines += [".NH", "Accounts", ".PP", "The accounts of the year:", ".TS", "center box;", "l n n.",
              "Item\t2025\t2026", "_", "Subscriptions\t1,240\t1,410", "Summer fair\t860\t1,095",
              "Seeds and tools\t312\t298", ".TE", ".2C", ".NH", "Plans for next year"]
    for i in range(8):
        lines += [".PP", paragraph(EN, 50 + i, 4)]
    return "\n".join(lines) + "\n"


def make_groff(device):
    def make(out, tmp):
        src = os.path.join(tmp, "report.ms")
        with open(src, "w") as f:
            f.write(groff_source())
        if device == "pdf":
            with open(out, "wb") as f:
                subprocess.run(["groff", "-ms", "-t", "-Tpdf", src], stdout=f, check=True, timeout=120)
        else:
            ps = os.path.join(tmp, "report.ps")
            with open(ps, "wb") as f:
                subprocess.run(["groff", "-ms", "-t", "-Tps", src], stdout=f, check=True, timeout=120)
            gs_pdf(ps, out)
    return make


# --- ghostscript ------------------------------------------------------------

def ps_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def wrap_words(text, chars):
    out, line = [], ""
    for w in text.split():
        if line and len(line) + 1 + len(w) > chars:
            out.append(line)
            line = w
        else:
            line = f"{line} {w}" if line else w
    return out + ([line] if line else [])


def gs_postscript():
    ps = ["%!PS", "<< /PageSize [612 792] >> setpagedevice",
          "[ /Title (Annual report of the valley trust) /DOCINFO pdfmark"]
    # Page 1: a heading with bookmarks and a link, one column of text set to
    # within a few points of the right edge, a small table.
    ps += ["[ /Title (The year in the garden) /Page 1 /View [/XYZ 0 740 0] /OUT pdfmark",
           "[ /Title (Plans for next year) /Page 2 /View [/XYZ 0 740 0] /OUT pdfmark",
           "/NimbusSans-Bold findfont 18 scalefont setfont", "54 740 moveto (The year in the garden) show",
           "[ /Rect [54 700 300 712] /Border [0 0 0] /Page 2 /View [/XYZ 0 740 0] /Subtype /Link /ANN pdfmark",
           "[ /Rect [320 700 560 712] /Border [0 0 0] /Action << /Subtype /URI /URI (https://example.org/trust) >>"
           " /Subtype /Link /ANN pdfmark",
           "/NimbusSans-Regular findfont 10 scalefont setfont",
           "54 702 moveto (See the plans for next year) show 320 702 moveto (The trust on the web) show"]
    y = 670
    for i in range(3):
        for line in wrap_words(paragraph(EN, 60 + i, 3), 112):
            # Justified to the right margin at 600 of 612: the lines run close to the edge.
            ps.append(f"54 {y} moveto {ps_string(line)} dup stringwidth pop 546 exch sub "
                      f"1 index length 1 sub 1 max div 0 32 4 -1 roll widthshow")
            y -= 13
        y -= 8
    for r, row in enumerate([["Item", "2025", "2026"], ["Subscriptions", "1,240", "1,410"],
                             ["Summer fair", "860", "1,095"]]):
        for c, cell in enumerate(row):
            ps.append(f"{54 + 160 * c} {y - 16 * r} moveto {ps_string(cell)} show")
    ps.append("showpage")
    # Page 2: two columns.
    ps += ["/NimbusSans-Bold findfont 14 scalefont setfont", "54 740 moveto (Plans for next year) show",
           "/NimbusRoman-Regular findfont 10 scalefont setfont"]
    for col, x in enumerate((54, 318)):
        y = 710
        for i in range(3):
            for line in wrap_words(paragraph(EN, 70 + 3 * col + i, 3), 50):
                ps.append(f"{x} {y} moveto {ps_string(line)} show")
                y -= 12
            y -= 8
    ps.append("showpage")
    # Page 3: a 20-point italic line set to end 0.4 points before the right edge (its last
    # letter's glyph box overhangs the edge) over a plain paragraph.
    ps += ["/NimbusSans-Italic findfont 20 scalefont setfont",
           "54 720 moveto (The valley trust met four times this year and agreed on a turf) "
           "dup stringwidth pop 557.6 exch sub 1 index length 1 sub div 0 3 -1 roll ashow",
           "/NimbusSans-Regular findfont 10 scalefont setfont"]
    y = 690
    for line in wrap_words(paragraph(EN, 75, 4), 100):
        ps.append(f"54 {y} moveto {ps_string(line)} show")
        y -= 12
    ps.append("showpage")
    return "\n".join(ps) + "\n"


def gs_pdf(ps, out):
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", f"-sOutputFile={out}", ps],
                   check=True, capture_output=True, timeout=120)


def make_gs(out, tmp):
    ps = os.path.join(tmp, "report.ps")
    with open(ps, "w") as f:
        f.write(gs_postscript())
    gs_pdf(ps, out)


# --- cairo ------------------------------------------------------------------

def make_cairo(out, tmp):
    import cairo
    surface = cairo.PDFSurface(out, 595, 842)
    ctx = cairo.Context(surface)
    top = surface.add_outline(cairo.PDF_OUTLINE_ROOT, "Annual report of the valley trust", "page=1", 0)
    for page in range(2):
        ctx.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
        ctx.set_font_size(18)
        heading = ["The year in the garden", "Plans for next year"][page]
        ctx.move_to(50, 70)
        if page == 0:
            ctx.tag_begin(cairo.TAG_LINK, "dest='plans'")
        ctx.show_text(heading)
        if page == 0:
            ctx.tag_end(cairo.TAG_LINK)
        else:
            ctx.tag_begin(cairo.TAG_DEST, "name='plans'")
            ctx.tag_end(cairo.TAG_DEST)
        surface.add_outline(top, heading, f"page={page + 1} pos=[50 50]", 0)
        ctx.select_font_face("DejaVu Serif", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
        ctx.set_font_size(10.5)
        y = 100
        for i in range(5):
            if page == 1 and i == 2:
                ctx.tag_begin(cairo.TAG_LINK, "uri='https://example.org/trust'")
            for line in wrap_words(paragraph(EN, 80 + 5 * page + i, 3), 85):
                ctx.move_to(50, y)
                ctx.show_text(line)
                y += 14
            if page == 1 and i == 2:
                ctx.tag_end(cairo.TAG_LINK)
            y += 8
        for r, row in enumerate([["Item", "2025", "2026"], ["Subscriptions", "1,240", "1,410"],
                                 ["Summer fair", "860", "1,095"]]):
            for c, cell in enumerate(row):
                ctx.move_to(60 + 150 * c, y + 16 * r)
                ctx.show_text(cell)
        ctx.rectangle(55, y - 12, 450, 16 * 3 + 4)
        ctx.set_line_width(0.5)
        ctx.stroke()
        ctx.show_page()
    surface.finish()


# --- ReportLab ----------------------------------------------------------------

def make_reportlab(out, tmp):
    from reportlab.lib import colors
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.platypus import (ListFlowable, ListItem, PageBreak, Paragraph, SimpleDocTemplate, Spacer,
                                    Table, TableStyle)

    class Doc(SimpleDocTemplate):
        def afterFlowable(self, flowable):
            if isinstance(flowable, Paragraph) and flowable.style.name.startswith("Heading"):
                key = "h%d" % id(flowable)
                self.canv.bookmarkPage(key)
                self.canv.addOutlineEntry(flowable.getPlainText(), key, int(flowable.style.name[-1]) - 1)

    styles = getSampleStyleSheet()
    story = [Paragraph("Annual report of the valley trust", styles["Heading1"]),
             Paragraph(paragraph(EN, 90, 3) + "<super>1</super>", styles["BodyText"]),
             Paragraph('See the <a href="#plans" color="blue">plans for next year</a> and '
                       '<a href="https://example.org/trust" color="blue">the web site</a>.', styles["BodyText"]),
             Paragraph("The year in the garden", styles["Heading2"]),
             ListFlowable([ListItem(Paragraph(EN[i], styles["BodyText"])) for i in range(3)], bulletType="bullet"),
             Paragraph("Accounts", styles["Heading2"])]
    t = Table([["Item", "2025", "2026"], ["Subscriptions", "1,240", "1,410"], ["Summer fair", "860", "1,095"],
               ["Seeds and tools", "312", "298"]])
    t.setStyle(TableStyle([("GRID", (0, 0), (-1, -1), 0.5, colors.black)]))
    story += [t, Spacer(1, 12)]
    for i in range(4):
        story.append(Paragraph(paragraph(EN, 91 + i, 4), styles["BodyText"]))
    story.append(Paragraph("<font size=8><super>1</super> " + EN[3] + "</font>", styles["BodyText"]))
    story.append(PageBreak())
    story.append(Paragraph('<a name="plans"/>Plans for next year', styles["Heading2"]))
    for i in range(4):
        story.append(Paragraph(paragraph(EN, 95 + i, 4), styles["BodyText"]))
    Doc(out, pagesize=A4, title="Annual report", invariant=1).build(story)


# --- TeX --------------------------------------------------------------------

def latex_source(driver):
    body = [r"\documentclass[11pt,a4paper]{article}", r"\usepackage[T1]{fontenc}",
            rf"\usepackage[{driver}]{{hyperref}}", r"\begin{document}", r"\title{Annual report of the valley trust}",
            r"\author{The valley trust}", r"\maketitle", r"\tableofcontents", r"\section{The year in the garden}",
            paragraph(EN, 100, 3) + r"\footnote{" + EN[3] + "}", "",
            r"See the plans in section~\ref{plans} and \href{https://example.org/trust}{the web site}.", "",
            r"\begin{itemize}"] + [r"\item " + EN[i] for i in range(3)] + [r"\end{itemize}",
            r"\begin{enumerate}"] + [r"\item " + EN[i] for i in range(3, 6)] + [r"\end{enumerate}",
            r"\section{Accounts}", r"\begin{tabular}{|l|r|r|}\hline Item & 2025 & 2026\\\hline",
            r"Subscriptions & 1,240 & 1,410\\ Summer fair & 860 & 1,095\\\hline\end{tabular}", "",
            r"\twocolumn", r"\section{Plans for next year}\label{plans}"]
    body += [paragraph(EN, 101 + i, 4) + "\n" for i in range(10)]
    body += [r"\end{document}"]
    return "\n".join(body) + "\n"


def make_tex(engine):
    def make(out, tmp):
        src = os.path.join(tmp, "report.tex")
        with open(src, "w") as f:
            f.write(latex_source("pdftex" if engine == "pdflatex" else "dvipdfmx"))
        for _ in range(2):  # the second run resolves the table of contents and the references
            subprocess.run([engine, "-interaction=nonstopmode", "-halt-on-error", "report.tex"], cwd=tmp,
                           check=True, capture_output=True, timeout=180)
        if engine == "latex":
            subprocess.run(["dvipdfmx", "-q", "-o", out, "report.dvi"], cwd=tmp, check=True, capture_output=True,
                           timeout=120)
        else:
            shutil.copyfile(os.path.join(tmp, "report.pdf"), out)
    return make


# --- HTML -------------------------------------------------------------------

def make_weasyprint(out, tmp):
    items = "".join(f"<li>{escape(EN[i])}</li>" for i in range(3))
    cols = "".join(f"<p>{escape(paragraph(EN, 110 + i, 4))}</p>" for i in range(6))
    html = f"""<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Annual report</title><style>
@page {{ size: A4; margin: 2cm; @bottom-center {{ content: counter(page) }} }}
body {{ font-family: 'DejaVu Serif'; font-size: 10.5pt }}
.cols {{ column-count: 2; column-gap: 1cm }}
table {{ border-collapse: collapse }} td, th {{ border: 0.5pt solid black; padding: 2pt 6pt }}
.note {{ font-size: 8pt }}
</style></head><body>
<h1>Annual report of the valley trust</h1>
<p>{escape(paragraph(EN, 120, 3))}<sup>1</sup></p>
<p>See the <a href="#plans">plans for next year</a> and <a href="https://example.org/trust">the web site</a>.</p>
<h2>The year in the garden</h2><ul>{items}</ul>
<h2>Accounts</h2><table><tr><th>Item</th><th>2025</th><th>2026</th></tr>
<tr><td>Subscriptions</td><td>1,240</td><td>1,410</td></tr><tr><td>Summer fair</td><td>860</td><td>1,095</td></tr></table>
<p class="note"><sup>1</sup> {escape(EN[3])}</p>
<h2 id="plans" style="break-before: page">Plans for next year</h2><div class="cols">{cols}</div>
</body></html>"""
    src = os.path.join(tmp, "report.html")
    with open(src, "w") as f:
        f.write(html)
    subprocess.run(["weasyprint", src, out], check=True, capture_output=True, timeout=180)


def make_qt(out, tmp):
    # Qt's rich text has no CSS columns: the two columns of the first page are a table's cells.
    cols = "".join("<td width='50%' valign='top'>" + "".join(f"<p>{escape(paragraph(EN, 10 + 3 * c + i, 3))}</p>"
                                                             for i in range(3)) + "</td>" for c in range(2))
    items = "".join(f"<li>{escape(EN[i])}</li>" for i in range(3))
    plans = "".join(f"<p>{escape(paragraph(EN, 30 + i, 4))}</p>" for i in range(5))
    html = f"""<html><body style="font-family: 'Liberation Serif'; font-size: 11pt">
<h1>Field notes on the upper valley</h1><table width="100%" cellspacing="12"><tr>{cols}</tr></table>
<h2>The year in the garden</h2><ul>{items}</ul>
<p>{escape(paragraph(EN, 20, 3))}<sup>1</sup> The accounts are on <a href="https://example.org/trust">the web site</a>.</p>
<h2>Accounts</h2><table border="1" cellspacing="0" cellpadding="4"><tr><th>Item</th><th>2025</th><th>2026</th></tr>
<tr><td>Subscriptions</td><td>1,240</td><td>1,410</td></tr><tr><td>Summer fair</td><td>860</td><td>1,095</td></tr></table>
<p style="font-size: 8pt"><sup>1</sup> {escape(EN[3])}</p>
<h2 style="page-break-before: always">Plans for next year</h2>{plans}</body></html>"""
    src = os.path.join(tmp, "report.html")
    with open(src, "w") as f:
        f.write(html)
    subprocess.run([os.environ["TOLVANE_QT_PDF"], src, out], check=True, capture_output=True, timeout=120,
                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=tmp))


MAKERS = {
    "lo-en": ("LibreOffice", "soffice", make_lo("en")),
    "lo-ru": ("LibreOffice", "soffice", make_lo("ru")),
    "lo-ja": ("LibreOffice", "soffice", make_lo("ja")),
    "lo-ar": ("LibreOffice", "soffice", make_lo("ar")),
    "lo-hi": ("LibreOffice", "soffice", make_lo("hi")),
    "groff-gropdf": ("groff gropdf", "groff", make_groff("pdf")),
    "groff-gs": ("groff ghostscript", "groff", make_groff("ps")),
    "gs": ("ghostscript", "gs", make_gs),
    "cairo": ("cairo", None, make_cairo),
    "reportlab": ("ReportLab", None, make_reportlab),
    "pdftex": ("pdfTeX", "pdflatex", make_tex("pdflatex")),
    "dvipdfmx": ("dvipdfmx", "dvipdfmx", make_tex("latex")),
    "weasyprint": ("WeasyPrint", "weasyprint", make_weasyprint),
    "qt": ("Qt", os.environ.get("TOLVANE_QT_PDF", "qt-pdf"), make_qt),
}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_dir = os.path.abspath(sys.argv[1])
    names = sys.argv[2:] or list(MAKERS)
    os.makedirs(out_dir, exist_ok=True)
    failed = 0
    for name in names:
        label, program, make = MAKERS[name]
        if program and shutil.which(program) is None:
            print(f"make-maker-pdfs: {name}: {program} is not installed", file=sys.stderr)
            continue
        with tempfile.TemporaryDirectory(prefix=f"maker-{name}-") as tmp:
            try:
                make(os.path.join(out_dir, name + ".pdf"), tmp)
            except (subprocess.CalledProcessError, subprocess.TimeoutExpired, ImportError) as e:
                detail = getattr(e, "stderr", b"") or b""
                print(f"make-maker-pdfs: {name} ({label}) failed: {e} {detail[-400:].decode(errors='replace')}",
                      file=sys.stderr)
                failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
