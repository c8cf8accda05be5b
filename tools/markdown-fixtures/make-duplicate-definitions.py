#!/usr/bin/env python3
"""Makes the Markdown fixture with repeated link reference definitions.

Changelogs that are pasted together from release notes often define one label
more than once, each time with another destination ("[1.0.0]: .../v0.9...v1.0"
in one release's notes and "[1.0.0]: .../releases/1.0.0" in the next), or
twice with labels that differ only in letter case.  CommonMark keeps the first
definition of a label; the later ones are inert.

The fixture is a real file (the Node.js changelog Debian ships, already in
tests/fixtures/markdown) with such definitions added the way pasting does it:
reference links into its prose, a block of definitions after the first
section, and a second block further down that repeats those labels with other
destinations, in another letter case, and with titles.

Usage: make-duplicate-definitions.py [output-file]
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "tests", "fixtures", "markdown")
SOURCE = os.path.join(FIXTURES, "nodejs-CHANGELOG.md")
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(FIXTURES, "duplicate-definitions-CHANGELOG.md")

VERSIONS = ["20.0.0", "19.9.0", "18.16.0", "16.20.0", "14.21.3"]


def main():
    with open(SOURCE, encoding="utf-8") as f:
        lines = f.read().split("\n")
    # Keep the head of the real file: its list, its table and a few sections.
    head = lines[:160]
    out = []
    out.append("# Node.js Changelog (combined release notes)")
    out.append("")
    out.append("Releases: " + ", ".join(f"[{v}]" for v in VERSIONS) + ", and the [Security] notes.")
    out.append("See also [the archive][ARCHIVE] and [security][security].")
    out.append("")
    out.extend(head[1:])
    out.append("")
    # The first block: these are the definitions the links use.
    for v in VERSIONS:
        out.append(f"[{v}]: https://github.com/nodejs/node/releases/tag/v{v}")
    out.append("[archive]: doc/changelogs/CHANGELOG_ARCHIVE.md")
    out.append('[Security]: https://nodejs.org/en/blog/vulnerability "Security releases"')
    out.append("")
    out.extend(lines[160:260])
    out.append("")
    # The second block, pasted from another release's notes: same labels, other destinations.
    for v in VERSIONS:
        out.append(f"[{v}]: https://github.com/nodejs/node/compare/v{v}...main")
    out.append("[ARCHIVE]: https://example.org/elsewhere/archive.md")
    out.append("[SECURITY]: https://nodejs.org/en/security")
    out.append('[security]: https://nodejs.org/en/security "Another title"')
    out.append("[  Archive  ]: <https://example.org/spaced>")
    out.append("")
    out.append("Closing note with one more [reference][20.0.0] link.")
    out.append("")
    with open(OUT, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
