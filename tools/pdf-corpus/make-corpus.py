#!/usr/bin/env python3
"""Makes the PDF test corpus in tests/fixtures/pdf.

Real files come from ghostscript and qpdf; what no tool writes (damaged
cross-reference data, hybrid files, Prev chains, LZW, RunLength and Brotli
streams, inline images, decompression bombs) is written here byte by byte.

File name prefixes tell the tests what to expect:
  ok-         loads cleanly and survives a full re-save
  relocated-  a cross-reference offset a few bytes off; loads cleanly
  rebuilt-    broken cross-reference data; the table is rebuilt by scanning
  protected-  encrypted; refused as protected
  refused-    so damaged that nothing can be rebuilt; the load fails
  bomb-       a stream that decodes beyond the per-stream cap
A file whose name holds "brotli" uses a filter that qpdf cannot decode.

Usage: make-corpus.py [output-dir]
"""

import ctypes
import ctypes.util
import os
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "tests", "fixtures", "pdf"))


def run(*cmd, ok=(0,)):
    r = subprocess.run(cmd, capture_output=True)
    if r.returncode not in ok:
        sys.exit(f"{' '.join(cmd)} failed ({r.returncode}): {r.stderr.decode(errors='replace')}")


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


# --- real tools -------------------------------------------------------------

POSTSCRIPT = b"""%!PS
/Helvetica findfont 18 scalefont setfont
72 720 moveto (Folivar corpus page one) show
72 690 moveto (The quick brown fox jumps over the lazy dog.) show
newpath 72 600 moveto 300 600 lineto 300 500 lineto closepath 0.2 setgray fill
showpage
/Times-Roman findfont 14 scalefont setfont
72 720 moveto (Second page with a few words of text) show
72 700 moveto (Numbers 1234567890 and punctuation: ,.;!?) show
showpage
"""


def real_files(tmp):
    ps = os.path.join(tmp, "in.ps")
    with open(ps, "wb") as f:
        f.write(POSTSCRIPT)
    base = os.path.join(OUT, "ok-gs-text.pdf")
    run("gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dCompatibilityLevel=1.4",
        "-o", base, ps)
    q = lambda *a, ok=(0, 3): run("qpdf", "--deterministic-id", *a, ok=ok)
    q("--object-streams=generate", base, os.path.join(OUT, "ok-qpdf-objstm.pdf"))
    q("--qdf", "--object-streams=disable", base, os.path.join(OUT, "ok-qpdf-qdf.pdf"))
    q("--linearize", base, os.path.join(OUT, "ok-qpdf-linearized.pdf"))
    q("--stream-data=uncompress", base, os.path.join(OUT, "ok-qpdf-uncompressed.pdf"))
    q("--object-streams=generate", "--linearize", base, os.path.join(OUT, "ok-qpdf-linearized-objstm.pdf"))
    q = lambda *a, ok=(0, 3): run("qpdf", "--static-id", *a, ok=ok)
    q("--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--", base,
      os.path.join(OUT, "protected-qpdf-rc4.pdf"))
    q("--encrypt", "", "owner", "256", "--", base, os.path.join(OUT, "protected-qpdf-aes256.pdf"))


# --- hand-written files -----------------------------------------------------

def stream_obj(dict_body, data):
    return b"<<" + dict_body + b" /Length " + str(len(data)).encode() + b">>\nstream\n" + data + b"\nendstream"


def page_objects(content, extra=()):
    """Catalog 1, Pages 2, Page 3, Font 4, Contents 5, then extra objects."""
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        content,
    ]
    objs.extend(extra)
    return objs


