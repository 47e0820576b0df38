#!/usr/bin/env bash
# Bytes a user downloads for real releases of programs no one here wrote, which were
# compiled again so that code and data moved: the container and the match patch as the
# publisher writes them (with their .gz and .zst copies) against the whole new file and
# against bsdiff, xdelta3 and zstd --patch-from, with the publisher's time and peak
# memory. Pairs: two Debian releases of libssl3 (ELF: libcrypto.so.3, libssl.so.3) and
# of systemd-boot-efi (PE: systemd-bootx64.efi), fetched with apt-get download while the
# archive keeps them; REAL_RELEASE_EXE_OLD and REAL_RELEASE_EXE_NEW add a pair of one's
# own (such as quillet-updater.exe built at two commits).
#
# REAL_RELEASE_LARGE=1 first measures the publisher on a large pair (REAL_RELEASE_LARGE_MIB,
# default 256): this system's libraries and programs laid end to end, and the same with a
# few bytes changed and 300 inserted in every 8 MiB. It prints the publisher's time,
# processor time and peak memory, the sizes of what it wrote, and the ratio of its time
# to that of zstd -19 -T0 compressing the new file alone, the most expensive of its
# steps before large files were compressed at lower levels. REAL_RELEASE_LARGE=only
# stops there.
#
#   bench/real_release.sh [BUILD_DIR]   BUILD_DIR holds tools/quillet-publish
#                                       (default: build/bench)
# Goal, per pair: the match patch's .zst no larger than the smallest of bsdiff, xdelta3
# and zstd --patch-from, its .gz no larger than 1.25 times that. For the large pair: the
# publisher within a few minutes and a few GiB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
publish=$build/tools/quillet-publish
for tool in "$publish" bsdiff xdelta3 zstd /usr/bin/time apt-get dpkg-deb; do
  command -v "$tool" > /dev/null || { echo "real_release.sh: $tool is missing (scripts/setup)" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# apt-get downloads as its own user, who must reach the folder.
chmod 755 "$scratch"

# package old_version new_version: unpacks both into $scratch/<package>/{old,new}.
fetch() {
  local package=$1 folder=$scratch/$1
  mkdir -p "$folder" && chmod 777 "$folder"
  (cd "$folder" && apt-get download -q "$package=$2" "$package=$3" > /dev/null)
  dpkg-deb -x "$folder/${package}_${2}_amd64.deb" "$folder/old"
  dpkg-deb -x "$folder/${package}_${3}_amd64.deb" "$folder/new"
}

size() { stat -c %s "$1"; }

# name old new: one line of the table; the goal's verdict is kept in $missed.
missed=0
pair() {
  local name=$1 old=$2 new=$3 work=$scratch/pair
  rm -rf "$work" && mkdir -p "$work/new" "$work/out"
  cp "$new" "$work/new/$(basename "$old")"
  printf 'help' > "$work/help.chm"
  /usr/bin/time -v -o "$work/time.txt" "$publish" --version 2.0.0.1 --new-dir "$work/new" \
    --help-file "$work/help.chm" --out "$work/out" --old "$old" > /dev/null
  local seconds memory container match
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
    for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/time.txt")
  memory=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$work/time.txt")
  container=$(ls "$work"/out/updates/C*.ptc)
  match=${container%.ptc}.qmp
  zstd -q -19 -c "$new" > "$work/whole.zst"
  bsdiff "$old" "$new" "$work/patch.bsdiff"
  xdelta3 -9 -e -f -s "$old" "$new" "$work/patch.xd3"
  zstd -q -19 --long=27 -f --patch-from="$old" "$new" -o "$work/patch.zst" 2> /dev/null
  local best
  best=$(printf '%s\n' "$(size "$work/patch.bsdiff")" "$(size "$work/patch.xd3")" "$(size "$work/patch.zst")" | sort -n | head -1)
  local verdict=met
  if (( $(size "$match.zst") > best || $(size "$match.gz") * 4 > best * 5 )); then
    verdict=MISSED
    missed=1
  fi
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s s, %s MiB | %s |\n' \
    "$name" "$(size "$new")" "$(size "$container.zst")" "$(size "$container.gz")" \
    "$(size "$match.zst")" "$(size "$match.gz")" "$(size "$work/whole.zst")" \
    "$(size "$work/patch.bsdiff")" "$(size "$work/patch.xd3")" "$(size "$work/patch.zst")" \
    "$best" "$seconds" "$memory" "$verdict"
}

# The large pair, and the publisher's cost on it.
large() {
  local mib=${REAL_RELEASE_LARGE_MIB:-256} work=$scratch/large
  mkdir -p "$work/old" "$work/new"
  python3 - "$((mib * 1024 * 1024))" "$work/old/quillet.exe" "$work/new/quillet.exe" <<'PY'
import os, random, sys
size, old_path, new_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
old = bytearray()
for folder in ('/usr/lib/x86_64-linux-gnu', '/usr/bin', '/usr/libexec', '/usr/lib'):
    for parent, _, names in sorted(os.walk(folder)):
        for name in sorted(names):
            path = os.path.join(parent, name)
            if len(old) < size and os.path.isfile(path) and not os.path.islink(path):
                try:
                    old += open(path, 'rb').read()[:size - len(old)]
                except OSError:
                    pass
if len(old) < size:
    sys.exit('real_release.sh: this system has fewer than %d bytes of programs' % size)
changes = random.Random(5)
new = bytearray()
for at in range(0, size, 8 << 20):
    block = bytearray(old[at:at + (8 << 20)])
    for _ in range(20):
        i = changes.randrange(len(block))
        block[i] = (block[i] + 1) & 0xFF
    block[1000:1000] = bytes(changes.randrange(256) for _ in range(300))
    new += block
open(old_path, 'wb').write(old)
open(new_path, 'wb').write(new[:size])
PY
  printf 'help' > "$work/help.chm"
  /usr/bin/time -v -o "$work/time.txt" "$publish" --version 2.0.0.1 --new-dir "$work/new" \
    --help-file "$work/help.chm" --out "$work/out" --old "$work/old/quillet.exe" > /dev/null
  local start end peer
  start=$(date +%s.%N)
  zstd -q -19 -T0 -c "$work/new/quillet.exe" > /dev/null
  end=$(date +%s.%N)
  peer=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  local seconds cpu memory
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0;
    for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/time.txt")
  cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.0f", s }' "$work/time.txt")
  memory=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$work/time.txt")
  echo "Large pair, $mib MiB, on $(nproc) cores at load $(cut -d' ' -f1 /proc/loadavg):"
  echo "| publisher | processor time | peak memory | zstd -19 -T0 of the new file | ratio |"
  echo "|---|---|---|---|---|"
  printf '| %s s | %s s | %s MiB | %s s | %s |\n' "$seconds" "$cpu" "$memory" "$peer" \
    "$(awk -v a="$seconds" -v b="$peer" 'BEGIN { printf "%.2f", a / b }')"
  echo "| written | bytes |"
  echo "|---|---|"
  local file
  for file in "$work"/out/updates/C*.ptc* "$work"/out/updates/C*.qmp* "$work"/out/updates/whole/*.qmp*; do
    [[ $file == *.sig ]] || printf '| %s | %s |\n' "${file#"$work/out/"}" "$(size "$file")"
  done
  rm -rf "$work"
}
if [[ -n ${REAL_RELEASE_LARGE:-} ]]; then
  large
  [[ $REAL_RELEASE_LARGE != only ]] || exit 0
fi

fetch libssl3 3.0.20-1~deb12u2 3.0.22-1~deb12u2
fetch systemd-boot-efi 252.38-1~deb12u1 252.39-1~deb12u2

echo "| file (old → new) | new file | container .zst | container .gz | match .zst | match .gz |" \
     "whole new .zst | bsdiff | xdelta3 -9 | zstd --patch-from | best of three | publisher | goal |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
lib=usr/lib/x86_64-linux-gnu
for file in libcrypto.so.3 libssl.so.3; do
  pair "$file 3.0.20 → 3.0.22" "$scratch/libssl3/old/$lib/$file" "$scratch/libssl3/new/$lib/$file"
done
efi=usr/lib/systemd/boot/efi/systemd-bootx64.efi
pair "systemd-bootx64.efi 252.38 → 252.39" "$scratch/systemd-boot-efi/old/$efi" "$scratch/systemd-boot-efi/new/$efi"
if [[ -n ${REAL_RELEASE_EXE_OLD:-} && -n ${REAL_RELEASE_EXE_NEW:-} ]]; then
  pair "$(basename "$REAL_RELEASE_EXE_NEW") (given)" "$REAL_RELEASE_EXE_OLD" "$REAL_RELEASE_EXE_NEW"
fi
exit $missed
