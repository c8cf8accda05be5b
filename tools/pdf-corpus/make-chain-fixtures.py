#!/usr/bin/env python3
"""Writes files whose chain of cross-reference sections is broken while every
section still reads: mutations of corpus files that ghostscript and qpdf made
(and of the hand-written two-revision file), each given an incremental update
whose /Prev is then pointed at its own section, at a newer section (a loop),
or removed.  qpdf and poppler rebuild the table of such files from the object
headers; so must the loader, so they carry the prefix "rebuilt-".  The
updates with an intact chain are written too ("ok-"): they are what qpdf is
asked about where it cannot rebuild a damaged file itself.

Inputs are the committed files of tests/fixtures/pdf (made by make-corpus.py);
the outputs go beside them.

Usage: make-chain-fixtures.py [fixture-dir]
"""

import os
import re
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DIR = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "tests", "fixtures", "pdf"))


def read(name):
    with open(os.path.join(DIR, name), "rb") as f:
        return f.read()


def write(name, data):
    with open(os.path.join(DIR, name), "wb") as f:
        f.write(data)


def startxref(data):
    return int(re.findall(rb"startxref\s+(\d+)", data)[-1])


def last_trailer(data):
    """The body of the last classic trailer dictionary, or of the last
    cross-reference stream's dictionary."""
    at = data.rfind(b"trailer")
    if at >= 0:
        body = data[at + 7:data.index(b"startxref", at)].strip()
    else:
        xref = startxref(data)
        body = data[data.index(b"<<", xref):data.index(b"stream", xref)].strip()
    return body[2:-2]


def keep_keys(body, keys):
    """The entries Root, Info and ID of a trailer body, as written."""
    out = b""
    for k in keys:
        m = re.search(rb"/" + k + rb"\s*(\d+ \d+ R|\[[^\]]*\])", body)
        if m:
            out += b" /" + k + b" " + m.group(1)
    return out


def size_of(body):
    return int(re.search(rb"/Size\s+(\d+)", body).group(1))


def append_objects(data, objects):
    """The file with objects {number: body} appended, and their offsets."""
    out = bytearray(data)
    if not out.endswith(b"\n"):
        out += b"\n"
    offsets = {}
    for n, text in sorted(objects.items()):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, text)
    return out, offsets


def classic_update(data, objects, prev="chain"):
    """Appends objects {number: body} and a classic section. prev: "chain"
    for the previous startxref, "self" for this section, None for none, or an
    offset. Returns (bytes, offset of the new section)."""
    body = last_trailer(data)
    out, offsets = append_objects(data, objects)
    xref = len(out)
    size = max(size_of(body), max(objects) + 1)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for n in sorted(objects):
        out += b"%d 1\n%010d 00000 n \n" % (n, offsets[n])
    trailer = b"<< /Size %d" % size + keep_keys(body, [b"Root", b"Info", b"ID"])
    if prev == "chain":
        trailer += b" /Prev %d" % startxref(data)
    elif prev == "self":
        trailer += b" /Prev %d" % xref
    elif prev is not None:
        trailer += b" /Prev %d" % prev
    out += b"trailer\n" + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out), xref


def stream_update(data, objects, prev="chain", list_itself=True):
    """As classic_update, with a cross-reference stream as the new section
    (which some writers leave out of its own table)."""
    body = last_trailer(data)
    out, offsets = append_objects(data, objects)
    own = max(size_of(body), max(objects) + 1)
    xref = len(out)
    if list_itself:
        offsets[own] = xref
    numbers = sorted(offsets)
    rows = b"".join(struct.pack(">BIH", 1, offsets[n], 0) for n in numbers)
    index = b" ".join(b"%d 1" % n for n in numbers)
    data_z = zlib.compress(rows)
    d = b"<< /Type /XRef /Size %d /W [1 4 2] /Index [%s] /Filter /FlateDecode /Length %d" % (
        own + 1 if list_itself else own, index, len(data_z))
    d += keep_keys(body, [b"Root", b"Info", b"ID"])
    if prev == "chain":
        d += b" /Prev %d" % startxref(data)
    elif prev == "self":
        d += b" /Prev %d" % xref
    d += b" >>"
    out += b"%d 0 obj\n%s\nstream\n%s\nendstream\nendobj\n" % (own, d, data_z)
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out), xref


def info(title):
    return b"<< /Title (" + title + b") /Producer (chain fixture) >>"


def main():
    # The hand-written two-revision file: its update's /Prev at itself, and removed.
    two = read("ok-prev-chain.pdf")
    newest = startxref(two)
    older = int(re.findall(rb"/Prev (\d+)", two)[-1])
    write("rebuilt-prev-self.pdf", two.replace(b"/Prev %d" % older, b"/Prev %d" % newest))
    write("rebuilt-prev-removed.pdf", two.replace(b" /Prev %d" % older, b""))
    # A third revision; the second's /Prev then names the third: 3 -> 2 -> 3.
    three, third = classic_update(two, {7: info(b"third revision")})
    write("rebuilt-prev-loop.pdf", three.replace(b"/Prev %d >>" % older, b"/Prev %d >>" % third))

    # Ghostscript's file with an update that replaces its Info dictionary.
    gs = read("ok-gs-text.pdf")
    info_number = int(re.search(rb"/Info (\d+) 0 R", last_trailer(gs)).group(1))
    data, _ = classic_update(gs, {info_number: info(b"updated")})
    write("ok-gs-update.pdf", data)
    data, _ = classic_update(gs, {info_number: info(b"updated")}, prev="self")
    write("rebuilt-gs-update-prev-self.pdf", data)
    data, _ = classic_update(gs, {info_number: info(b"updated")}, prev=None)
    write("rebuilt-gs-update-no-prev.pdf", data)

    # qpdf's object-stream file with an update written as a cross-reference stream.
    qp = read("ok-qpdf-objstm.pdf")
    info_number = int(re.search(rb"/Info (\d+) 0 R", last_trailer(qp)).group(1))
    data, _ = stream_update(qp, {info_number: info(b"updated")})
    write("ok-qpdf-stream-update.pdf", data)
    data, _ = stream_update(qp, {info_number: info(b"updated")}, list_itself=False)
    write("ok-qpdf-stream-update-unlisted.pdf", data)
    data, _ = stream_update(qp, {info_number: info(b"updated")}, prev="self")
    write("rebuilt-qpdf-stream-update-prev-self.pdf", data)


if __name__ == "__main__":
    main()
