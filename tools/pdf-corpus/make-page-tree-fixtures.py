#!/usr/bin/env python3
"""Writes page-tree fixtures into tests/fixtures/pdf/pages: small files whose
page trees are well-formed or damaged in one way each. No tool writes such
trees, so the files are laid out here byte by byte, with a correct
cross-reference table. The page walk is compared with pdfinfo on them.

Usage: make-page-tree-fixtures.py [output-dir]
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                      os.path.join(HERE, "..", "..", "tests", "fixtures", "pdf", "pages"))

CONTENT = b"BT /F1 24 Tf 72 720 Td (page) Tj ET"
FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def page(parent, extra=b""):
    return b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents 3 0 R %s>>" % (parent, extra)


def pdf(objects):
    """objects: number -> body bytes. 1 is the catalog, 3 the shared content
    stream and 4 the font are added here."""
    objects = dict(objects)
    objects[3] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(CONTENT), CONTENT)
    objects[4] = FONT
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, objects[n])
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    return bytes(out)


RES = b"/Resources << /Font << /F1 4 0 R >> >>"
CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"

FILES = {
    # Pages -> [A, Pages -> [B, C], D]
    "nested.pdf": {
        1: CATALOG,
        2: b"<< /Type /Pages /Kids [5 0 R 6 0 R 9 0 R] /Count 4 " + RES + b" >>",
        5: page(2),
        6: b"<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 >>",
        7: page(6),
        8: page(6),
        9: page(2),
    },
    # A kid of Type Template is not a page.
    "template-kid.pdf": {
        1: CATALOG,
        2: b"<< /Type /Pages /Kids [5 0 R 6 0 R 7 0 R] /Count 2 " + RES + b" >>",
        5: page(2),
        6: b"<< /Type /Template /Parent 2 0 R >>",
        7: page(2),
    },
    # Count says 5; the tree holds 2 pages.
    "wrong-count.pdf": {
        1: CATALOG,
        2: b"<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 5 " + RES + b" >>",
        5: page(2),
        6: page(2),
    },
    # An intermediate node whose Kids is an indirect array.
    "indirect-kids.pdf": {
        1: CATALOG,
        2: b"<< /Type /Pages /Kids 8 0 R /Count 2 " + RES + b" >>",
        5: page(2),
        6: page(2),
        8: b"[5 0 R 6 0 R]",
    },
    # A kid that is not a reference.
    "direct-kid.pdf": {
        1: CATALOG,
        2: b"<< /Type /Pages /Kids [5 0 R << /Type /Page >> 6 0 R] /Count 2 " + RES + b" >>",
        5: page(2),
        6: page(2),
    },
    # The root lists itself among its kids.
    "cycle-self.pdf": {
        1: CATALOG,
        2: b"<< /Type /Pages /Kids [5 0 R 2 0 R 6 0 R] /Count 2 " + RES + b" >>",
        5: page(2),
        6: page(2),
    },
    # An intermediate node lists the root, its ancestor, between its pages.
    "cycle-ancestor.pdf": {
        1: CATALOG,
        2: b"<< /Type /Pages /Kids [5 0 R 6 0 R 9 0 R] /Count 4 " + RES + b" >>",
        5: page(2),
        6: b"<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 2 0 R 8 0 R] /Count 2 >>",
        7: page(6),
        8: page(6),
        9: page(2),
    },
    # Kids that name a missing object, and an object that is not a dictionary.
    "dangling-kids.pdf": {
        1: CATALOG,
        2: b"<< /Type /Pages /Kids [5 0 R 12 0 R 6 0 R 7 0 R] /Count 2 " + RES + b" >>",
        5: page(2),
        6: page(2),
        7: b"42",
    },
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, objects in FILES.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(pdf(objects))


if __name__ == "__main__":
    main()
