#!/usr/bin/env bash
# A big product and a small release: the Install on a 1 GiB product file whose release
# changes five small spots, the container served by nginx as its gzip copy. Each run
# times the real program as a user runs it (quillet-updater --unattended, against a
# Wine-style prefix laid out by quillet-demo-prefix, the product file replaced by the big
# one) and the driver bench/install_bench beside it, each against cp + fsync of the same
# file (the least a crash-safe swap of a new file of that size costs; goal <= 1.3), with
# the peak disk use of the work folder (sampled every 20 ms; goal <= 64 MiB).
#
# Then the same release on a smaller product served plain through nginx's limit_rate, as
# a download at network speed: each Install against the larger of the download alone
# (curl) and cp + fsync, and how much of the new file the head start had copied when the
# server had sent the whole container.
#
#   bench/small_release.sh [BUILD_DIR]   BUILD_DIR holds bench/install_bench,
#       tools/quillet-mkpatch, tools/quillet-demo-prefix and app/qt/quillet-updater
#       (default: build/bench)
# SMALL_RELEASE_MIB sets another size, SMALL_RELEASE_RUNS the runs (3). TMPDIR chooses
# the disk. SMALL_RELEASE_DENSE=1 makes it a dense release instead (1 % of the bytes
# changed, scattered), to compare two builds on; its work folder holds the whole container.
# SMALL_RELEASE_RATES lists the rates in nginx's units ("8m 64m"; "" for none),
# SMALL_RELEASE_THROTTLED_MIB the product size at those rates (256).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
bench=$build/bench/install_bench
mkpatch=$build/tools/quillet-mkpatch
demo_prefix=$build/tools/quillet-demo-prefix
updater=$build/app/qt/quillet-updater
mib=${SMALL_RELEASE_MIB:-1024}
runs=${SMALL_RELEASE_RUNS:-3}
rates=${SMALL_RELEASE_RATES-8m 64m}
throttled_mib=${SMALL_RELEASE_THROTTLED_MIB:-256}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "small_release.sh: nginx not installed, skipped"; exit 0; }
# shellcheck source=bench/support/local_server.sh
source "$root/bench/support/local_server.sh"
require_built "$bench" "$mkpatch" "$demo_prefix" "$updater"
# shellcheck source=bench/support/real_program.sh
source "$root/bench/support/real_program.sh"
watch=$root/bench/support/watch_install.py

mkdir -p "$scratch/server/updates" "$scratch/server/KolvNewsUpdates" "$scratch/nginx/temp"

# Makes DIR/old.exe of MIB MiB and DIR/new.exe, the release, and puts the container on the
# server; prints the container's path.
make_release() {
  local dir=$1 size_mib=$2 dense=${3:-}
  mkdir -p "$dir"
  head -c "$((size_mib << 20))" /dev/urandom > "$dir/old.exe"
  if [[ -n $dense ]]; then
    python3 "$root/bench/support/dense_release.py" "$dir/old.exe" "$dir/new.exe"
  else
    cp "$dir/old.exe" "$dir/new.exe"
    local offset
    for offset in 1000 5000000 123456789 600000000 1000000000; do
      (( offset < (size_mib << 20) )) || continue
      printf 'changed bytes' | dd of="$dir/new.exe" bs=1 seek="$offset" conv=notrunc status=none
    done
  fi
  "$mkpatch" "$dir/old.exe" "$dir/new.exe" "$scratch/server/updates"
}
container=$(make_release "$scratch/big" "$mib" "${SMALL_RELEASE_DENSE:-}")
gzip -k -6 "$container"
[[ -z $rates ]] || throttled_container=$(make_release "$scratch/throttled" "$throttled_mib")
printf 'regupgradeversion=2.1.0.5\r\n' > "$scratch/server/KolvNewsUpdates/regupgradecheck.html"

user_line=
[[ $(id -u) -eq 0 ]] && user_line="user root;"
port=$(free_port)
# Each rate is a path of its own, /r<rate>/, serving the plain files at that rate.
rate_locations=
for rate in $rates; do
  rate_locations+="location /r$rate/ { alias $scratch/server/; gzip_static off; limit_rate $rate; }"
done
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
  server { listen 127.0.0.1:$port; root $scratch/server; $rate_locations }
}
CONF
start_server "$nginx_bin" -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" -e "$scratch/nginx/error.log"

now() { date +%s.%N; }
seconds() { python3 -c "print(f'{$2 - $1:.2f}')"; }

# Seconds for cp + fsync of FILE, the disk left idle after.
copy_seconds() {
  local start end
  start=$(now)
  cp "$1" "$scratch/copy.exe"
  sync "$scratch/copy.exe"
  end=$(now)
  rm -f "$scratch/copy.exe"
  sync
  seconds "$start" "$end"
}