def assemble(objs, header=b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n", trailer_extra=b""):
    """A classic file; returns (bytes, offsets, xref offset)."""
    out = bytearray(header)
    offsets = []
    for i, body in enumerate(objs, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R" % (len(objs) + 1) + trailer_extra + b" >>\n"
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out), offsets, xref


def text_content(text):
    return b"BT /F1 24 Tf 72 700 Td (" + text + b") Tj ET\n"


def lzw_encode(data, early=1):
    """The PDF flavour of LZW (MSB first, clear 256, end 257)."""
    table = {bytes([i]): i for i in range(256)}
    next_code, width = 258, 9
    bits, nbits, out = 0, 0, bytearray()

    def put(code):
        nonlocal bits, nbits
        bits = (bits << width) | code
        nbits += width
        while nbits >= 8:
            out.append((bits >> (nbits - 8)) & 0xFF)
            nbits -= 8

    put(256)
    w = b""
    for b in data:
        wc = w + bytes([b])
        if wc in table:
            w = wc
            continue
        put(table[w])
        table[wc] = next_code
        next_code += 1
        if next_code + early > (1 << width) and width < 12:
            width += 1
        if next_code >= 4094:
            put(256)
            table = {bytes([i]): i for i in range(256)}
            next_code, width = 258, 9
        w = bytes([b])
    if w:
        put(table[w])
    put(257)
    if nbits:
        out.append((bits << (8 - nbits)) & 0xFF)
    return bytes(out)


def run_length_encode(data):
    out = bytearray()
    i = 0
    while i < len(data):
        j = i
        while j < len(data) and j - i < 128 and data[j] == data[i]:
            j += 1
        if j - i >= 2:
            out += bytes([257 - (j - i), data[i]])
            i = j
        else:
            k = i
            while k < len(data) and k - i < 128 and not (k + 1 < len(data) and data[k] == data[k + 1]):
                k += 1
            k = max(k, i + 1)
            out += bytes([k - i - 1]) + data[i:k]
            i = k
    return bytes(out + b"\x80")


def brotli_compress(data):
    lib = ctypes.CDLL(ctypes.util.find_library("brotlienc") or "libbrotlienc.so.1")
    size = ctypes.c_size_t(len(data) + 1024)
    buf = ctypes.create_string_buffer(size.value)
    ok = lib.BrotliEncoderCompress(ctypes.c_int(9), ctypes.c_int(22), ctypes.c_int(0), ctypes.c_size_t(len(data)),
                                   data, ctypes.byref(size), buf)
    if not ok:
        sys.exit("brotli compression failed")
    return buf.raw[: size.value]


def filters_file():
    text = b"BT /F1 20 Tf 72 700 Td (Filters: LZW, RunLength, Brotli, ASCII85, ASCIIHex) Tj ET\n"
    lzw = stream_obj(b"/Filter /LZWDecode", lzw_encode(text * 40))
    rl = stream_obj(b"/Filter /RunLengthDecode", run_length_encode(b"BT /F1 12 Tf 72 650 Td (run length) Tj ET\n" + b" " * 300))
    br = stream_obj(b"/Filter /BrotliDecode", brotli_compress(b"BT /F1 12 Tf 72 600 Td (brotli stream) Tj ET\n" * 20))
    import base64
    a85 = base64.a85encode(b"BT /F1 12 Tf 72 550 Td (ascii85 text) Tj ET\n") + b"~>"
    a85s = stream_obj(b"/Filter /ASCII85Decode", a85)
    hexs = stream_obj(b"/Filter [/ASCIIHexDecode /FlateDecode]",
                      zlib.compress(b"BT /F1 12 Tf 72 500 Td (hex over flate) Tj ET\n").hex().encode() + b">")
    objs = page_objects(lzw, [rl, a85s, hexs])
    objs[2] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents [5 0 R 6 0 R 7 0 R 8 0 R] >>"
    data, _, _ = assemble(objs)
    write("ok-filters.pdf", data)
    # qpdf and poppler do not read BrotliDecode: the tests check this file
    # against the decoded text only.
    data, _, _ = assemble(page_objects(br))
    write("ok-brotli.pdf", data)


def predictor_file():
    # A PNG-predicted (Up) flate stream in the content.
    text = b"BT /F1 16 Tf 72 700 Td (PNG predictor rows) Tj ET\n"
    cols = 8
    padded = text + b" " * (-len(text) % cols)
    rows, prev = bytearray(), bytes(cols)
    for i in range(0, len(padded), cols):
        row = padded[i:i + cols]
        rows += b"\x02" + bytes((row[k] - prev[k]) & 0xFF for k in range(cols))
        prev = row
    s = stream_obj(b"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 8 >>", zlib.compress(bytes(rows)))
    data, _, _ = assemble(page_objects(s))
    write("ok-predictor.pdf", data)


def inline_image_file():
    content = (b"q 100 0 0 100 72 500 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x00\xff\xff\x00 EI Q\n"
               b"q 50 0 0 50 200 500 cm BI /W 4 /H 1 /BPC 8 /CS /RGB /F /AHx ID 00ff00ff000000ff00ff00ff> EI Q\n"
               + text_content(b"Inline images"))
    data, _, _ = assemble(page_objects(stream_obj(b"", content)))
    write("ok-inline-image.pdf", data)


def indirect_length_file():
    content = text_content(b"Indirect length")
    body = b"<< /Length 6 0 R >>\nstream\n" + content + b"\nendstream"
    data, _, _ = assemble(page_objects(body, [str(len(content)).encode()]))
    write("ok-indirect-length.pdf", data)


def prev_chain_file():
    base, offsets, xref = assemble(page_objects(stream_obj(b"", text_content(b"First revision"))))
    out = bytearray(base)
    new5 = len(out)
    out += b"5 0 obj\n" + stream_obj(b"", text_content(b"Second revision")) + b"\nendobj\n"
    new6 = len(out)
    out += b"6 0 obj\n(added in the update)\nendobj\n"
    xref2 = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n5 2\n%010d 00000 n \n%010d 00000 n \n" % (new5, new6)
    out += b"trailer\n<< /Size 7 /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (xref, xref2)
    write("ok-prev-chain.pdf", bytes(out))


def be(v, n):
    return v.to_bytes(n, "big")


def hybrid_file():
    """A classic table whose trailer names a cross-reference stream (XRefStm)
    that holds the objects packed in an object stream."""
    objs = page_objects(stream_obj(b"", text_content(b"Hybrid file")))
    header = b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"
    out = bytearray(header)
    offsets = {}
    for i, body in enumerate(objs[:3], start=1):
        offsets[i] = len(out)
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    offsets[5] = len(out)
    out += b"5 0 obj\n" + objs[4] + b"\nendobj\n"
    # Object 4 (the font) lives in object stream 6.
    member = objs[3]
    index = b"4 0 "
    objstm = index + member
    offsets[6] = len(out)
    out += b"6 0 obj\n" + stream_obj(b"/Type /ObjStm /N 1 /First %d" % len(index), objstm) + b"\nendobj\n"
    rows = b"".join([be(0, 1) + be(0, 4) + be(65535, 2)] +
                    [be(1, 1) + be(offsets[i], 4) + be(0, 2) for i in (1, 2, 3)] +
                    [be(2, 1) + be(6, 4) + be(0, 2)] +
                    [be(1, 1) + be(offsets[i], 4) + be(0, 2) for i in (5, 6)])
    offsets[7] = len(out)
    rows += be(1, 1) + be(offsets[7], 4) + be(0, 2)
    out += b"7 0 obj\n" + stream_obj(b"/Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R", rows) + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 4\n0000000000 65535 f \n"
    for i in (1, 2, 3):
        out += b"%010d 00000 n \n" % offsets[i]
    out += b"5 1\n%010d 00000 n \n" % offsets[5]
    out += b"trailer\n<< /Size 8 /Root 1 0 R /XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n" % (offsets[7], xref)
    write("ok-hybrid.pdf", bytes(out))


def damaged_files():
    data, _, xref = assemble(page_objects(stream_obj(b"", text_content(b"Damaged cross-reference"))))
    tail = data[data.rindex(b"startxref"):]

    def with_start(v):
        return data[: data.rindex(b"startxref")] + b"startxref\n%d\n%%%%EOF\n" % v

    write("relocated-xref-minus-7.pdf", with_start(xref - 7))
    write("relocated-xref-plus-12.pdf", with_start(xref + 12))
    write("rebuilt-xref-far-off.pdf", with_start(xref // 3))
    write("rebuilt-truncated-tail.pdf", data[: len(data) - 9])
    write("refused-truncated-no-trailer.pdf", data[: xref + 40])
    write("rebuilt-no-startxref.pdf", data[: data.rindex(b"startxref")] + b"%%EOF\n")
    # Offsets in the table shifted by junk inserted after the header.
    junk = data[:15] + b"% inserted junk line shifts every offset\n" + data[15:]
    write("rebuilt-shifted-offsets.pdf", junk[: junk.rindex(b"startxref")] + tail)
    # A stream whose Length is too short by two: repaired by the Length recovery.
    bad = data.replace(b"/Length %d>>" % len(text_content(b"Damaged cross-reference")),
                       b"/Length %d>>" % (len(text_content(b"Damaged cross-reference")) - 2))
    write("ok-short-length.pdf", bad)
    assert bad != data


def xref_stream_only():
    """qpdf's object-stream file with a broken startxref: the recovery finds its
    cross-reference stream and takes the compressed entries from it."""
    with open(os.path.join(OUT, "ok-qpdf-objstm.pdf"), "rb") as f:
        data = f.read()
    at = data.rindex(b"startxref")
    write("rebuilt-xref-stream-only.pdf", data[:at] + b"startxref\n999999\n%%EOF\n")


def bomb_files():
    zeros = b"\x00" * (24 * 1024 * 1024)
    flate = stream_obj(b"/Filter /FlateDecode", zlib.compress(zeros, 9))
    data, _, _ = assemble(page_objects(stream_obj(b"", text_content(b"Flate bomb")), [flate]))
    write("bomb-flate.pdf", data)
    br = stream_obj(b"/Filter /BrotliDecode", brotli_compress(b"\x00" * (256 * 1024 * 1024)))
    data, _, _ = assemble(page_objects(stream_obj(b"", text_content(b"Brotli bomb")), [br]))
    write("bomb-brotli.pdf", data)
    # A chain: ASCIIHex over Flate, each step under the cap only at first.
    chain = stream_obj(b"/Filter [/ASCIIHexDecode /FlateDecode]", zlib.compress(b"\x00" * (12 * 1024 * 1024), 9).hex().encode())
    data, _, _ = assemble(page_objects(stream_obj(b"", text_content(b"Chained bomb")), [chain]))
    write("bomb-chain.pdf", data)


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        if f.endswith(".pdf"):
            os.remove(os.path.join(OUT, f))
    with tempfile.TemporaryDirectory() as tmp:
        real_files(tmp)
    filters_file()
    predictor_file()
    inline_image_file()
    indirect_length_file()
    prev_chain_file()
    hybrid_file()
    damaged_files()
    xref_stream_only()
    bomb_files()


if __name__ == "__main__":
    main()
