#!/usr/bin/python3
"""Forges hostile zip archives for the package tests.

  forge_zips.py OUT_DIR

Every archive is written field by field, so that sizes can lie, headers can
disagree and entries can overlap. A stamp with this script's checksum keeps
the results (the 1 GiB bomb takes a moment to compress).
"""

import os
import shutil
import struct
import sys
import zlib

sys.dont_write_bytecode = True  # nothing written into the source tree
import fixture_stamp  # noqa: E402

OUT = sys.argv[1]
finish = fixture_stamp.start(OUT, __file__)

TYPES = (b'<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         b'<Default Extension="xml" ContentType="application/xml"/></Types>')
DOCUMENT = (b'<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p>'
            b'<w:r><w:t>text</w:t></w:r></w:p></w:body></w:document>')
WORKBOOK = b'<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>'


class Entry:
    def __init__(self, name, data, method=8, **over):
        self.name = name if isinstance(name, bytes) else name.encode()
        self.raw = data
        self.method = method
        self.packed = zlib.compress(data, 9)[2:-4] if method == 8 else data
        self.crc = zlib.crc32(data) & 0xFFFFFFFF
        self.usize = len(data)
        self.csize = len(self.packed)
        self.flags = 0
        self.external = 0
        self.made_by = 20
        self.local_name = self.name
        self.local_method = None
        self.local_usize = None
        self.offset = None  # central offset override
        for k, v in over.items():
            setattr(self, k, v)


def sizes(e, usize):
    """The 32-bit size fields and the extra field: ZIP64 fields when the entry asks for them."""
    if not getattr(e, "zip64", False):
        return e.csize, usize, b""
    return 0xFFFFFFFF, 0xFFFFFFFF, struct.pack("<HHQQ", 1, 16, usize, e.csize)


def local_header(e):
    csize, usize, extra = sizes(e, e.local_usize if e.local_usize is not None else e.usize)
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if extra else 20, e.flags,
                       e.local_method if e.local_method is not None else e.method, 0, 0x21, e.crc, csize, usize,
                       len(e.local_name), len(extra)) + e.local_name + extra


def central_header(e, offset):
    csize, usize, extra = sizes(e, e.usize)
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.made_by, 45 if extra else 20, e.flags, e.method, 0,
                       0x21, e.crc, csize, usize, len(e.name), len(extra), 0, 0, 0, e.external,
                       offset if e.offset is None else e.offset) + e.name + extra


def archive(entries, count=None, cut_central=0, point=None):
    """The archive of the entries; `point` maps an entry's index to (another index, delta): its
    central record then names that entry's local header offset plus delta."""
    body = b""
    offsets = []
    for e in entries:
        offsets.append(len(body))
        body += local_header(e) + e.packed
    central = b""
    for i, e in enumerate(entries):
        target, delta = (point or {}).get(i, (i, 0))
        central += central_header(e, offsets[target] + delta)
    if cut_central:
        central = central[:-cut_central]
    n = len(entries) if count is None else count
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central) + cut_central, len(body), 0)
    return body + central + end


def write(name, data):
    open(os.path.join(OUT, name), "wb").write(data)


def word(*extra):
    return [Entry("[Content_Types].xml", TYPES), Entry("word/document.xml", DOCUMENT)] + list(extra)


def book(*extra):
    return [Entry("[Content_Types].xml", TYPES), Entry("xl/workbook.xml", WORKBOOK)] + list(extra)


# A valid package, as the control.
write("valid.docx", archive(word()))

# A 1 GiB run of zeros in about a megabyte.
GIB = 1 << 30
comp = zlib.compressobj(9, zlib.DEFLATED, -15)
chunk = b"\0" * (1 << 20)
packed = b"".join(comp.compress(chunk) for _ in range(GIB >> 20)) + comp.flush()
crc = 0
for _ in range(GIB >> 20):
    crc = zlib.crc32(chunk, crc)
crc &= 0xFFFFFFFF


def bomb(name, declared):
    e = Entry(name, b"", usize=declared)
    e.packed, e.csize, e.crc = packed, len(packed), crc
    return e


