#!/usr/bin/env python3
"""Makes the font fixtures in tests/fixtures/pdf/fonts with ghostscript.

Each file shows text in one kind of font, so that the object library's font
encodings can be checked against pdftotext:
  type1-differences.pdf  a Type 1 font (ghostscript's Helvetica) re-encoded
                         with accented letters, a ligature and the euro at
                         low codes: an /Encoding with /Differences
  type3.pdf              a Type 3 font whose glyphs are drawn by procedures,
                         named in its own encoding vector
  truetype.pdf           DejaVu Sans (a TrueType file under /usr/share/fonts)
                         with accented Latin text; ghostscript gives it a
                         ToUnicode CMap and no /Encoding
  type0-identity.pdf     DejaVu Sans as a CID-keyed TrueType font shown
                         through Identity-H, with a ToUnicode CMap made from
                         the font's glyph-to-Unicode table (one glyph maps to
                         the two letters "fi")

Usage: make-font-fixtures.py [output-dir]
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                      os.path.join(HERE, "..", "..", "tests", "fixtures", "pdf", "fonts"))
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

TYPE1 = rb"""%!PS
/Helvetica findfont dup length dict begin
  { 1 index /FID ne { def } { pop pop } ifelse } forall
  /Encoding Encoding 256 array copy def
  Encoding 1 /eacute put
  Encoding 2 /germandbls put
  Encoding 3 /Euro put
  Encoding 4 /fi put
  Encoding 5 /udieresis put
  Encoding 6 /quotedblleft put
  Encoding 7 /quotedblright put
  currentdict
end /HelveticaDifferences exch definefont pop
/HelveticaDifferences findfont 18 scalefont setfont
72 720 moveto (Caf\001 in der Stra\002e) show
72 690 moveto (Price 5\003 \004nal \006gr\005n\007) show
showpage
"""

TYPE3 = rb"""%!PS
/Square 9 dict begin
  /FontType 3 def
  /FontMatrix [0.001 0 0 0.001 0 0] def
  /FontBBox [0 0 800 800] def
  /Encoding 256 array def
  0 1 255 { Encoding exch /.notdef put } for
  Encoding 65 /A put
  Encoding 66 /B put
  Encoding 1 /ccedilla put
  Encoding 2 /ae put
  Encoding 3 /Omega put
  /CharProcs 6 dict def
  CharProcs begin
    /.notdef { } def
    /A { 0 0 moveto 600 0 lineto 300 700 lineto closepath fill } def
    /B { 0 0 moveto 600 0 lineto 600 700 lineto 0 700 lineto closepath fill } def
    /ccedilla { 300 300 250 0 360 arc fill } def
    /ae { 0 0 moveto 700 350 lineto 0 700 lineto closepath fill } def
    /Omega { 100 0 moveto 500 0 lineto 300 700 lineto closepath fill } def
  end
  /BuildGlyph {
    800 0 0 0 800 800 setcachedevice
    exch /CharProcs get exch 2 copy known not { pop /.notdef } if get exec
  } bind def
  /BuildChar { 1 index /Encoding get exch get 1 index /BuildGlyph get exec } bind def
  currentdict
end definefont pop
/Square findfont 24 scalefont setfont
72 700 moveto (AB\001\002\003BA) show
showpage
"""

TRUETYPE = rb"""%!PS
/DejaVuSans findfont 18 scalefont setfont
72 720 moveto (TrueType: caf\351, na\357ve, \340 la \346on) show
72 690 moveto (Une \351t\351 \340 l'\356le) show
showpage
"""

# Adobe-Japan1 CIDs of the letters used below (CID = character code - 31
# for the proportional Latin range); CID 2 is mapped to the pair "fi".
TYPE0 = rb"""%!PS
/DejaVuCID /CIDFont findresource
dup length 2 add dict begin
  { 1 index /FID ne { def } { pop pop } ifelse } forall
  /FontInfo 1 dict dup begin
    /GlyphNames2Unicode <<
      1 <0020> 2 <00660069> 41 <0048> 70 <0065> 77 <006C> 80 <006F>
      79 <006E> 88 <0077> 83 <0072> 69 <0064> 66 <0061>
    >> def
  end def
  /CIDFontName /DejaVuCIDText def
  currentdict
end /DejaVuCIDText exch /CIDFont defineresource pop
/DejaVuIdentity /Identity-H /CMap findresource [/DejaVuCIDText /CIDFont findresource] composefont pop
/DejaVuIdentity findfont 20 scalefont setfont
72 700 moveto <00290046004D004D00500001005800500053004D00450001> show
72 670 moveto <0002004F0042004D0001> show
showpage
"""


def gs(ps, out, extra, tmp):
    src = os.path.join(tmp, "in.ps")
    with open(src, "wb") as f:
        f.write(ps)
    cmd = ["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dNOSAFER", "-sDEVICE=pdfwrite", "-dCompressFonts=true",
           "-dAutoRotatePages=/None", *extra, "-sOutputFile=" + out, src]
    r = subprocess.run(cmd, capture_output=True)
    if r.returncode != 0 or r.stdout.strip():
        sys.exit(f"gs failed for {out}: {r.stdout.decode(errors='replace')}{r.stderr.decode(errors='replace')}")


def main():
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        fontmap = os.path.join(tmp, "Fontmap")
        with open(fontmap, "w") as f:
            f.write(f"/DejaVuSans ({DEJAVU}) ;\n")
        with open(os.path.join(tmp, "cidfmap"), "w") as f:
            f.write(f"/DejaVuCID << /FileType /TrueType /Path ({DEJAVU}) /SubfontID 0 /CSI [(Japan1) 2] >> ;\n")
        gs(TYPE1, os.path.join(OUT, "type1-differences.pdf"), [], tmp)
        gs(TYPE3, os.path.join(OUT, "type3.pdf"), [], tmp)
        gs(TRUETYPE, os.path.join(OUT, "truetype.pdf"), ["-sFONTMAP=" + fontmap], tmp)
        gs(TYPE0, os.path.join(OUT, "type0-identity.pdf"), ["-I" + tmp], tmp)


if __name__ == "__main__":
    main()
