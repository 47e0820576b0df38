#!/usr/bin/env bash
# A big product and a small release: the Install command on a 1 GiB product file whose
# release changes five small spots, the container served by nginx as its gzip copy.
# Prints, for each run, the Install's wall time against cp + fsync of the same file (the
# least a crash-safe swap of a new file of that size costs; goal <= 1.3) and the peak
# disk use of the work folder (du, sampled every 20 ms; goal <= 64 MiB).
#
#   bench/small_release.sh [BUILD_DIR]   BUILD_DIR holds bench/install_bench and
#                                        tools/quillet-mkpatch (default: build/bench)
# SMALL_RELEASE_MIB sets another size, SMALL_RELEASE_RUNS the runs (3). TMPDIR chooses
# the disk. SMALL_RELEASE_DENSE=1 makes it a dense release instead (1 % of the bytes
# changed, scattered), to compare two builds on; its work folder holds the whole container.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
bench=$build/bench/install_bench
mkpatch=$build/tools/quillet-mkpatch
mib=${SMALL_RELEASE_MIB:-1024}
runs=${SMALL_RELEASE_RUNS:-3}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "small_release.sh: nginx not installed, skipped"; exit 0; }
# shellcheck source=bench/support/local_server.sh
source "$root/bench/support/local_server.sh"
require_built "$bench" "$mkpatch"
sampler_pid=
trap '[[ -z $sampler_pid ]] || kill "$sampler_pid" 2>/dev/null || true; cleanup' EXIT

mkdir -p "$scratch/server/updates" "$scratch/server/KolvNewsUpdates" "$scratch/product" \
  "$scratch/work-folder" "$scratch/nginx/temp"
chmod 700 "$scratch/work-folder"  # the updater works only in a folder of the user's alone
head -c "$((mib << 20))" /dev/urandom > "$scratch/old.exe"
if [[ -n ${SMALL_RELEASE_DENSE:-} ]]; then
  python3 "$root/bench/support/dense_release.py" "$scratch/old.exe" "$scratch/new.exe"
else
  cp "$scratch/old.exe" "$scratch/new.exe"
  for offset in 1000 5000000 123456789 600000000 1000000000; do
    (( offset < (mib << 20) )) || continue
    printf 'changed bytes' | dd of="$scratch/new.exe" bs=1 seek="$offset" conv=notrunc status=none
  done
fi
container=$("$mkpatch" "$scratch/old.exe" "$scratch/new.exe" "$scratch/server/updates")
gzip -k -6 "$container"
printf 'regupgradeversion=2.1.0.5\r\n' > "$scratch/server/KolvNewsUpdates/regupgradecheck.html"

user_line=
[[ $(id -u) -eq 0 ]] && user_line="user root;"
port=$(free_port)
cat > "$scratch/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes 1;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $scratch/nginx/access.log;
  client_body_temp_path $scratch/nginx/temp/body;
  proxy_temp_path $scratch/nginx/temp/proxy;
  fastcgi_temp_path $scratch/nginx/temp/fastcgi;
  uwsgi_temp_path $scratch/nginx/temp/uwsgi;
  scgi_temp_path $scratch/nginx/temp/scgi;
  default_type application/octet-stream;
  gzip_static on;
  gzip_http_version 1.0;
  server { listen 127.0.0.1:$port; root $scratch/server; }
}
CONF
start_server "$nginx_bin" -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" -e "$scratch/nginx/error.log"

now() { date +%s.%N; }
seconds() { python3 -c "print(f'{$2 - $1:.2f}')"; }
echo "product ${mib} MiB, container on the wire (gzip): $(stat -c %s "$container.gz") bytes"
for run in $(seq "$runs"); do
  rm -rf "${scratch:?}/work-folder/"* "$scratch/product/"* "$scratch/copy.exe"
  cp "$scratch/old.exe" "$scratch/product/quillet.exe"
  cat "$scratch/product/quillet.exe" > /dev/null
  sync  # no earlier run's writing-back counts against this one

  # The least: the new file written whole and put on disk.
  start=$(now)
  cp "$scratch/new.exe" "$scratch/copy.exe"
  sync "$scratch/copy.exe"
  end=$(now)
  copy_s=$(seconds "$start" "$end")
  rm -f "$scratch/copy.exe"
  sync

  echo 0 > "$scratch/peak"
  (
    peak=0
    while true; do
      used=$(du -sk "$scratch/work-folder" 2>/dev/null | cut -f1) || used=0
      (( used > peak )) && { peak=$used; echo "$peak" > "$scratch/peak"; }
      sleep 0.02
    done
  ) &
  sampler_pid=$!
  start=$(now)
  (cd "$scratch/product" && "$bench" --install "$url" "$scratch/product/quillet.exe" "$scratch/work-folder" > /dev/null)
  end=$(now)
  kill "$sampler_pid" 2>/dev/null || true; wait "$sampler_pid" 2>/dev/null || true; sampler_pid=
  install_s=$(seconds "$start" "$end")
  cmp -s "$scratch/product/quillet.exe" "$scratch/new.exe" || { echo "small_release.sh: wrong upgrade result" >&2; exit 1; }
  python3 - "$run" "$install_s" "$copy_s" "$(cat "$scratch/peak")" "${SMALL_RELEASE_DENSE:-}" <<'PY'
import sys
run, install, copy, peak_kib = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
# The goals are the small release's; a dense release is only compared between builds.
goal = (lambda verdict: '') if sys.argv[5] else (lambda verdict: f" (goal {verdict})")
peak = peak_kib / 1024
# Where cp shares the blocks (btrfs, XFS) it takes next to no time and there is no ratio.
if copy >= 0.05:
    ratio = install / copy
    compared = f"ratio {ratio:.2f}" + goal(f"<= 1.3: {'met' if ratio <= 1.3 else 'missed'}")
else:
    compared = "ratio: none, cp shared the blocks"
print(f"run {run}: install {install:.2f} s   cp + fsync {copy:.2f} s   {compared}   "
      f"work folder peak {peak:.1f} MiB" + goal(f"<= 64: {'met' if peak <= 64 else 'missed'}"))
PY
done
