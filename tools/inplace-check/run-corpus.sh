#!/usr/bin/env bash
# The in-place corpus runs, by hand: run-corpus.sh BUILD_DIR OUT_DIR [TRANSLATION...] [-- --worker]
# Makes the page-plan PDFs and the report, paper and long LibreOffice corpus under OUT_DIR/pdfs
# (once), translates each in place with each stand-in translation (default: longer japanese
# arabic "fixed:Hello world.", the fixed answer being what a generated test model says for every
# text) and checks every output with inplace-check.py; OUT_DIR/summary.txt gets one line a run.
# With "-- --worker" the files go through the PDF worker's Layout-mode Save instead.
set -uo pipefail
build="$(realpath "$1")" out="$(realpath -m "$2")"
shift 2
translations=() worker=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; [ "${1:-}" = "--worker" ] && worker=(--worker "$build/tolvane-pdf-worker"); break; fi
  translations+=("$1"); shift
done
[ ${#translations[@]} -gt 0 ] || translations=(longer japanese arabic "fixed:Hello world.")
here="$(dirname "$(realpath "$0")")"
export TOLVANE_PDFIUM_LIBRARY="${TOLVANE_PDFIUM_LIBRARY:-$build/resources/libpdfium.so}"
unset TOLVANE_PDF_INPLACE_FONT
mkdir -p "$out/pdfs/plan" "$out/pdfs/corpus"
[ -f "$out/pdfs/plan/report.pdf" ] ||
  /usr/bin/python3 "$here/../page-plans/make-plan-pdfs.py" "$out/pdfs/plan" \
    "${TOLVANE_PPTXGENJS_MODULES:-$HOME/.cache/tolvane-deps/pptxgenjs-4.0.1/node_modules}"
[ -f "$out/pdfs/corpus/long.pdf" ] || /usr/bin/python3 "$here/make-corpus-pdfs.py" "$out/pdfs/corpus" all
mkdir -p "$out/runs"
: > "$out/summary.txt"
for pdf in "$out"/pdfs/plan/*.pdf "$out"/pdfs/corpus/*.pdf; do
  name="$(basename "$(dirname "$pdf")")-$(basename "$pdf" .pdf)"
  for t in "${translations[@]}"; do
    run="$out/runs/$name-${t%%:*}${worker:+-worker}"
    rm -rf "$run"
    if ! "$build/tools/inplace-check/inplace-drive" "$pdf" "$run" "$t" "${worker[@]}" > "$run.log" 2>&1; then
      echo "$(basename "$run"): not translated: $(tail -1 "$run.log")" | tee -a "$out/summary.txt"
      continue
    fi
    pages=()
    [ "$(pdfinfo "$run/output.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')" -gt 12 ] 2>/dev/null && pages=(--pages 6)
    /usr/bin/python3 "$here/inplace-check.py" "$run" --build "$build" "${pages[@]}" | tee -a "$out/summary.txt"
  done
done
