"""Makes long Word documents for office-outputs.sh: make-long-documents.py OUT_DIR.

python-docx writes the package; its body is then replaced by paragraphs that hold what a
long part's reading treats apart: bookmarks and comment ranges within a paragraph and across
paragraphs, fields within and across paragraphs, plain and other content controls, tracked
insertions, tables and a text box's nested paragraphs. long-4mb.docx is read a stretch at a
time; long-600kb.docx walks its paragraphs while it is read."""

import os
import re
import sys
import zipfile

import docx

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'


def run(text):
    return '<w:r><w:t xml:space="preserve">%s</w:t></w:r>' % text


def paragraph(i):
    words = "Paragraph %d of the long report about the river garden and its old bridge" % i
    kind = i % 11
    if kind == 0:
        return '<w:p><w:bookmarkStart w:id="%d" w:name="b%d"/>%s<w:bookmarkEnd w:id="%d"/></w:p>' % (i, i, run(words), i)
    if kind == 1:  # a bookmark that opens here and closes two paragraphs on
        return '<w:p>%s<w:bookmarkStart w:id="%d" w:name="x%d"/>%s</w:p>' % (run(words), i, i, run(" more"))
    if kind == 3:
        return '<w:p>%s<w:bookmarkEnd w:id="%d"/>%s</w:p>' % (run(words), i - 2, run(" end"))
    if kind == 4:  # a field within the paragraph
        return ('<w:p>%s<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>'
                '<w:r><w:fldChar w:fldCharType="separate"/></w:r>%s<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>'
                % (run(words), run("7")))
    if kind == 5:  # a field that runs on into the next paragraph
        return ('<w:p>%s<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> REF b1 </w:instrText></w:r>'
                '<w:r><w:fldChar w:fldCharType="separate"/></w:r>%s</w:p>' % (run(words), run("see")))
    if kind == 6:
        return '<w:p>%s<w:r><w:fldChar w:fldCharType="end"/></w:r>%s</w:p>' % (run("above"), run(words))
    if kind == 7:
        return ('<w:p><w:commentRangeStart w:id="%d"/>%s<w:commentRangeEnd w:id="%d"/></w:p>' % (i, run(words), i))
    if kind == 8:
        return ('<w:sdt><w:sdtPr><w:id w:val="%d"/></w:sdtPr><w:sdtContent><w:p>%s</w:p></w:sdtContent></w:sdt>'
                % (i, run(words)))
    if kind == 9:
        return ('<w:p>%s<w:ins w:id="%d" w:author="a" w:date="2024-01-01T00:00:00Z">%s</w:ins></w:p>'
                % (run(words), i, run(" inserted")))
    if kind == 10 and i % 3 == 0:
        return ('<w:tbl><w:tr><w:tc><w:p>%s</w:p></w:tc><w:tc><w:p>%s</w:p></w:tc></w:tr></w:tbl>'
                % (run(words), run("cell %d" % i)))
    if kind == 10 and i % 3 == 1:
        return ('<w:p>%s<w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent>'
                '<w:p>%s</w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>' % (run(words), run("box %d" % i)))
    return '<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>%s</w:t></w:r>%s</w:p>' % (words, run(" plain"))


def make(path, size):
    docx.Document().save(path)
    with zipfile.ZipFile(path) as z:
        parts = {name: z.read(name) for name in z.namelist()}
    xml = parts["word/document.xml"].decode("utf-8")
    body = []
    total, i = 0, 0
    while total < size or i % 11 != 0:
        body.append(paragraph(i))
        total += len(body[-1])
        i += 1
    xml = re.sub(r"<w:body>.*<w:sectPr", lambda m: "<w:body>" + "".join(body) + "<w:sectPr", xml, flags=re.S)
    parts["word/document.xml"] = xml.encode("utf-8")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


out = sys.argv[1]
os.makedirs(out, exist_ok=True)
make(os.path.join(out, "long-4mb.docx"), 4 << 20)
make(os.path.join(out, "long-600kb.docx"), 600 << 10)
