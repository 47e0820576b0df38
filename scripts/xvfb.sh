# Starts a private Xvfb display for this script's children and stops it on exit.
# Keeps an existing DISPLAY when one is set and reachable.
start_xvfb() {
  if [[ -n "${DISPLAY:-}" ]] && xdpyinfo_ok; then return 0; fi
  local n
  for n in $(seq 90 120); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset > /dev/null 2>&1 &
    XVFB_PID=$!
    local tries=0
    while [[ ! -e /tmp/.X11-unix/X$n ]] && (( tries < 100 )); do
      kill -0 "$XVFB_PID" 2> /dev/null || break
      sleep 0.1; tries=$((tries + 1))
    done
    if [[ -e /tmp/.X11-unix/X$n ]]; then
      export DISPLAY=":$n"
      trap 'kill "$XVFB_PID" 2> /dev/null || true' EXIT
      return 0
    fi
  done
  echo "xvfb: could not start a display" >&2
  return 1
}

xdpyinfo_ok() {
  [[ "${DISPLAY:-}" == :* ]] && [[ -e /tmp/.X11-unix/X${DISPLAY#:} ]]
}