# One Install by the driver from SERVER of the release in DIR; prints watch_install's line.
driver_install() {
  local server=$1 dir=$2 container_name=$3
  local product=$scratch/driver/product/quillet.exe
  rm -rf "$scratch/driver"
  mkdir -p "$scratch/driver/work" "$scratch/driver/product"
  chmod 700 "$scratch/driver/work"
  cp "$dir/old.exe" "$product"
  cat "$product" > /dev/null
  sync  # no earlier run's writing-back counts against this one
  (cd "$(dirname "$product")" && python3 "$watch" "$scratch/driver/work" \
    "$(dirname "$product")/tempnewfile.exe" "$scratch/nginx/access.log" "$container_name" -- \
    "$bench" --install "$server" "$product" "$scratch/driver/work")
  cmp -s "$product" "$dir/new.exe" || { echo "small_release.sh: the driver's upgrade is wrong" >&2; exit 1; }
}

# One Install by the real program from SERVER of the release in DIR; prints
# watch_install's line.
program_install() {
  local server=$1 dir=$2 container_name=$3
  fresh_program_prefix "$dir/old.exe"
  run_program "$server" python3 "$watch" "$program_work" "$program_folder/tempnewfile.exe" \
    "$scratch/nginx/access.log" "$container_name" --
  cmp -s "$program_product" "$dir/new.exe" || { echo "small_release.sh: the program's upgrade is wrong" >&2; exit 1; }
}

# "<install s> ratio <r> (goal ...)   work folder peak <m> MiB (goal ...)" of WATCH_LINE
# against BASELINE seconds; GOALS empty for a dense release.
report() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
fields = sys.argv[1].split()
values = dict(zip(fields[::2], fields[1::2]))
install, baseline = float(values["wall_s"]), float(sys.argv[2])
goal = (lambda verdict: '') if sys.argv[3] else (lambda verdict: f" (goal {verdict})")
peak = int(values["work_peak_kib"]) / 1024
# Where cp shares the blocks (btrfs, XFS) it takes next to no time and there is no ratio.
if baseline >= 0.05:
    ratio = install / baseline
    compared = f"ratio {ratio:.2f}" + goal(f"<= 1.3: {'met' if ratio <= 1.3 else 'missed'}")
else:
    compared = "ratio: none, cp shared the blocks"
print(f"{install:.2f} s, {compared}, work folder peak {peak:.1f} MiB"
      + goal(f"<= 64: {'met' if peak <= 64 else 'missed'}"))
PY
}

# "<copied> MiB of the <size> MiB file (<share> %)" of WATCH_LINE for the file NEW.
copied_share() {
  python3 - "$1" "$(stat -c %s "$2")" <<'PY'
import sys
fields = sys.argv[1].split()
copied, size = int(dict(zip(fields[::2], fields[1::2]))["copied_before_whole_bytes"]), int(sys.argv[2])
print("not seen" if copied < 0 else f"{copied / 2**20:.1f} MiB of the {size / 2**20:.0f} MiB file ({100 * copied / size:.0f} %)")
PY
}

name=$(basename "$container")
echo "product ${mib} MiB, container on the wire (gzip): $(stat -c %s "$container.gz") bytes"
for run in $(seq "$runs"); do
  copy_s=$(copy_seconds "$scratch/big/new.exe")
  driver=$(driver_install "$url" "$scratch/big" "$name")
  program=$(program_install "$url" "$scratch/big" "$name")
  echo "run $run: cp + fsync $copy_s s"
  echo "  quillet-updater --unattended: $(report "$program" "$copy_s" "${SMALL_RELEASE_DENSE:-}")"
  echo "  driver install_bench:         $(report "$driver" "$copy_s" "${SMALL_RELEASE_DENSE:-}")"
done

[[ -z $rates ]] && exit 0
name=$(basename "$throttled_container")
echo "product ${throttled_mib} MiB, the plain container ($(stat -c %s "$throttled_container") bytes) at a limited rate"
for rate in $rates; do
  start=$(now)
  curl -sf -o /dev/null "$url/r$rate/updates/$name"
  end=$(now)
  download_s=$(seconds "$start" "$end")
  copy_s=$(copy_seconds "$scratch/throttled/new.exe")
  baseline=$(python3 -c "print(max($download_s, $copy_s))")
  driver=$(driver_install "$url/r$rate" "$scratch/throttled" "$name")
  program=$(program_install "$url/r$rate" "$scratch/throttled" "$name")
  echo "rate $rate/s: download alone $download_s s, cp + fsync $copy_s s"
  echo "  quillet-updater --unattended: $(report "$program" "$baseline" x); head start copied before the container was whole: $(copied_share "$program" "$scratch/throttled/new.exe")"
  echo "  driver install_bench:         $(report "$driver" "$baseline" x); head start copied before the container was whole: $(copied_share "$driver" "$scratch/throttled/new.exe")"
done
