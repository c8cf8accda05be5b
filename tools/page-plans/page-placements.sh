#!/usr/bin/env bash
# Pictures of the rewrite pass's placements: page-placements.sh BUILD_DIR PDF OUT_DIR longer|japanese [SCALE]
# writes OUT_DIR/page-N.png (each source page with the placed boxes drawn
# over it), OUT_DIR/page-N.txt (each unit's outcome) and OUT_DIR/written-N.png
# (the written pages as poppler renders them).
set -euo pipefail
build="$(realpath "$1")" pdf="$2" out="$3" mode="$4" scale="${5:-1.5}"
TOLVANE_PDFIUM_LIBRARY="${TOLVANE_PDFIUM_LIBRARY:-$build/resources/libpdfium.so}" \
  "$build/tools/page-plans/page-placements" "$pdf" "$out" "$mode" "$scale"
for ppm in "$out"/page-*.ppm; do
  base="${ppm%.ppm}"
  /usr/bin/convert "$ppm" -draw "$(cat "$base.mvg")" "$base.png"
  rm -f "$ppm"
done
if [ -f "$out/written.pdf" ]; then
  pdftoppm -r 108 -png "$out/written.pdf" "$out/written"
fi
