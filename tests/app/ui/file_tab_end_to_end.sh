#!/usr/bin/env bash
# The real program under Xvfb with openbox: a Markdown file given on the command line opens in
# the file tab, Ctrl+Enter translates it with a generated model and Ctrl+S saves it beside the
# source; the saved file keeps the source's Markdown structure and the source is unchanged. A
# second launch with a text file hands it to the running window, where it is translated and
# saved too. Arguments: the program and the model.
set -euo pipefail
program=$1 model=$2

work=$(mktemp -d /tmp/tolvane-file-e2e.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program starts only once its own X display and window manager answer.
source "$(dirname "$0")/../../e2e/x_session.sh"
start_x_session "$work"

mkdir -p "$work/home" "$work/data/tolvane" "$work/config" "$work/run" "$work/docs"
chmod 700 "$work/run"
printf '{"first_run_setup_pending": false}\n' >"$work/data/tolvane/settings.json"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
unset LANGUAGE LC_ALL LC_MESSAGES TOLVANE_LANG WAYLAND_DISPLAY
export LANG=en_US.UTF-8 TOLVANE_MODEL="$model" QT_QPA_PLATFORM=xcb

source_md="$work/docs/notes.md"
printf '# Notes\n\nThe weather is nice today.\n\n- Walk in the park\n- Read a book\n\n1. First step\n' >"$source_md"
cp "$source_md" "$work/original.md"
source_txt="$work/docs/letter.txt"
printf 'Thank you for your letter.\n' >"$source_txt"

fail() {
  echo "file tab end-to-end: $* (display $DISPLAY)" >&2
  /usr/bin/import -window root /tmp/tolvane-file-e2e-failure.png 2>/dev/null || true
  ls -la "$work/docs" >&2
  cat "$work/app.log" >&2
  exit 1
}

"$program" "$source_md" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)

window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --class tolvane 2>/dev/null | head -1 || true)
  [ -n "$window" ] || window=$(xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || fail "no main window appeared"
for _ in $(seq 300); do grep -q "model ready" "$work/app.log" && break; sleep 0.2; done
grep -q "model ready" "$work/app.log" || fail "the model did not load"
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
sleep 0.5

# Translates and saves the file until a translation appears beside it; prints its path.
translate_and_save() {
  local source=$1 pattern=$2
  local saved=""
  # Ctrl+Enter again only now and then: on a finished result it would start a new run.
  for attempt in $(seq 120); do
    if [ $((attempt % 8)) = 1 ]; then
      xdotool windowactivate --sync "$window" 2>/dev/null || true
      xdotool key --clearmodifiers ctrl+Return
    fi
    sleep 0.5
    xdotool key --clearmodifiers ctrl+s
    sleep 0.5
    saved=$(find "$work/docs" -maxdepth 1 -name "$pattern" ! -path "$source" | head -1)
    [ -n "$saved" ] && break
  done
  echo "$saved"
}

saved_md=$(translate_and_save "$source_md" '*.md')
[ -n "$saved_md" ] || fail "no translation of the Markdown file was saved"
sleep 0.5
cmp -s "$source_md" "$work/original.md" || fail "the source file changed"
cmp -s "$saved_md" "$source_md" && fail "the saved file equals the source"
# The structure: each line's Markdown markers (headings, list items, blank lines) in order.
structure() { sed -E 's/^(#+ |- |[0-9]+\. )?.*$/\1|/' "$1"; }
[ "$(structure "$saved_md")" = "$(structure "$source_md")" ] ||
  fail "the saved file's structure differs: $(cat "$saved_md")"

# A second launch hands its file to the running window and exits.
"$program" "$source_txt" >"$work/second.log" 2>&1 || true
kill -0 "$app" 2>/dev/null || fail "the first instance is gone"
saved_txt=$(translate_and_save "$source_txt" 'letter*.txt')
[ -n "$saved_txt" ] || fail "the handed text file was not translated and saved in the running window"
[ "$(xdotool search --onlyvisible --class tolvane 2>/dev/null | wc -l)" -ge 1 ] || fail "the window is gone"
echo "file tab end-to-end: saved $(basename "$saved_md") and $(basename "$saved_txt")"
