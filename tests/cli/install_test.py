"""`cmake --install` into a fresh prefix: the program runs from there, and its desktop entry
and icon are in place and valid."""

import os
import shutil
import subprocess
import sys
import tempfile

build = sys.argv[1]
prefix = tempfile.mkdtemp(prefix="tolvane-install-")
try:
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, capture_output=True)
    binary = os.path.join(prefix, "bin", "tolvane")
    entry = os.path.join(prefix, "share", "applications", "tolvane.desktop")
    icon = os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", "tolvane.svg")
    for path in (binary, entry, icon):
        assert os.path.isfile(path), f"missing {path}"
    version = subprocess.run([binary, "--version"], capture_output=True, timeout=60)
    assert version.returncode == 0 and version.stdout == b"Tolvane 0.0.1\n", version
    subprocess.run(["desktop-file-validate", entry], check=True)
    with open(entry, encoding="utf-8") as f:
        text = f.read()
    assert "Exec=tolvane %F\n" in text, text
    for mime in ("text/plain", "text/markdown", "application/pdf",
                 "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                 "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"):
        assert mime + ";" in text, mime
    print("installed and valid")
finally:
    shutil.rmtree(prefix, ignore_errors=True)
