#!/usr/bin/python3
"""Makes the real multi-megabyte PDFs of the re-save benchmark in OUTDIR.

LibreOffice converts two long Word documents made with python-docx (a report with headings,
tables and pictures, and a long plain text); ghostscript re-distills the report and writes a long
PostScript program of text and vector drawings; qpdf packs two of them into object streams.
The pictures are rendered by ghostscript. Everything is deterministic.

Usage: make-bench-pdfs.py OUTDIR
"""

import os
import random
import subprocess
import sys
import tempfile

import docx
from docx.shared import Inches

WORDS = (
    "translation model document page section table figure result value measure system "
    "process window language sentence paragraph library format reader writer stream object "
    "number character encoding font glyph layout column margin header footer index chapter "
    "über straße café naïve façade déjà señor"
).split()


def run(*cmd):
    r = subprocess.run(cmd, capture_output=True)
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr.decode(errors='replace')[-2000:]}")


def sentence(rng, n):
    words = [rng.choice(WORDS) for _ in range(n)]
    return " ".join(words).capitalize() + "."


def paragraph(rng):
    return " ".join(sentence(rng, rng.randint(6, 18)) for _ in range(rng.randint(3, 7)))


def picture(tmp, seed):
    """A 1200 x 800 picture of overlapping shapes, rendered by ghostscript."""
    ps = os.path.join(tmp, f"pic{seed}.ps")
    png = os.path.join(tmp, f"pic{seed}.png")
    with open(ps, "w") as f:
        f.write(f"%!PS\n<< /PageSize [432 288] >> setpagedevice\n{seed} srand\n")
        f.write("/r { rand 1000 mod 1000 div } def\n")
        f.write("0 1 5999 { pop r r r setrgbcolor r 432 mul r 288 mul r 6 mul 1 add 0 360 arc fill } for\n")
        f.write("showpage\n")
    run("gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r200", f"-sOutputFile={png}", ps)
    return png


def report(path, tmp, rng):
    pictures = [picture(tmp, s) for s in range(11, 23)]
    d = docx.Document()
    d.add_heading("Measurement report", 0)
    for section in range(150):
        d.add_heading(f"{section + 1}. {sentence(rng, 4)[:-1]}", 1)
        for _ in range(5):
            d.add_paragraph(paragraph(rng))
        if section % 5 == 0:
            t = d.add_table(rows=8, cols=4)
            t.style = "Table Grid"
            for row in t.rows:
                for cell in row.cells:
                    cell.text = f"{rng.choice(WORDS)} {rng.randint(0, 99999)}"
        if section % 6 == 0:
            d.add_picture(pictures[(section // 6) % len(pictures)], width=Inches(5.5))
    d.save(path)


def long_text(path, rng):
    d = docx.Document()
    for i in range(9000):
        if i % 40 == 0:
            d.add_heading(sentence(rng, 5)[:-1], 2)
        d.add_paragraph(paragraph(rng))
    d.save(path)


def vector_postscript(path, rng):
    with open(path, "w") as f:
        f.write("%!PS\n")
        for page in range(1200):
            f.write("/Times-Roman findfont 10 scalefont setfont\n")
            for line in range(50):
                text = sentence(rng, 10).encode("latin-1", "replace").decode("latin-1")
                text = text.replace("\\", "").replace("(", "").replace(")", "")
                f.write(f"50 {760 - line * 12} moveto ({text}) show\n")
            for _ in range(20):
                x, y, w, h = rng.randint(40, 500), rng.randint(40, 700), rng.randint(5, 80), rng.randint(5, 80)
                f.write(f"{rng.random():.3f} {rng.random():.3f} {rng.random():.3f} setrgbcolor ")
                f.write(f"newpath {x} {y} moveto {w} 0 rlineto 0 {h} rlineto {-w} 0 rlineto closepath stroke\n")
            f.write("showpage\n")


def main():
    out = os.path.abspath(sys.argv[1])
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20240611)
    with tempfile.TemporaryDirectory() as tmp:
        report(os.path.join(tmp, "lo-report.docx"), tmp, rng)
        long_text(os.path.join(tmp, "lo-text.docx"), rng)
        profile = "file://" + os.path.join(tmp, "profile")
        run("soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "pdf", "--outdir", out,
            os.path.join(tmp, "lo-report.docx"), os.path.join(tmp, "lo-text.docx"))
        ps = os.path.join(tmp, "vector.ps")
        vector_postscript(ps, rng)
        gs = ("gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite")
        run(*gs, "-o", os.path.join(out, "gs-vector.pdf"), ps)
        run(*gs, "-o", os.path.join(out, "gs-report.pdf"), os.path.join(out, "lo-report.pdf"))
    for name in ("lo-text", "gs-report"):
        run("qpdf", "--object-streams=generate", os.path.join(out, name + ".pdf"),
            os.path.join(out, "objstm-" + name + ".pdf"))


if __name__ == "__main__":
    main()
