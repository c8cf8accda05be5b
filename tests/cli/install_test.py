"""`cmake --install` into a fresh prefix: the program runs from there, its desktop entry and
icon are in place and valid, and the notices file with the licences lies in its resource folder."""

import os
import shutil
import subprocess
import sys
import tempfile

build = sys.argv[1]
# The build's program finds its notices where the About box looks: resources/ beside it.
assert os.path.isfile(os.path.join(build, "resources", "THIRD-PARTY-NOTICES.txt")), \
    "no notices beside the built program"
prefix = tempfile.mkdtemp(prefix="tolvane-install-")
try:
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, capture_output=True)
    binary = os.path.join(prefix, "bin", "tolvane")
    entry = os.path.join(prefix, "share", "applications", "tolvane.desktop")
    icon = os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", "tolvane.svg")
    notices = os.path.join(prefix, "share", "tolvane", "THIRD-PARTY-NOTICES.txt")
    for path in (binary, entry, icon, notices):
        assert os.path.isfile(path), f"missing {path}"
    # The licences of what the program loads, with the full texts of the common licences.
    with open(notices, encoding="utf-8") as f:
        licences = f.read()
    for name in ("llama.cpp and ggml", "PDFium", "Qt 6", "ICU", "CLD2", "PCRE2", "Nettle", "curl", "zlib",
                 "libarchive", "Brotli", "HarfBuzz", "FreeType", "{fmt}", "JSON for Modern C++", "Noto CJK fonts",
                 "IPA Gothic fonts", "Full texts of the common licences"):
        assert "\n" + name in licences, f"the notices lack {name}"
    for text in ("MIT License", "Copyright 2014 The PDFium Authors", "GNU LESSER GENERAL PUBLIC LICENSE",
                 "Apache License", "SIL OPEN FONT LICENSE"):
        assert text in licences, f"the notices lack {text!r}"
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
