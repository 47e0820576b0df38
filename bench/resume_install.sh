#!/usr/bin/env bash
# Whether one Install brings in a container over a link that drops: a 64 MiB container
# that compresses poorly, from a server that drops every answer after 8 MiB. Prints
# whether the run completed and the bytes on the wire over the container's size (goal:
# completes in one run, ratio <= 1.1).
#
#   bench/resume_install.sh [BUILD_DIR]   BUILD_DIR holds bench/install_bench and
#                                         tools/quillet-mkpatch (default: build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
bench=$build/bench/install_bench
mkpatch=$build/tools/quillet-mkpatch
for tool in "$bench" "$mkpatch"; do
  [[ -x $tool ]] || { echo "resume_install.sh: $tool is not built" >&2; exit 1; }
done

scratch=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# Old and new products of unrelated random bytes: the container is as random as they are.
mkdir -p "$scratch/server/updates" "$scratch/server/KolvNewsUpdates" "$scratch/product" "$scratch/work-folder"
chmod 700 "$scratch/work-folder"
head -c $((64 << 20)) /dev/urandom > "$scratch/old.exe"
head -c $((64 << 20)) /dev/urandom > "$scratch/new.exe"
container=$("$mkpatch" "$scratch/old.exe" "$scratch/new.exe" "$scratch/server/updates")
printf 'regupgradeversion=2.1.0.5\r\n' > "$scratch/server/KolvNewsUpdates/regupgradecheck.html"
cp "$scratch/old.exe" "$scratch/product/quillet.exe"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$root/bench/dropping_server.py" --port "$port" --directory "$scratch/server" \
  --drop-every $((8 << 20)) --count "$scratch/sent" &
server_pid=$!
url=http://127.0.0.1:$port
for _ in $(seq 100); do
  curl -sf -o /dev/null "$url/KolvNewsUpdates/regupgradecheck.html" && break
  sleep 0.1
done
# The version page itself is small; only the container's bytes are counted from here.
rm -f "$scratch/sent"

(cd "$scratch/product" && "$bench" --install "$url" "$scratch/product/quillet.exe" "$scratch/work-folder" > /dev/null)
completed=no
cmp -s "$scratch/product/quillet.exe" "$scratch/new.exe" && completed=yes
python3 - "$completed" "$(cat "$scratch/sent")" "$(stat -c %s "$container")" <<'PY'
import sys
completed, sent, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ratio = sent / size
met = completed == "yes" and ratio <= 1.1
print(f"resume over a link dropping every 8 MiB: completed in one run: {completed}   "
      f"bytes on the wire / container: {ratio:.3f} ({sent} / {size}) "
      f"(goal: completes, <= 1.1: {'met' if met else 'missed'})")
PY
