#!/usr/bin/env bash
# What checking release signatures adds to the Install command: a 256 MiB product file
# upgraded from a local update server by an updater that checks the release (the version
# page signed with a throwaway key, listing the container's and the new file's size and
# SHA-256: the container is hashed as it arrives, the new file read back for its hash
# before the swap) against one that does not. Prints both wall times and their ratio
# (goal <= 1.1; the new file's hash is one more pass over it, read ahead of the hashing).
#
#   bench/signed_install.sh [BUILD_DIR]   BUILD_DIR holds bench/install_bench and
#                                         tools/quillet-publish (default: build/bench)
# INSTALL_BENCH_MIB sets another size, INSTALL_BENCH_RUNS the runs per side (best kept).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
bench=$build/bench/install_bench
publish=$build/tools/quillet-publish
mib=${INSTALL_BENCH_MIB:-256}
runs=${INSTALL_BENCH_RUNS:-5}
# shellcheck source=bench/support/local_server.sh
source "$root/bench/support/local_server.sh"
require_built "$bench" "$publish"


# An old product of random bytes and a new one that differs every 64 KiB; the release
# signed with a throwaway key.
mkdir -p "$scratch/server/updates" "$scratch/server/KolvNewsUpdates" "$scratch/product" "$scratch/work-folder"
chmod 700 "$scratch/work-folder"
head -c "$((mib << 20))" /dev/urandom > "$scratch/old.exe"
python3 - "$scratch/old.exe" "$scratch/new.exe" <<'PY'
import sys
with open(sys.argv[1], 'rb') as f:
    data = bytearray(f.read())
for i in range(0, len(data), 65536):
    data[i] ^= 0x5A
with open(sys.argv[2], 'wb') as f:
    f.write(data)
PY
(umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$scratch/key.pem")
openssl pkey -in "$scratch/key.pem" -pubout -out "$scratch/key.pub.pem"
# Published as a maker does: the signed version page lists the container's size and hash.
mkdir -p "$scratch/release/old" "$scratch/release/new"
ln "$scratch/old.exe" "$scratch/release/old/quillet.exe"
ln "$scratch/new.exe" "$scratch/release/new/quillet.exe"
echo "help" > "$scratch/release/help.chm"
"$publish" --version 2.1.0.5 --new-dir "$scratch/release/new" --old "$scratch/release/old/quillet.exe" \
  --help-file "$scratch/release/help.chm" --out "$scratch/server" --sign-key "$scratch/key.pem" > /dev/null

port=$(free_port)
start_server python3 -m http.server "$port" --bind 127.0.0.1 --directory "$scratch/server"

now() { date +%s.%N; }
# One Install, its wall time printed; extra arguments go to install_bench (the key).
install_once() {
  rm -rf "${scratch:?}/work-folder/"* "$scratch/product/"*
  cp "$scratch/old.exe" "$scratch/product/quillet.exe"
  sync
  local start end
  start=$(now)
  (cd "$scratch/product" && "$bench" --install "$url" "$scratch/product/quillet.exe" "$scratch/work-folder" "$@" > /dev/null)
  end=$(now)
  cmp -s "$scratch/product/quillet.exe" "$scratch/new.exe" || { echo "signed_install.sh: wrong upgrade result" >&2; exit 1; }
  python3 -c "print($end - $start)"
}

best_plain=
best_signed=
# Taken in turns, so that a slower phase of the machine weighs on both sides alike.
for _ in $(seq "$runs"); do
  t=$(install_once)
  best_plain=$(python3 -c "print(min($t, ${best_plain:-$t}))")
  t=$(install_once "$scratch/key.pub.pem")
  best_signed=$(python3 -c "print(min($t, ${best_signed:-$t}))")
done

python3 - "$mib" "$best_signed" "$best_plain" <<'PY'
import sys
mib, signed, plain = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
ratio = signed / plain
print(f"install {mib} MiB with signatures checked: {signed:.2f} s   without: {plain:.2f} s   "
      f"ratio {ratio:.3f} (goal <= 1.1: {'met' if ratio <= 1.1 else 'missed'})")
PY
