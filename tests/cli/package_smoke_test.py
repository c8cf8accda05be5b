"""`tolvane --package-smoke-test PDF`: PDF text through the real worker child, then the
inference back end's devices. PDFs are made here by ghostscript and qpdf."""

import os
import subprocess
import sys
import tempfile

binary = os.environ["TOLVANE_BIN"]
work = tempfile.mkdtemp(prefix="tolvane-smoke-")


def pdf(name, postscript):
    ps = os.path.join(work, name + ".ps")
    out = os.path.join(work, name + ".pdf")
    with open(ps, "w") as f:
        f.write(postscript)
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + out, ps],
                   check=True)
    return out


def smoke(*args):
    return subprocess.run([binary, "--package-smoke-test", *args], capture_output=True, timeout=300)


text = pdf("text", "%!PS\n/Helvetica findfont 14 scalefont setfont\n72 720 moveto (Smoke test text) show showpage\n")
blank = pdf("blank", "%!PS\n0 0 moveto 100 100 lineto stroke showpage\n")
locked = os.path.join(work, "locked.pdf")
subprocess.run(["qpdf", text, "--encrypt", "secret", "owner", "256", "--", locked], check=True)

ok = smoke(text)
assert ok.returncode == 0, ok
assert ok.stdout == b"PDFium read the test PDF. Inference devices: CPU.\n", ok.stdout
assert b"Metal shaders: unavailable (no Metal device)" in ok.stderr, ok.stderr

for args, message in (((), b"expected a PDF path"),
                      ((blank,), b"PDFium returned no text from the smoke test PDF"),
                      ((locked,), b"a password is required to open this PDF")):
    r = smoke(*args)
    assert r.returncode == 1, r
    assert r.stdout == b"", r.stdout
    assert (b"Package smoke test failed: " + message + b"\n") in r.stderr, r.stderr
print("smoke test passes and fails as it should")
