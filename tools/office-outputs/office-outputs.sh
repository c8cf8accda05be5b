#!/usr/bin/env bash
# office-outputs.sh TOOL BUILD_DIR OUT_DIR: translates every Office fixture the suite made in
# BUILD_DIR (office-fixtures, office-documents, office-fit-documents: run the suite first) two
# ways with TOOL (a build's tools/office-outputs/office-outputs) and writes OUT_DIR/sums.txt,
# one "sha256  name.way" line an output. Two tools' sums.txt over the same fixtures, compared
# with diff, tell whether their outputs are identical.
set -euo pipefail
tool="$(realpath "$1")" build="$(realpath "$2")" out="$(realpath -m "$3")"
mkdir -p "$out"
: > "$out/sums.txt"
for f in "$build"/office-fixtures/*.{docx,pptx,xlsx} "$build"/office-documents/*.{docx,pptx,xlsx} \
         "$build"/office-fit-documents/*.{docx,pptx,xlsx}; do
  [ -f "$f" ] || continue
  name="$(basename "$(dirname "$f")")-$(basename "$f")"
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
