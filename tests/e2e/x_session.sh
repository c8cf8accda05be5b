# An X session of its own for an end-to-end script (sourced, bash): `start_x_session WORK [SCREEN]`
# starts Xvfb on a display it picks itself (so parallel runs never collide) and the openbox window
# manager on it, and returns only once both answer: the server to a client (xdpyinfo) and the
# window manager by having claimed the screen (_NET_SUPPORTING_WM_CHECK on the root window). It
# exports DISPLAY and appends both process ids to the caller's `pids` array for its clean-up. When
# the server exits, gives no display or never answers, or the window manager never comes up, within
# X_SESSION_TIMEOUT seconds (default 60), it prints the reason with the server's log and exits the
# script with 1: the program under test is never started without its display.

start_x_session() {
  local work=$1 screen=${2:-1400x900x24}
  local timeout=${X_SESSION_TIMEOUT:-60}
  local end=$((SECONDS + timeout))
  x_session_fail() {
    echo "X session: $*" >&2
    [ -s "$work/xvfb.log" ] && sed 's/^/  Xvfb: /' "$work/xvfb.log" >&2
    exit 1
  }
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/x-display" >"$work/xvfb.log" 2>&1 &
  local xvfb=$!
  pids+=("$xvfb")
  until [ -s "$work/x-display" ]; do
    kill -0 "$xvfb" 2>/dev/null || x_session_fail "Xvfb exited before it gave its display"
    [ "$SECONDS" -lt "$end" ] || x_session_fail "Xvfb gave no display within $timeout s"
    sleep 0.05
  done
  export DISPLAY=":$(head -1 "$work/x-display")"
  until xdpyinfo >/dev/null 2>&1; do
    kill -0 "$xvfb" 2>/dev/null || x_session_fail "Xvfb exited before $DISPLAY answered"
    [ "$SECONDS" -lt "$end" ] || x_session_fail "the X display $DISPLAY did not answer within $timeout s"
    sleep 0.05
  done
  openbox >"$work/openbox.log" 2>&1 &
  local wm=$!
  pids+=("$wm")
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    kill -0 "$wm" 2>/dev/null || x_session_fail "openbox exited on $DISPLAY: $(tail -3 "$work/openbox.log")"
    [ "$SECONDS" -lt "$end" ] || x_session_fail "openbox did not come up on $DISPLAY within $timeout s"
    sleep 0.05
  done
}
