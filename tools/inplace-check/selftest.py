#!/usr/bin/python3
"""The fast part of the in-place checks, run as a test: a two-page ghostscript
newsletter (fonts embedded, a web link on its heading) translated in place
by inplace-drive passes every check of inplace-check.py, with its link moved
onto the placed heading; the same run with the source given as its output
fails them (no translation in it, every erased text still there), a
heading and a line drawn over each other are reported as a collision, and an
output that qpdf and MuPDF warn about (the source gives no warning), whose
link points at no page and whose word runs past the crop box fails the
readers, destination and crop box checks.

Usage: selftest.py BUILD_DIR
"""

import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

NEWSLETTER = b"""%!PS
<< /PageSize [612 792] >> setpagedevice
/NimbusSans-Bold findfont 16 scalefont setfont
72 720 moveto (Harbour town newsletter) show
[ /Rect [70 714 290 738] /Border [0 0 0] /Action << /Subtype /URI /URI (https://example.org/news) >> /Subtype /Link /ANN pdfmark
/NimbusSans-Regular findfont 10 scalefont setfont
72 690 moveto (The ferry timetable changes in the spring, and the evening boat will) show
72 678 moveto (leave half an hour later on weekdays from the first of April onwards.) show
72 640 moveto (The market moves to the) show
72 628 moveto (square by the old mill.) show
320 640 moveto (Library hours stay as they) show
320 628 moveto (were over the winter.) show
showpage
/NimbusSans-Bold findfont 14 scalefont setfont
72 720 moveto (Notes from the council) show
/NimbusSans-Regular findfont 10 scalefont setfont
72 690 moveto (Repairs to the sea wall begin in May and should be done by the summer.) show
72 660 moveto (Residents may comment on the new parking plan until the end of March.) show
showpage
"""


CROWDED = b"""%!PS
<< /PageSize [612 792] >> setpagedevice
/NimbusSans-Bold findfont 16 scalefont setfont
72 720 moveto (Harbour town newsletter) show
/NimbusSans-Regular findfont 10 scalefont setfont
72 718 moveto (The ferry timetable changes in the spring) show
showpage
"""


def pdf_of(objs, xref_shift=0):
    """A PDF of the objects (numbered from 1, the first the catalog), its startxref moved by xref_shift."""
    out, offsets = bytearray(b"%PDF-1.4\n"), []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref + xref_shift)
    return bytes(out)


def broken_pdf():
    """One page with a link whose destination is object 6 (a font, not a page), the word "edge" set
    at x 590 on a 612-point page, and a startxref 9 bytes off."""
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> "
            b"/Contents 4 0 R /Annots [5 0 R] >>",
            None,
            b"<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] /Dest [6 0 R /XYZ 0 0 0] >>",
            b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    content = b"BT /F1 12 Tf 72 700 Td (Harbour town newsletter) Tj 518 0 Td (edge) Tj ET"
    objs[3] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    return pdf_of(objs, 9)


def linked_pdf(link, names=b""):
    """Two pages; the first has one link annotation whose destination entries are `link`; the catalog
    has `names` (its Names or Dests entry)."""
    return pdf_of([b"<< /Type /Catalog /Pages 2 0 R " + names + b" >>",
                   b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                   b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [5 0 R] >>",
                   b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
                   b"<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] " + link + b" >>"])


def same_link_targets(tmp):
    """A link to a named destination (in the name tree, the older Dests dictionary, or a GoTo action) and
    the same link to the explicit destination it names, its coordinates as 32-bit floats, read as one
    target; a link to the other page does not."""
    spec = importlib.util.spec_from_file_location("inplace_check", os.path.join(HERE, "inplace-check.py"))
    checks = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(checks)
    pdfs = {"explicit": linked_pdf(b"/Dest [4 0 R /XYZ 72 700.12 0]"),
            "tree": linked_pdf(b"/Dest (plans)", b"/Names << /Dests << /Names [(plans) [4 0 R /XYZ 72 700.1243 0]] >> >>"),
            "old": linked_pdf(b"/Dest /plans", b"/Dests << /plans << /D [4 0 R /XYZ 72 700.12435 0] >> >>"),
            "goto": linked_pdf(b"/A << /S /GoTo /D (plans) >>",
                               b"/Names << /Dests << /Names [(plans) [4 0 R /XYZ 72 700.12 0]] >> >>"),
            "other": linked_pdf(b"/Dest [3 0 R /XYZ 72 700.12 0]")}
    targets = {}
    for name, data in pdfs.items():
        path = os.path.join(tmp, f"link-{name}.pdf")
        with open(path, "wb") as f:
            f.write(data)
        targets[name] = [t for _, t in checks.links_of(path)[1]]
    print("link targets:", targets)
    return all(targets[n] == targets["explicit"] for n in ("tree", "old", "goto")) and \
        targets["other"] != targets["explicit"]