# Declared honestly: the declared total is over the limit.
write("bomb-declared.docx", archive(word(bomb("word/media/zeros.bin", GIB))))
write("bomb-declared.xlsx", archive(book(bomb("xl/media/zeros.bin", GIB))))
# Sizes that lie: a bomb that says it holds a kilobyte, as the main part and as a media entry.
lying_main = [Entry("[Content_Types].xml", TYPES), bomb("word/document.xml", 1000)]
write("bomb-lying-main.docx", archive(lying_main))
write("bomb-lying.xlsx", archive(book(bomb("xl/media/zeros.bin", 1000))))
# A bomb whose central record says 1 KiB and whose local header says 1 GiB.
disagreeing = bomb("word/media/zeros.bin", 1000)
disagreeing.local_usize = GIB
write("bomb-headers-disagree.docx", archive(word(disagreeing)))

# Entries that share bytes: the second entry's local header lies inside the first entry's data.
first = Entry("word/media/a.bin", os.urandom(64), method=0)
second = Entry("word/media/b.bin", b"xyz", method=0)
write("overlap.docx", archive(word(first, second), point={3: (2, 30 + len(first.name) + 24)}))
# Two central records for one local header.
write("overlap-same-header.docx", archive(word(Entry("word/media/a.bin", b"abc", method=0),
                                               Entry("word/media/c.bin", b"abc", method=0)), point={3: (2, 0)}))

# Names that leave the package.
for tag, name in (("dotdot", b"../evil.xml"), ("inner-dotdot", b"word/../../evil.xml"), ("absolute", b"/etc/x.xml"),
                  ("drive", b"C:/x.xml"), ("backslash", b"word\\..\\x.xml"), ("nul", b"word/a\0.xml")):
    write("name-%s.docx" % tag, archive(word(Entry(name, b"x"))))
write("duplicate.docx", archive(word(Entry("word/document.xml", b"<again/>"))))

# Local header and central record disagree.
write("disagree-name.docx", archive(word(Entry("word/a.xml", b"<a/>", local_name=b"word/b.xml"))))
write("disagree-method.docx", archive(word(Entry("word/a.xml", b"<a/>", local_method=0))))
write("disagree-size.docx", archive(word(Entry("word/a.xml", b"<a/>", local_usize=3))))

# A central directory cut short, an end record that counts too many, a file cut off.
write("truncated-central.docx", archive(word(Entry("word/a.xml", b"<a/>")), cut_central=10))
write("overcounted.docx", archive(word(), count=65535))
good = archive(word())
write("truncated-file.docx", good[:len(good) // 2])
write("not-a-zip.docx", b"PK\x03\x04 this is not really a zip archive at all")

# Entries the package checks refuse.
write("symlink.docx", archive(word(Entry("word/link.xml", b"/etc/passwd", made_by=(3 << 8) | 20,
                                         external=(0o120777 << 16)))))
write("encrypted.docx", archive(word(Entry("word/secret.xml", b"<a/>", flags=1))))

# Data that is not what the headers say.
write("bad-crc.docx", archive([Entry("[Content_Types].xml", TYPES), Entry("word/document.xml", DOCUMENT,
                                                                        crc=0x12345678)]))
short = Entry("word/document.xml", DOCUMENT, usize=len(DOCUMENT) + 10)
write("short-data.docx", archive([Entry("[Content_Types].xml", TYPES), short]))
garbage = Entry("word/document.xml", DOCUMENT)
garbage.packed = b"\xff" * garbage.csize
write("bad-deflate.docx", archive([Entry("[Content_Types].xml", TYPES), garbage]))

# The workbook compression ratio (declared sizes only; the data is never inflated by the checks).
for tag, usize, csize in (("ratio-under", 1048575, 1), ("ratio-over", 1048576, 3495), ("ratio-at", 1048576, 3496)):
    e = Entry("xl/media/data.bin", b"", method=0, usize=usize)
    e.packed, e.csize = b"\0" * csize, csize
    write("%s.xlsx" % tag, archive(book(e)))
    write("%s.docx" % tag, archive(word(e)))

# Declared sizes that add up to exactly 512 MiB, one byte more, and past 64 bits (ZIP64 sizes).
def declared(name, usize, zip64=False):
    e = Entry(name, b"", method=0, usize=usize, zip64=zip64)
    e.packed, e.csize = b"\0", 1
    return e


base = sum(e.usize for e in word())
write("total-exact.docx", archive(word(declared("word/media/big.bin", (512 << 20) - base))))
write("total-over.docx", archive(word(declared("word/media/big.bin", (512 << 20) - base + 1))))
write("total-overflow.docx", archive(word(declared("word/media/a.bin", 1 << 63, True),
                                          declared("word/media/b.bin", 1 << 63, True))))

finish()
