#!/usr/bin/env bash
# The .exe keeps itself current, under Wine: an earlier build of the updater (the test
# build's program linked with version 1.9.0.0), trusting the release key, upgrades itself
# from a release the Linux quillet-publish signed with that key, keeps its old self
# beside the new one, and the run goes on in the new .exe, which upgrades the product;
# the next run removes the old self. A release whose updater patch was tampered with
# replaces nothing, and the run goes on in the old .exe.
# Arguments: the Linux build folder (quillet-publish), the Windows build folder, and the
# private release key that Windows build trusts.
set -euo pipefail
# shellcheck source=tests/win32_app/signed_demo_support.sh
source "$(dirname "$0")/signed_demo_support.sh" "$1" "$2" "$3" win-self-update

# The release carries the updater of this build beside the product's new file; the
# earlier updater is the one patched.
earlier="$windows_build/tests/win32_app/quillet-updater-earlier.exe"
current="$windows_build/app/win32/quillet-updater.exe"
mkdir -p "$work/new" "$work/earlier"
cp "$demo/release/new/quillet.exe" "$current" "$work/new/"
cp "$earlier" "$work/earlier/quillet-updater.exe"
head -c 4096 /dev/urandom > "$work/help.chm"
"$linux_build/tools/quillet-publish" --version 2.1.0.5 --new-dir "$work/new" --old "$old" \
  --old "$work/earlier/quillet-updater.exe" --help-file "$work/help.chm" --out "$work/server" \
  --sign-key "$sign_key" > /dev/null
page="$work/server/KolvNewsUpdates/regupgradecheck.html"
# The updater's version resource: the project's major and minor version.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_build/CMakeCache.txt")
updater_version="${version%%.*}.$(cut -d. -f2 <<< "$version").0.0"
grep -qF "quillet-release-updater=$updater_version" "$page" || fail "the page names no updater version $updater_version"

# Puts the 2.0.0.9 product back, then runs the updater installed in the folder `$1`
# unattended, with the options that follow; its output goes to `$1.txt`, its exit status
# to $status.
run_updater() {
  local folder=$1
  for copy in "$product" "$demo/prefix/drive_c/Quillet"; do cp "$old" "$copy/quillet.exe"; done
  mkdir -p "$work/current"
  wineserver -p < /dev/null > /dev/null 2>&1 || true
  status=0
  (cd "$work/current" && env -u TMPDIR QUILLET_UPDATE_SERVER="$server" \
    wine "$folder/quillet-updater.exe" --unattended "${@:2}" < /dev/null > "$folder.txt" 2>&1) || status=$?
  tr -d '\r' < "$folder.txt" > "$folder.lines"
  cat "$folder.lines"
}
count() { grep -cF -- "$1" "$2" || true; }

serve "$work/server"
installed="$work/installed"
mkdir -p "$installed"
cp "$earlier" "$installed/quillet-updater.exe"
run_updater "$installed"
[[ $status -eq 0 ]] || fail "self-update: exited $status, not 0"
grep -qF -- " Updating Quillet Updater to $updater_version" "$installed.lines" || fail "self-update: no line announces it"
grep -qF -- " Quillet Updater was updated; continuing in the new version" "$installed.lines" ||
  fail "self-update: no line says the run goes on in the new version"
cmp -s "$installed/quillet-updater.exe" "$current" || fail "self-update: the .exe is not the new one"
cmp -s "$installed/quillet-updater.exe.old" "$earlier" || fail "self-update: the old self was not kept"
# The new .exe read the release again, did not update itself again, and upgraded the product.
[[ $(count " Trying to Find latest Registered version" "$installed.lines") -eq 2 ]] ||
  fail "self-update: the run did not go on in a second program"
[[ $(count " Updating Quillet Updater" "$installed.lines") -eq 1 ]] || fail "self-update: updated itself twice"
cmp -s "$product/quillet.exe" "$demo/release/new/quillet.exe" ||
  fail "self-update: the new .exe did not upgrade quillet.exe"
[[ ! -e "$installed/tempnewfile.exe" ]] || fail "self-update: a work file was left beside the .exe"

# The next run: nothing to update in itself, and the old self goes.
run_updater "$installed"
[[ $status -eq 0 ]] || fail "next run: exited $status, not 0"
[[ ! -e "$installed/quillet-updater.exe.old" ]] || fail "next run: the old self was not removed"
grep -qF -- "Quillet Updater" "$installed.lines" && fail "next run: it spoke of updating itself"
cmp -s "$installed/quillet-updater.exe" "$current" || fail "next run: the .exe changed"

# With the window shown, the window closes and the new program shows its own.
shown="$work/shown"
mkdir -p "$shown"
cp "$earlier" "$shown/quillet-updater.exe"
run_updater "$shown" --show-window
[[ $status -eq 0 ]] || fail "window shown: exited $status, not 0"
grep -qF -- " Quillet Updater was updated; continuing in the new version" "$shown.lines" ||
  fail "window shown: no line says the run goes on in the new version"
cmp -s "$shown/quillet-updater.exe" "$current" || fail "window shown: the .exe is not the new one"
cmp -s "$product/quillet.exe" "$demo/release/new/quillet.exe" ||
  fail "window shown: the new .exe did not upgrade quillet.exe"

# The updater's patches served with a byte changed: refused by the signed page, nothing
# replaced, and the old .exe upgrades the product itself.
cp -r "$work/server" "$work/tampered-server"
earlier_crc=$(python3 -c 'import sys, zlib; print("%08X" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$earlier")
for patch in "$work/tampered-server/updates/C$earlier_crc".* "$work/tampered-server/updates/whole/quillet-updater.exe.qmp"; do
  [[ $patch == *.qmp || $patch == *.ptc ]] || continue
  rm -f "$patch.gz" "$patch.zst"
  python3 - "$patch" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[len(data) // 2] ^= 0x55
open(sys.argv[1], 'wb').write(data)
PY
done
serve "$work/tampered-server"
tampered="$work/tampered"
mkdir -p "$tampered"
cp "$earlier" "$tampered/quillet-updater.exe"
run_updater "$tampered"
[[ $status -eq 0 ]] || fail "tampered: exited $status, not 0"
grep -qE -- " The update for quillet-updater\.exe was not applied because C$earlier_crc\.(qmp|ptc) does not match the release page\." \
  "$tampered.lines" || fail "tampered: no line says why"
grep -qF -- " Quillet Updater could not be updated; going on in this version" "$tampered.lines" ||
  fail "tampered: no line says the run goes on in this version"
cmp -s "$tampered/quillet-updater.exe" "$earlier" || fail "tampered: the .exe was replaced"
[[ "$(ls "$tampered")" == "quillet-updater.exe" ]] || fail "tampered: files were left beside the .exe: $(ls "$tampered")"
cmp -s "$product/quillet.exe" "$demo/release/new/quillet.exe" || fail "tampered: quillet.exe was not upgraded"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
