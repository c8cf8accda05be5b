# An X session of its own for an end-to-end script (sourced, bash): `start_x_session WORK [SCREEN]`
# starts Xvfb on a display it picks itself (so parallel runs never collide) and the openbox window
# manager on it, and returns only once both answer: the server to a client (xdpyinfo) and the
# window manager by having claimed the screen (_NET_SUPPORTING_WM_CHECK on the root window). It
# exports DISPLAY and appends both process ids to the caller's `pids` array for its clean-up.
#
# On a machine where other X servers come and go, a display can vanish under a new session (a
# server that ends removes the socket of the number it had); such an attempt is ended and a new
# server started, up to three attempts. When none succeeds within X_SESSION_TIMEOUT seconds
# (default 60), it prints the reason of each attempt with the server's log and exits the script
# with 1: the program under test is never started without its display.

start_x_session() {
  local work=$1 screen=${2:-1400x900x24}
  local timeout=${X_SESSION_TIMEOUT:-60}
  local end=$((SECONDS + timeout)) attempt reasons=""
  for attempt in 1 2 3; do
    local reason=""
    rm -f "$work/x-display"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/x-display" >"$work/xvfb.log" 2>&1 &
    local xvfb=$! wm=""
    until [ -s "$work/x-display" ]; do
      if ! kill -0 "$xvfb" 2>/dev/null; then reason="Xvfb exited before it gave its display"; break; fi
      if [ "$SECONDS" -ge "$end" ]; then reason="Xvfb gave no display within $timeout s"; break; fi
      sleep 0.05
    done
    if [ -z "$reason" ]; then
      export DISPLAY=":$(head -1 "$work/x-display")"
      until xdpyinfo >/dev/null 2>&1; do
        if ! kill -0 "$xvfb" 2>/dev/null; then reason="Xvfb exited before $DISPLAY answered"; break; fi
        if [ "$SECONDS" -ge "$end" ]; then reason="the X display $DISPLAY did not answer within $timeout s"; break; fi
        sleep 0.05
      done
    fi
    if [ -z "$reason" ]; then
      openbox >"$work/openbox.log" 2>&1 &
      wm=$!
      until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        if ! kill -0 "$wm" 2>/dev/null; then
          reason="openbox exited on $DISPLAY: $(tail -1 "$work/openbox.log")"
          break
        fi
        if [ "$SECONDS" -ge "$end" ]; then reason="openbox did not come up on $DISPLAY within $timeout s"; break; fi
        sleep 0.05
      done
    fi
    if [ -z "$reason" ]; then
      pids+=("$xvfb" "$wm")
      return 0
    fi
    kill ${wm:+"$wm"} "$xvfb" 2>/dev/null || true
    wait ${wm:+"$wm"} "$xvfb" 2>/dev/null || true
    reasons+="  attempt $attempt: $reason"$'\n'
    [ -s "$work/xvfb.log" ] && reasons+="$(sed 's/^/    Xvfb: /' "$work/xvfb.log")"$'\n'
    [ "$SECONDS" -lt "$end" ] || break
  done
  printf 'X session: no X display and window manager of its own answered:\n%s' "$reasons" >&2
  exit 1
}
