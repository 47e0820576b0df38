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
#   bench/real_release.sh [BUILD_DIR]   BUILD_DIR holds tools/quillet-publish
#                                       (default: build/bench)
# Goal, per pair: the match patch's .zst no larger than the smallest of bsdiff, xdelta3
# and zstd --patch-from, its .gz no larger than 1.25 times that.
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