def check(run_dir, build):
    r = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "inplace-check.py"), run_dir, "--build", build,
                        "--no-images"], capture_output=True, text=True, timeout=120)
    print(r.stdout.strip())
    with open(os.path.join(run_dir, "check.json")) as f:
        return r.returncode, json.load(f)


def main():
    build = os.path.abspath(sys.argv[1])
    env = dict(os.environ, TOLVANE_PDFIUM_LIBRARY=os.path.join(build, "resources", "libpdfium.so"))
    env.pop("TOLVANE_PDF_INPLACE_FONT", None)
    failures = []
    with tempfile.TemporaryDirectory(prefix="inplace-selftest-") as tmp:
        ps, pdf, run = os.path.join(tmp, "news.ps"), os.path.join(tmp, "news.pdf"), os.path.join(tmp, "run")
        with open(ps, "wb") as f:
            f.write(NEWSLETTER)
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", f"-sOutputFile={pdf}", ps],
                       check=True, timeout=60)
        subprocess.run([os.path.join(build, "tools", "inplace-check", "inplace-drive"), pdf, run, "longer"],
                       check=True, env=env, timeout=120)
        rc, result = check(run, build)
        if rc != 0 or result["placed"] != 7 or result["links"] != {"total": 1, "moved": 1, "problems": []}:
            failures.append("the in-place newsletter should pass every check with its link moved")

        # The source as the output: every placed translation is missing, every erased text still there.
        bare = os.path.join(tmp, "bare")
        shutil.copytree(run, bare)
        shutil.copyfile(pdf, os.path.join(bare, "output.pdf"))
        rc, result = check(bare, build)
        if rc == 0 or len(result["translations_missing"]) != 7 or not result["source_left"]:
            failures.append("the source given as the output should miss all 7 translations and keep their sources")

        # A heading and a line drawn over each other, each said to be a placed unit.
        crowded_ps, crowded = os.path.join(tmp, "crowded.ps"), os.path.join(tmp, "crowded")
        with open(crowded_ps, "wb") as f:
            f.write(CROWDED)
        os.makedirs(crowded)
        crowded_pdf = os.path.join(crowded, "output.pdf")
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                        f"-sOutputFile={crowded_pdf}", crowded_ps], check=True, timeout=60)
        units = [{"key": "p1-0", "page": 0, "source": "Harbour town newsletter", "translation": "Harbour town newsletter",
                  "placed": True, "erased": False, "box": [72, 58, 300, 70], "placed_box": [72, 58, 300, 70],
                  "line_boxes": [[72, 58, 300, 70]]},
                 {"key": "p1-1", "page": 0, "source": "The ferry timetable changes in the spring",
                  "translation": "The ferry timetable changes in the spring", "placed": True, "erased": False,
                  "box": [72, 66, 420, 78], "placed_box": [72, 66, 420, 78], "line_boxes": [[72, 66, 420, 78]]}]
        with open(os.path.join(crowded, "units.json"), "w") as f:
            json.dump({"source": crowded_pdf, "translation": "longer", "driver": "road", "units": units,
                       "pages": [{"page": 1, "kind": "Layout", "output_page": 1, "added": 0}]}, f)
        rc, result = check(crowded, build)
        if rc == 0 or not result["collisions"] or result["translations_missing"]:
            failures.append("words of two placed units drawn over each other should be reported as a collision")
        # An output that a reader warns about and the source does not: its cross-reference offset is
        # off, its one link points at an object that is no page, and a word runs past the crop box.
        broken = os.path.join(tmp, "broken")
        shutil.copytree(run, broken)
        with open(os.path.join(broken, "output.pdf"), "wb") as f:
            f.write(broken_pdf())
        rc, result = check(broken, build)
        if rc == 0 or result["readers"]["qpdf"] == "ok" or result["readers"]["mutool draw"] == "ok" \
                or len(result["destinations"]["problems"]) != 1 or not result["crop_box"]:
            failures.append("a damaged output with a dead link and a word past the crop box should fail the readers, "
                            "destination and crop box checks")
        if not same_link_targets(tmp):
            failures.append("a link to a named destination and the same link to the page it names should be one target")
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
