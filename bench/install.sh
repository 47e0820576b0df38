#!/usr/bin/env bash
# The Install command on a 256 MiB product file from a local update server, against the
# least any updater must do: fetch the same container with curl and apply the delta.
# Prints both wall times, their ratio (goal <= 1.3) and the command's peak RSS
# (goal <= 64 MiB). The Install also puts the new file on disk before the swap, which no
# bare delta does: the same write with fsync (dd conv=fsync) is timed on its own, and the
# Install is compared with the baseline plus that durable write too.
#
# The real program (quillet-updater --unattended, against a prefix whose product file is
# the benchmark's) is timed beside the driver and compared with the same baselines.
#
#   bench/install.sh [BUILD_DIR]     BUILD_DIR holds bench/install_bench,
#                                    tools/quillet-mkpatch, tools/quillet-demo-prefix and
#                                    app/qt/quillet-updater (default: build/bench)
# INSTALL_BENCH_MIB sets another size, INSTALL_BENCH_RUNS the runs per side (best kept).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
bench=$build/bench/install_bench
mkpatch=$build/tools/quillet-mkpatch
demo_prefix=$build/tools/quillet-demo-prefix
updater=$build/app/qt/quillet-updater
mib=${INSTALL_BENCH_MIB:-256}
runs=${INSTALL_BENCH_RUNS:-3}
# shellcheck source=bench/support/local_server.sh
source "$root/bench/support/local_server.sh"
require_built "$bench" "$mkpatch" "$demo_prefix" "$updater"
# shellcheck source=bench/support/real_program.sh
source "$root/bench/support/real_program.sh"


# An old product of random bytes and a new one that differs every 64 KiB.
mkdir -p "$scratch/server/updates" "$scratch/server/KolvNewsUpdates" "$scratch/product" "$scratch/work-folder"
chmod 700 "$scratch/work-folder"  # the updater works only in a folder of the user's alone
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
container=$("$mkpatch" "$scratch/old.exe" "$scratch/new.exe" "$scratch/server/updates")
container_name=$(basename "$container")
printf 'regupgradeversion=2.1.0.5\r\n' > "$scratch/server/KolvNewsUpdates/regupgradecheck.html"

port=$(free_port)
start_server python3 -m http.server "$port" --bind 127.0.0.1 --directory "$scratch/server"

now() { date +%s.%N; }
best_install=
best_program=
best_baseline=
best_durable=
peak_rss=0
for _ in $(seq "$runs"); do
  # The Install command: version page, checksum, download, check, delta, verify, swap.
  rm -rf "${scratch:?}/work-folder/"* "$scratch/product/"*
  cp "$scratch/old.exe" "$scratch/product/quillet.exe"
  sync  # no earlier run's writing-back counts against this one
  start=$(now)
  rss=$(cd "$scratch/product" && "$bench" --install "$url" "$scratch/product/quillet.exe" "$scratch/work-folder" | awk '/^peak_rss_kib/ {print $2}')
  end=$(now)
  cmp -s "$scratch/product/quillet.exe" "$scratch/new.exe" || { echo "install.sh: wrong upgrade result" >&2; exit 1; }
  t=$(python3 -c "print($end - $start)")
  best_install=$(python3 -c "print(min(x for x in [$t, ${best_install:-$t}]))")
  (( rss > peak_rss )) && peak_rss=$rss

  # The same Install by the real program.
  fresh_program_prefix "$scratch/old.exe"
  start=$(now)
  run_program "$url" > /dev/null
  end=$(now)
  cmp -s "$program_product" "$scratch/new.exe" || { echo "install.sh: wrong upgrade result of the program" >&2; exit 1; }
  t=$(python3 -c "print($end - $start)")
  best_program=$(python3 -c "print(min(x for x in [$t, ${best_program:-$t}]))")

  # The baseline: the same container fetched by curl, its trailer cut, the delta applied.
  rm -rf "${scratch:?}/work-folder/"*
  sync
  start=$(now)
  curl -sf -o "$scratch/work-folder/$container_name" "$url/updates/$container_name"
  truncate -s -1024 "$scratch/work-folder/$container_name"
  "$bench" --apply "$scratch/old.exe" "$scratch/work-folder/$container_name" "$scratch/work-folder/new.exe"
  end=$(now)
  t=$(python3 -c "print($end - $start)")
  best_baseline=$(python3 -c "print(min(x for x in [$t, ${best_baseline:-$t}]))")

  # What the durable swap adds at least: writing the new file and waiting for the disk.
  rm -rf "${scratch:?}/work-folder/"*
  sync
  start=$(now)
  dd if="$scratch/new.exe" of="$scratch/work-folder/durable.exe" bs=1M conv=fsync status=none
  end=$(now)
  t=$(python3 -c "print($end - $start)")
  best_durable=$(python3 -c "print(min(x for x in [$t, ${best_durable:-$t}]))")
done

python3 - "$mib" "$best_install" "$best_baseline" "$peak_rss" "$best_durable" "$best_program" <<'PY'
import sys
mib, install, baseline, rss = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
durable, program = float(sys.argv[5]), float(sys.argv[6])
print(f"curl + ApplyDelta {mib} MiB: {baseline:.2f} s   "
      f"durable write of the new file (dd conv=fsync): {durable:.2f} s")
for name, seconds in (("quillet-updater --unattended", program), ("driver install_bench", install)):
    ratio = seconds / baseline
    print(f"{name}: {seconds:.2f} s   ratio {ratio:.2f} (goal <= 1.3: {'met' if ratio <= 1.3 else 'missed'})"
          f"   ratio / (curl + ApplyDelta + durable write): {seconds / (baseline + durable):.2f}")
print(f"install peak RSS: {rss / 1024:.1f} MiB (goal <= 64 MiB: {'met' if rss <= 64 * 1024 else 'missed'})")
PY
