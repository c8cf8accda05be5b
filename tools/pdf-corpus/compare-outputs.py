#!/usr/bin/python3
"""Compares the outputs of two runs of tools/inplace-check/corpus-table.py byte for byte.

In the PDFs the document /ID and the dates a writer stamps (/CreationDate,
/ModDate, XMP dates) are masked with same-length placeholders first, in the
units.json the source's path and the timings are left out, so two runs of the same
code on the same sources compare equal. Run the second table on the first one's
sources (copy OUT_A/pdfs to OUT_B/pdfs before it), since the makers stamp dates
in the sources too.

Usage: compare-outputs.py OUT_A OUT_B
Prints one line a run that differs (or is missing on one side) and exits 1 if any does.
"""

import json
import os
import re
import sys

MASKS = [
    re.compile(rb"/(?:CreationDate|ModDate)\s*\(D:([0-9Z+\-']+)\)"),
    re.compile(rb"/ID\s*\[\s*<([0-9A-Fa-f]*)>\s*<([0-9A-Fa-f]*)>\s*\]"),
    re.compile(rb"<(?:xmp|xap):(?:CreateDate|ModifyDate|MetadataDate)>([^<]*)<"),
]


def masked(data):
    out = bytearray(data)
    for pattern in MASKS:
        for m in pattern.finditer(data):
            for g in range(1, (pattern.groups or 0) + 1):
                s, e = m.span(g)
                out[s:e] = b"#" * (e - s)
    return bytes(out)


def units(data):
    """A units.json without what differs between any two runs: the source's path and the timings."""
    value = json.loads(data)
    value.pop("source", None)
    value.pop("timings", None)
    return json.dumps(value, sort_keys=True, ensure_ascii=False).encode()


def outputs(root):
    runs = os.path.join(root, "runs")
    found = {}
    for name in sorted(os.listdir(runs)):
        for file in ("output.pdf", "units.json"):
            path = os.path.join(runs, name, file)
            if os.path.exists(path):
                found[f"{name}/{file}"] = path
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    a, b = outputs(sys.argv[1]), outputs(sys.argv[2])
    differ = 0
    for key in sorted(set(a) | set(b)):
        if key not in a or key not in b:
            print(f"{key}: only in {'the first' if key in a else 'the second'}")
            differ += 1
            continue
        with open(a[key], "rb") as fa, open(b[key], "rb") as fb:
            read = units if key.endswith(".json") else masked
            da, db = read(fa.read()), read(fb.read())
        if da != db:
            at = next((i for i, (x, y) in enumerate(zip(da, db)) if x != y), min(len(da), len(db)))
            print(f"{key}: differs at byte {at} ({len(da)} and {len(db)} bytes)")
            differ += 1
    print(f"{len(set(a) | set(b))} files compared, {differ} differ")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
