#!/usr/bin/env bash
# Bytes on the wire for a container with and without compressed transfer, against the
# patch zstd --patch-from makes for the same pair of files, and the whole Install's wall
# time over loopback with and without compression.
#
#   bench/compression.sh [BUILD_DIR]   BUILD_DIR holds bench/install_bench and
#                                      tools/quillet-publish (default: build/bench)
# COMPRESSION_BENCH_MIB sets another product size (default 256).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
bench=$build/bench/install_bench
publish=$build/tools/quillet-publish
mib=${COMPRESSION_BENCH_MIB:-256}
# shellcheck source=bench/support/local_server.sh
source "$root/bench/support/local_server.sh"
require_built "$bench" "$publish"

# A static server that, like nginx's gzip_static, sends "<file>.zst" or "<file>.gz" as it
# is to a client that accepts that encoding, else the file itself; "plain" ignores
# Accept-Encoding. HTTP/1.0, with Content-Length, as a simple static server answers.
cat > "$scratch/server.py" <<'PY'
import http.server, os, sys
root, mode, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
class Handler(http.server.BaseHTTPRequestHandler):
    def send_file(self, body):
        path = os.path.join(root, self.path.lstrip('/'))
        if '..' in self.path or not os.path.isfile(path):
            self.send_error(404); return
        encoding = None
        if mode == 'precompressed':
            accepted = self.headers.get('Accept-Encoding', '')
            for name, suffix in (('zstd', '.zst'), ('gzip', '.gz')):
                if name in accepted and os.path.isfile(path + suffix):
                    path, encoding = path + suffix, name
                    break
        self.send_response(200)
        self.send_header('Content-Length', str(os.path.getsize(path)))
        if encoding: self.send_header('Content-Encoding', encoding)
        self.end_headers()
        if body:
            with open(path, 'rb') as f:
                while chunk := f.read(1 << 20): self.wfile.write(chunk)
    def do_GET(self): self.send_file(True)
    def do_HEAD(self): self.send_file(False)
    def log_message(self, *args): pass
http.server.ThreadingHTTPServer(('127.0.0.1', port), Handler).serve_forever()
PY

start_mode_server() {  # mode
  port=$(free_port)
  start_server python3 "$scratch/server.py" "$scratch/server" "$1" "$port"
}

now() { date +%s.%N; }
install_time() {  # best of 3 Installs against the running server, in seconds
  local best= start end t
  for _ in 1 2 3; do
    rm -rf "${scratch:?}/work-folder" "$scratch/product"
    mkdir -p "$scratch/work-folder" "$scratch/product"
    chmod 700 "$scratch/work-folder"  # the updater works only in a folder of the user's alone
    cp "$scratch/old/quillet.exe" "$scratch/product/quillet.exe"
    sync
    start=$(now)
    (cd "$scratch/product" && "$bench" --install "$url" "$scratch/product/quillet.exe" "$scratch/work-folder" > /dev/null)
    end=$(now)
    cmp -s "$scratch/product/quillet.exe" "$scratch/new/quillet.exe" || { echo "compression.sh: wrong upgrade result" >&2; exit 1; }
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

mkdir -p "$scratch/old" "$scratch/new"
head -c "$((mib << 20))" /dev/urandom > "$scratch/old/quillet.exe"
echo "help" > "$scratch/help.chm"
for percent in 0.01 1; do
  # The release changes this share of the bytes, in scattered runs of 16.
  python3 - "$scratch/old/quillet.exe" "$scratch/new/quillet.exe" "$percent" <<'PY'
import random, sys
data = bytearray(open(sys.argv[1], 'rb').read())
share, rng = float(sys.argv[3]) / 100, random.Random(5)
for _ in range(int(len(data) * share) // 16):
    at = rng.randrange(len(data) - 16)
    data[at:at + 16] = rng.randbytes(16)
open(sys.argv[2], 'wb').write(data)
PY
  rm -rf "$scratch/server"
  "$publish" --version 2.1.0.5 --new-dir "$scratch/new" --old "$scratch/old/quillet.exe" \
    --help-file "$scratch/help.chm" --out "$scratch/server" > /dev/null
  container=$(ls "$scratch/server/updates/"C*.ptc)
  zstd -q -f --long=31 --patch-from="$scratch/old/quillet.exe" "$scratch/new/quillet.exe" -o "$scratch/patch.zst"
  plain=$(stat -c %s "$container")
  gz=$(stat -c %s "$container.gz")
  zst=$(stat -c %s "$container.zst")
  patch=$(stat -c %s "$scratch/patch.zst")
  echo "${mib} MiB product, ${percent}% of bytes changed: container on the wire: plain ${plain} B, gzip ${gz} B, zstd ${zst} B; zstd --patch-from patch ${patch} B"
  awk -v p="$plain" -v g="$gz" -v z="$zst" -v r="$patch" -v c="$percent" 'BEGIN {
    printf "ratio wire bytes / zstd --patch-from (%s%%, goal <= 10): plain %.0f, gzip %.2f (%s), zstd %.2f (%s)\n",
      c, p / r, g / r, (g / r <= 10 ? "met" : "missed"), z / r, (z / r <= 10 ? "met" : "missed") }'

  start_mode_server plain
  plain_s=$(install_time)
  stop_server
  start_mode_server precompressed
  compressed_s=$(install_time)
  stop_server
  awk -v a="$compressed_s" -v b="$plain_s" -v c="$percent" 'BEGIN {
    printf "install over loopback (%s%%): compressed %.2f s, plain %.2f s, ratio %.2f (goal <= 1: %s)\n",
      c, a, b, a / b, (a / b <= 1 ? "met" : "missed") }'
done
