#!/usr/bin/env bash
# The real program under Xvfb with openbox: a sentence typed with xdotool is translated by a
# generated model named by TOLVANE_MODEL; Ctrl+Shift+C copies the translation and xclip reads
# it back from the clipboard. Arguments: the program, the model, its scripted answer, the
# interface language ("en" or "ja") and how the translation starts: "auto" (the typing pause)
# or "ctrl-enter" (automatic translation switched off from the keyboard, then Ctrl+Enter in the
# source pane).
set -euo pipefail
program=$1 model=$2 expected=$3 locale=$4 start=${5:-auto}

work=$(mktemp -d /tmp/tolvane-e2e.XXXXXX)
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

mkdir -p "$work/home" "$work/data" "$work/config" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
unset LANGUAGE LC_ALL LC_MESSAGES TOLVANE_LANG WAYLAND_DISPLAY
export LANG=en_US.UTF-8 TOLVANE_MODEL="$model" QT_QPA_PLATFORM=xcb
# The interface language is a setting; the settings file of a fresh profile names it.
if [ "$locale" != en ]; then
  mkdir -p "$work/data/tolvane"
  printf '{"ui_language": "%s"}\n' "$locale" >"$work/data/tolvane/settings.json"
fi

"$program" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)

fail() {
  echo "end-to-end: $*" >&2
  /usr/bin/import -window root "$work/failure.png" 2>/dev/null && cp "$work/failure.png" "/tmp/tolvane-e2e-failure-$locale.png" || true
  echo "display $DISPLAY; windows:" >&2
  xdotool search --class tolvane 2>/dev/null >&2 || true
  cat "$work/app.log" >&2
  exit 1
}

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
# A click into the source pane (the left half of the window) gives it the keyboard.
xdotool mousemove --window "$window" 250 300 click 1
sleep 0.3
if [ "$start" = ctrl-enter ]; then
  # Back from the source pane past the translate button to the automatic checkbox, off with
  # Space, and into the source pane again.
  xdotool key --clearmodifiers shift+Tab shift+Tab space
  sleep 0.3
  xdotool mousemove --window "$window" 250 300 click 1
  sleep 0.3
fi
printf '' | xclip -selection clipboard -i
xdotool type --delay 40 "The weather is nice today."

if [ "$start" = ctrl-enter ]; then
  # Nothing is translated after the typing pause (three times the pause, to be sure)...
  sleep 1.5
  xdotool key --clearmodifiers ctrl+shift+c
  sleep 0.2
  copied=$(xclip -o -selection clipboard 2>/dev/null || true)
  [ -z "$copied" ] || fail "automatic translation still on: the clipboard holds '$copied'"
  # ...until Ctrl+Enter in the source pane asks for it.
  xdotool key --clearmodifiers ctrl+Return
fi

# The translation starts after the typing pause or on Ctrl+Enter; copy until the answer is there.
copied=""
for _ in $(seq 120); do
  sleep 0.5
  xdotool key --clearmodifiers ctrl+shift+c
  sleep 0.2
  copied=$(xclip -o -selection clipboard 2>/dev/null || true)
  [ "$copied" = "$expected" ] && break
done
[ "$copied" = "$expected" ] || fail "clipboard holds '$copied', expected '$expected'"

# The interface language came from a settings file the program accepted (an invalid one
# would have been moved aside).
if [ "$locale" != en ]; then
  [ ! -e "$work/data/tolvane/settings.json.invalid" ] || fail "the settings file was refused"
fi
if [ -n "${TOLVANE_E2E_SCREENSHOT:-}" ]; then /usr/bin/import -window root "$TOLVANE_E2E_SCREENSHOT"; fi
echo "end-to-end ($locale, $start): translation copied: $copied"
