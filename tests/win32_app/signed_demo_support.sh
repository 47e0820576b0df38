# Shared by the Windows program's scripts that run the .exe against releases of their own
# (sourced, with the script's arguments: the Linux build folder, the Windows build folder,
# the private release key that Windows build trusts, and a name for the work folder). It
# lays out the demo's installation under Wine, upgraded once from a release signed with
# that key, and keeps a count of the failures.

linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
sign_key=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-$4.XXXXXX")
demo="$work/demo"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
server_pid=""
finish() {
  [[ -z $server_pid ]] || kill "$server_pid" 2> /dev/null || true
  WINEPREFIX="$demo/prefix" wineserver -k < /dev/null > /dev/null 2>&1 || true
  [[ -n ${QUILLET_KEEP_TEST_FILES:-} ]] || rm -rf "$work"
}
trap finish EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# The installation, as the demo lays it out and upgrades it once from a release signed
# today (its sequence is recorded).
if ! bash "$source/scripts/demo" --windows --use-build "$linux_build" \
    --use-windows-build "$windows_build" --work-dir "$demo" --headless --png "$work/window.png" \
    --sign-key "$sign_key" > "$work/first.txt" 2>&1; then
  cat "$work/first.txt"
  fail "the demo's installation, upgraded once from a signed release, was not made"
fi
product="$demo/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet"
old="$demo/release/old/quillet.exe"
export WINEPREFIX="$demo/prefix"

# Serves `$1` as the update server at $server; the requests go to "$work/requests.log".
serve() {
  [[ -z $server_pid ]] || { kill "$server_pid" 2> /dev/null || true; wait "$server_pid" 2> /dev/null || true; }
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$1" > /dev/null 2>> "$work/requests.log" &
  server_pid=$!
  server="http://127.0.0.1:$port"
  for _ in $(seq 100); do curl -sf -o /dev/null "$server/KolvNewsUpdates/regupgradecheck.html" && return; sleep 0.1; done
  fail "the test server did not start"
}
