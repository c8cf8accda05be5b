"""`tolvane --package-smoke-test PDF`: PDF text through the real worker child, then the
inference back end's devices. PDFs are made here by ghostscript and qpdf. The program runs with a
profile of its own: a home and data folder beside (not inside) its own temporary folder, whatever
HOME, XDG_DATA_HOME or TMPDIR the machine running the test has."""

import atexit
import os
import shutil
import subprocess
import tempfile

binary = os.environ["TOLVANE_BIN"]
work = tempfile.mkdtemp(prefix="tolvane-smoke-")
atexit.register(shutil.rmtree, work, ignore_errors=True)

profile = {name: os.path.join(work, name) for name in ("home", "data", "run")}
for folder in profile.values():
    os.makedirs(folder, mode=0o700)
base_env = {k: v for k, v in os.environ.items() if not k.startswith(("TOLVANE_", "XDG_"))}
# The temporary folder is the runtime folder when there is one, else TMPDIR.
env = dict(base_env, HOME=profile["home"], XDG_DATA_HOME=profile["data"], XDG_RUNTIME_DIR=profile["run"],
           TMPDIR=profile["run"])


def pdf(name, postscript):
    ps = os.path.join(work, name + ".ps")
    out = os.path.join(work, name + ".pdf")
    with open(ps, "w") as f:
        f.write(postscript)
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + out, ps],
                   check=True)
    return out


def smoke(*args, environment=None):
    return subprocess.run([binary, "--package-smoke-test", *args], capture_output=True, timeout=300,
                          env=environment or env)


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

# A profile inside the program's temporary folder is refused before anything runs.
inside = os.path.join(profile["run"], "data")
os.makedirs(inside)
for name, value in (("XDG_DATA_HOME", inside), ("HOME", profile["run"])):
    environment = dict(env, **{name: value})
    if name == "HOME":
        del environment["XDG_DATA_HOME"]
    r = smoke(text, environment=environment)
    assert r.returncode == 1, (name, r)
    refused = b"Package smoke test failed: settings path resolves inside the process's temporary directory\n"
    assert refused in r.stderr, (name, r.stderr)
print("smoke test passes and fails as it should")
