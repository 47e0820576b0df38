# Shared by the Install benchmarks (sourced after `set -euo pipefail`): their programs
# checked, a scratch folder, and a local update server, both gone when the script ends.

# Ends the script unless every program given is built.
require_built() {
  local tool
  for tool in "$@"; do
    [[ -x $tool ]] || { echo "$(basename "$0"): $tool is not built" >&2; exit 1; }
  done
}

scratch=$(mktemp -d)
server_pid=
# Ends the server started last, if any.
stop_server() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=
}
cleanup() {
  stop_server
  rm -rf "$scratch"
}
trap cleanup EXIT

# A free port on 127.0.0.1.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts the server command given (listening on 127.0.0.1:$port) and sets $url once it
# serves the version page.
start_server() {
  "$@" >/dev/null 2>&1 &
  server_pid=$!
  url=http://127.0.0.1:$port
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$url/KolvNewsUpdates/regupgradecheck.html" && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): the server did not start" >&2
  exit 1
}
