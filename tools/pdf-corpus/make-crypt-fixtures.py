#!/usr/bin/env python3
"""Writes encrypted files whose crypt filters name a method that no reader
implements, into tests/fixtures/pdf/crypt.

qpdf encrypts the ghostscript corpus file (with fixed IDs and initialisation
vectors, so the output is the same on every run but for the random file key
that AES-256 draws) with AES-128 (V 4), AES-256
(V 5) and RC4 through a crypt filter (V 4, method V2); each is kept as it is
("<scheme>.pdf") and mutated:
  <scheme>-unknown-method.pdf  the filter's CFM renamed to a method nobody knows
  aesv2-method-none.pdf        CFM /None: the security handler would have to decrypt
  aesv2-unknown-string-method.pdf
                               an update whose encryption dictionary keeps AESV2
                               for streams but names a second, unknown filter for
                               strings

Usage: make-crypt-fixtures.py [output-dir]
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "tests", "fixtures", "pdf")
OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(FIXTURES, "crypt"))
SOURCE = os.path.join(FIXTURES, "ok-gs-text.pdf")

SCHEMES = {
    "aesv2": (["128", "--use-aes=y"], b"/CFM /AESV2", b"/CFM /AESX2"),
    "aesv3": (["256"], b"/CFM /AESV3", b"/CFM /AESX3"),
    "v4-rc4": (["128", "--use-aes=n", "--force-V4"], b"/CFM /V2", b"/CFM /X2"),
}


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def encrypt(args, out):
    cmd = ["qpdf", "--static-id", "--static-aes-iv", "--allow-weak-crypto", "--encrypt", "", "owner"] + args
    r = subprocess.run(cmd + ["--", SOURCE, out], capture_output=True)
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed: {r.stderr.decode(errors='replace')}")
    with open(out, "rb") as f:
        return f.read()


def replaced(data, old, new):
    assert len(old) == len(new) and data.count(old) == 1, (old, new)
    return data.replace(old, new)


def with_encryption_dictionary(data, edit):
    """Appends an update that replaces the encryption dictionary by edit(its text)."""
    number = re.search(rb"/Encrypt (\d+) 0 R", data).group(1)
    at = data.index(b"\n" + number + b" 0 obj")
    body = data[data.index(b"<<", at):data.index(b"endobj", at)].strip()
    tail = data.rindex(b"trailer")
    trailer = data[tail + 7:data.index(b"startxref", tail)].strip()
    start = re.findall(rb"startxref\s+(\d+)", data)[-1]
    out = bytearray(data)
    offset = len(out)
    out += number + b" 0 obj\n" + edit(body) + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n%s 1\n%010d 00000 n \n" % (number, offset)
    out += b"trailer\n" + trailer[:-2].rstrip() + b" /Prev " + start + b" >>\n"
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def main():
    os.makedirs(OUT, exist_ok=True)
    for scheme, (args, known, unknown) in SCHEMES.items():
        path = os.path.join(OUT, scheme + ".pdf")
        data = encrypt(args, path)
        write(scheme + "-unknown-method.pdf", replaced(data, known, unknown))
        if scheme == "aesv2":
            write("aesv2-method-none.pdf", replaced(data, known, b"/CFM /None "))

            def second_filter(body):
                body = body.replace(b"/StrF /StdCF", b"/StrF /StrCF")
                return body.replace(b"/CF << ", b"/CF << /StrCF << /CFM /SM4 /Length 16 >> ")

            write("aesv2-unknown-string-method.pdf", with_encryption_dictionary(data, second_filter))


if __name__ == "__main__":
    main()
