#!/usr/bin/env bash
# Pictures of the layout mode's page plans: page-plans.sh BUILD_DIR PDF OUT_DIR [SCALE]
# writes OUT_DIR/page-N.png, each page's raster with its plan drawn over it.
set -euo pipefail
build="$(realpath "$1")" pdf="$2" out="$3" scale="${4:-1.5}"
TOLVANE_PDFIUM_LIBRARY="${TOLVANE_PDFIUM_LIBRARY:-$build/resources/libpdfium.so}" \
  "$build/tools/page-plans/page-plans" "$pdf" "$out" "$scale"
for ppm in "$out"/page-*.ppm; do
  base="${ppm%.ppm}"
  /usr/bin/convert "$ppm" -draw "$(cat "$base.mvg")" "$base.png"
  rm -f "$ppm"
done
