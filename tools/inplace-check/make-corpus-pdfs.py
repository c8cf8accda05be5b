#!/usr/bin/python3
"""Writes the report and paper PDFs of the in-place corpus runs, made by
LibreOffice from flat ODF text documents like those of the text-extraction
tests, and a long report of about 300 pages.

- report.pdf: one column in Liberation Serif with a running header and page
  numbers, headings, paragraphs, a ruled table with numbers, footnotes, a web
  link and a link to a heading on a later page (2 pages);
- paper.pdf: two columns in Liberation Sans with a title, headings and
  paragraphs that run over into the second column (2 pages);
- long.pdf: the running-header report with 300 pages of paragraphs, and
  long-within.pdf, its first 560 paragraphs (about 75 pages and 380,000
  characters, within the 100 pages and 400,000 characters that a PDF to
  translate may have); only with the argument "long", or "all".

Usage: make-corpus-pdfs.py OUT_DIR [short|long|all]
"""

import os
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

WORDS = ["translation", "window", "model", "paragraph", "column", "layout", "reader", "document", "local",
         "quiet", "careful", "engine", "river", "mountain", "garden", "letter", "station", "morning", "silver",
         "market", "harbour", "lantern", "meadow", "violet", "thunder", "compass", "pepper", "candle"]


def prose(seed, words):
    state = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    out, in_sentence, sentence_len = [], 0, 10
    for i in range(words):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        w = WORDS[(state >> 16) % len(WORDS)]
        if in_sentence == 0:
            w = w.capitalize()
        in_sentence += 1
        if in_sentence == sentence_len or i + 1 == words:
            w += "."
            in_sentence = 0
            sentence_len = 8 + (state >> 8) % 8
        out.append(w)
    return " ".join(out)


def p(text, style="Standard"):
    return f'<text:p text:style-name="{style}">{text}</text:p>'


def heading(text, level=1, bookmark=None):
    mark = f'<text:bookmark text:name="{bookmark}"/>' if bookmark else ""
    return f'<text:h text:style-name="Heading_20_{level}" text:outline-level="{level}">{mark}{escape(text)}</text:h>'


def fodt(body, columns=1, header="", footer=False, font="Liberation Serif"):
    head = f"<style:header><text:p>{escape(header)}</text:p></style:header>" if header else ""
    foot = "<style:footer><text:p>Page <text:page-number/></text:p></style:footer>" if footer else ""
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:styles>
<style:style style:name="Standard" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="0.25cm"/><style:text-properties style:font-name="{font}" fo:font-size="11pt" fo:hyphenate="false"/></style:style>
<style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:margin-top="0.4cm" fo:margin-bottom="0.2cm"/><style:text-properties fo:font-size="16pt" fo:font-weight="bold"/></style:style>
<style:style style:name="Heading_20_2" style:display-name="Heading 2" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:margin-top="0.3cm" fo:margin-bottom="0.15cm"/><style:text-properties fo:font-size="13pt" fo:font-weight="bold"/></style:style>
<style:style style:name="Title" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:text-align="center" fo:margin-bottom="0.4cm"/><style:text-properties fo:font-size="20pt" fo:font-weight="bold"/></style:style>
<style:style style:name="Cell" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:margin-bottom="0cm"/><style:text-properties fo:font-size="10pt"/></style:style>
</office:styles>
<office:automatic-styles>
<style:style style:name="ce1" style:family="table-cell"><style:table-cell-properties fo:border="0.5pt solid #000000" fo:padding="0.1cm"/></style:style>
<style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm" fo:margin-top="1.5cm" fo:margin-bottom="1.2cm" fo:margin-left="2cm" fo:margin-right="2cm"><style:columns fo:column-count="{columns}" fo:column-gap="1cm"/></style:page-layout-properties><style:header-style/><style:footer-style/></style:page-layout>
</office:automatic-styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">{head}{foot}</style:master-page></office:master-styles>
<office:body><office:text>{body}</office:text></office:body></office:document>
"""


def table(rows):
    cols = len(rows[0])
    out = f'<table:table table:name="Accounts"><table:table-column table:number-columns-repeated="{cols}"/>'
    for row in rows:
        out += "<table:table-row>"
        for cell in row:
            out += f'<table:table-cell table:style-name="ce1" office:value-type="string">{p(escape(cell), "Cell")}</table:table-cell>'
        out += "</table:table-row>"
    return out + "</table:table>"


def report():
    body = heading("Annual report of the valley trust")
    body += p(escape(prose(1, 70)) + '<text:note text:id="n1" text:note-class="footnote"><text:note-citation>1</text:note-citation>'
              '<text:note-body>' + p("Figures are rounded to the nearest pound.") + '</text:note-body></text:note>')
    body += p('The full accounts are on <text:a xlink:type="simple" xlink:href="https://example.org/accounts">the trust\'s web site</text:a>, '
              'and the <text:a xlink:type="simple" xlink:href="#plans">plans for next year</text:a> close this report.')
    body += heading("The year in the garden", 2)
    for i in range(4):
        body += p(escape(prose(10 + i, 60 + 15 * i)))
    body += heading("Accounts", 2)
    body += table([["Item", "2025", "2026"], ["Subscriptions", "1,240", "1,410"], ["Summer fair", "860", "1,095"],
                   ["Seeds and tools", "312", "298"]])
    for i in range(5):
        body += p(escape(prose(20 + i, 70 + 10 * i)))
    body += heading("Plans for next year", 2, bookmark="plans")
    for i in range(3):
        body += p(escape(prose(30 + i, 60)))
    return fodt(body, header="Valley trust annual report", footer=True)


def paper():
    body = p("Reading order in two columns", "Title")
    for n, title in enumerate(["Introduction", "Method", "Results", "Discussion"], 1):
        body += heading(f"{n}. {title}", 2)
        for i in range(3):
            body += p(escape(prose(100 + 10 * n + i, 55 + 9 * i)))
    return fodt(body, columns=2, font="Liberation Sans")


def long_report(paragraphs):
    body = ""
    for i in range(paragraphs):
        if i % 12 == 0:
            body += heading(f"Chapter {i // 12 + 1}: {prose(5000 + i, 4)[:-1]}", 2)
        body += p(escape(prose(700 + i, 60 + 11 * (i % 6))))
    return fodt(body, header="Annual survey of the valley", footer=True)


def convert(out_dir, name, text, tmp):
    src = os.path.join(tmp, name + ".fodt")
    with open(src, "w") as f:
        f.write(text)
    profile = os.path.join(tmp, "profile")
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "pdf",
                    "--outdir", out_dir, src], check=True, capture_output=True, timeout=600)


def main():
    out_dir = os.path.abspath(sys.argv[1])
    which = sys.argv[2] if len(sys.argv) > 2 else "short"
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="inplace-corpus-") as tmp:
        if which in ("short", "all"):
            convert(out_dir, "report", report(), tmp)
            convert(out_dir, "paper", paper(), tmp)
        if which in ("long", "all"):
            convert(out_dir, "long", long_report(2250), tmp)
            convert(out_dir, "long-within", long_report(560), tmp)


if __name__ == "__main__":
    main()
