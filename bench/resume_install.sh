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
# shellcheck source=bench/support/local_server.sh
source "$root/bench/support/local_server.sh"
require_built "$bench" "$mkpatch"


# Old and new products of unrelated random bytes: the container is as random as they are.
mkdir -p "$scratch/server/updates" "$scratch/server/KolvNewsUpdates" "$scratch/product" "$scratch/work-folder"
chmod 700 "$scratch/work-folder"
head -c $((64 << 20)) /dev/urandom > "$scratch/old.exe"
head -c $((64 << 20)) /dev/urandom > "$scratch/new.exe"
container=$("$mkpatch" "$scratch/old.exe" "$scratch/new.exe" "$scratch/server/updates")
printf 'regupgradeversion=2.1.0.5\r\n' > "$scratch/server/KolvNewsUpdates/regupgradecheck.html"
cp "$scratch/old.exe" "$scratch/product/quillet.exe"

port=$(free_port)
start_server python3 "$root/bench/dropping_server.py" --port "$port" --directory "$scratch/server" \
  --drop-every $((8 << 20)) --count "$scratch/sent"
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
