#!/usr/bin/env bash
# The Office outputs of two builds compared byte for byte, with the same inputs:
#   office-outputs.sh snapshot BUILD_DIR FIXTURES
#     copies the Office fixtures the suite made in BUILD_DIR (office-fixtures,
#     office-documents, office-fit-documents: run the suite first) into FIXTURES and makes
#     the long Word documents there (make-long-documents.py). The suite makes some fixtures
#     again on every run, with new time stamps, so both builds read this copy.
#   office-outputs.sh sums TOOL FIXTURES OUT_DIR
#     translates every document of FIXTURES two ways with TOOL (a build's
#     tools/office-outputs/office-outputs) and writes OUT_DIR/sums.txt, one "sha256  name.way"
#     line an output. Two tools' sums.txt compared with diff tell whether they write the same.
set -euo pipefail
here="$(dirname "$(realpath "$0")")"
case "${1:-}" in
  snapshot)
    build="$(realpath "$2")" fixtures="$(realpath -m "$3")"
    mkdir -p "$fixtures"
    for folder in office-fixtures office-documents office-fit-documents; do
      for f in "$build/$folder"/*.{docx,pptx,xlsx}; do
        [ -f "$f" ] && cp "$f" "$fixtures/$folder-$(basename "$f")"
      done
    done
    /usr/bin/python3 "$here/make-long-documents.py" "$fixtures"
    echo "$(ls "$fixtures" | wc -l) documents in $fixtures"
    ;;
  sums)
    tool="$(realpath "$2")" fixtures="$(realpath "$3")" out="$(realpath -m "$4")"
    mkdir -p "$out"
    : > "$out/sums.txt"
    for f in "$fixtures"/*.{docx,pptx,xlsx}; do
      [ -f "$f" ] || continue
      name="$(basename "$f")"
      if ! "$tool" "$f" "$out/$name" > "$out/$name.log" 2>&1; then
        echo "$name: not translated: $(tail -1 "$out/$name.log")" >&2
        echo "failed  $name" >> "$out/sums.txt"
        continue
      fi
      for way in marked applied; do
        echo "$(sha256sum < "$out/$name.$way" | cut -d' ' -f1)  $name.$way" >> "$out/sums.txt"
      done
    done
    echo "$(grep -vc '^failed' "$out/sums.txt") outputs in $out/sums.txt"
    ;;
  *)
    echo "usage: office-outputs.sh snapshot BUILD_DIR FIXTURES | sums TOOL FIXTURES OUT_DIR" >&2
    exit 2
    ;;
esac
