#!/usr/bin/env bash
# The .exe built to trust a release key refuses, under Wine, what the key's signature alone
# would not rule out: a release page older than one it accepted, an older release's signed
# match patch served under today's name, the signed page served as the help file, and a
# container beside the product that has a second name (a hard link someone else holds).
# Nothing of the product changes and no backup is made. Then an installed version the
# release has no patch for is upgraded with the new file whole. Then a patch that makes
# another file than the page lists as the new one is not swapped in. Last, a page signed
# by the trusted key and another, in either order, is applied, and one signed by the
# other key alone is refused.
# Arguments: the Linux build folder (quillet-publish, quillet-mkpatch), the Windows build
# folder, and the private release key that Windows build trusts.
set -euo pipefail
# shellcheck source=tests/win32_app/signed_demo_support.sh
source "$(dirname "$0")/signed_demo_support.sh" "$1" "$2" "$3" win-release

# Puts the 2.0.0.9 product back, then runs the .exe unattended from the folder `$1`;
# its output goes to `$1.txt`, its exit status to $status.
run_updater() {
  local current=$1
  for copy in "$product" "$demo/prefix/drive_c/Quillet"; do cp "$old" "$copy/quillet.exe"; done
  mkdir -p "$current"
  wineserver -p < /dev/null > /dev/null 2>&1 || true
  status=0
  (cd "$current" && env -u TMPDIR QUILLET_UPDATE_SERVER="$server" \
    wine "$windows_build/app/win32/quillet-updater.exe" --unattended < /dev/null > "$current.txt" 2>&1) ||
    status=$?
  cat "$current.txt"
}

expect_unchanged() {
  local name=$1
  cmp -s "$product/quillet.exe" "$old" || fail "$name: quillet.exe changed"
  [[ -z "$(ls "$work/$name")" ]] || fail "$name: files were left in the current folder: $(ls "$work/$name")"
}

# A help file larger than the page, so that the page served in its place fits under the
# listed size and is caught by its hash.
head -c 4096 /dev/urandom > "$work/help.chm"
publish() {
  "$linux_build/tools/quillet-publish" --version 2.1.0.5 --new-dir "$demo/release/new" \
    --old "$old" --help-file "$work/help.chm" --out "$1" --sign-key "$sign_key" "${@:2}" > /dev/null
}

# A page signed long ago, for the same release: older than the one accepted above.
publish "$work/older-server" --sequence 1000
serve "$work/older-server"
run_updater "$work/older"
[[ $status -eq 3 ]] || fail "older page: exited $status, not 3"
grep -qF -- " The release page is older than one already seen" "$work/older.txt" || fail "older page: no line says why"
expect_unchanged older

# Today's page, but under today's match patch name (what a keyed updater fetches in place
# of the container) an older release's signed match patch, and the signed page itself in
# the place of the help file.
publish "$work/server"
container=$(cd "$work/server/updates" && ls C*.ptc)
match=$(cd "$work/server/updates" && ls C*.qmp)
# (the older release's file is as long as today's, so its match patch passes the size)
python3 - "$demo/release/new/quillet.exe" "$work/older-new.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[len(data) // 2] ^= 0x55
open(sys.argv[2], 'wb').write(data)
PY
mkdir -p "$work/older-release"
"$linux_build/tools/quillet-mkpatch" --match --sign-key "$sign_key" "$old" "$work/older-new.exe" "$work/older-release" > /dev/null
cp "$work/older-release/$match" "$work/server/updates/$match"
cp "$work/older-release/$match.sig" "$work/server/updates/$match.sig"
cp "$work/server/KolvNewsUpdates/regupgradecheck.html" "$work/server/updates/tobrinsquillet.chm"
cp "$work/server/KolvNewsUpdates/regupgradecheck.html.sig" "$work/server/updates/tobrinsquillet.chm.sig"
help_before=$(md5sum < "$product/tobrinsquillet.chm")
serve "$work/server"
run_updater "$work/swapped"
[[ $status -eq 4 ]] || fail "older match patch: exited $status, not 4"
grep -qF -- " The update for quillet.exe was not applied because $match does not match the release page." \
  "$work/swapped.txt" || fail "older match patch: no line says why"
grep -qF -- " The help file was not updated because it does not match the release page" "$work/swapped.txt" ||
  fail "page as help file: no line says why"
[[ "$(md5sum < "$product/tobrinsquillet.chm")" == "$help_before" ]] || fail "page as help file: the help file changed"
expect_unchanged swapped

# The genuine container beside the product, as a second name of a file held elsewhere.
publish "$work/server"
serve "$work/server"
mkdir -p "$work/held" "$work/linked"
cp "$work/server/updates/$container" "$work/held/$container"
ln "$work/held/$container" "$work/linked/$container"
run_updater "$work/linked"
grep -qF -- "it has more than one name" "$work/linked.txt" || fail "hard link: not refused"
cmp -s "$product/quillet.exe" "$old" || fail "hard link: quillet.exe changed"
[[ "$(ls "$work/linked")" == "$container" ]] || fail "hard link: the current folder holds $(ls "$work/linked")"

# An installed version the maker did not pass with --old: the new file whole, said so.
# The release patches another earlier file instead: the installed one with a byte more
# at its end, an earlier version still.
mkdir -p "$work/other-old"
cp "$old" "$work/other-old/quillet.exe"
printf 'x' >> "$work/other-old/quillet.exe"
"$linux_build/tools/quillet-publish" --version 2.1.0.5 --new-dir "$demo/release/new" \
  --old "$work/other-old/quillet.exe" --help-file "$work/help.chm" --out "$work/unlisted-server" \
  --sign-key "$sign_key" > /dev/null
serve "$work/unlisted-server"
run_updater "$work/unlisted"
[[ $status -eq 0 ]] || fail "unlisted old file: exited $status, not 0"
grep -qF -- " No patch for this version: downloading the whole file" "$work/unlisted.txt" ||
  fail "unlisted old file: no line says the whole file comes"
cmp -s "$product/quillet.exe" "$demo/release/new/quillet.exe" ||
  fail "unlisted old file: quillet.exe is not the 2.1.0.5 file"

# A signed page whose match patch is whole by its own checksums but makes another file
# than the page lists as the new quillet.exe (the older release's file): nothing changes.
mkdir -p "$work/mislisted-new"
cp "$work/older-new.exe" "$work/mislisted-new/quillet.exe"
"$linux_build/tools/quillet-publish" --version 2.1.0.5 --new-dir "$work/mislisted-new" --old "$old" \
  --help-file "$work/help.chm" --out "$work/mislisted-server" --sign-key "$sign_key" > /dev/null
page="$work/mislisted-server/KolvNewsUpdates/regupgradecheck.html"
new_build="$demo/release/new/quillet.exe"
sed -i "s/^quillet-release-new-file=quillet\.exe .*\r\$/quillet-release-new-file=quillet.exe $(stat -c %s "$new_build") $(sha256sum "$new_build" | cut -d' ' -f1)\r/" "$page"
grep -qF "quillet-release-new-file=quillet.exe $(stat -c %s "$new_build") " "$page" || fail "mislisted: the page was not edited"
openssl dgst -sha256 -sign "$sign_key" -out "$page.sig" "$page"
serve "$work/mislisted-server"
run_updater "$work/mislisted"
[[ $status -ne 0 ]] || fail "mislisted new file: reported as applied"
grep -qF -- " Patch Failed CRC check" "$work/mislisted.txt" || fail "mislisted new file: no line says it failed"
expect_unchanged mislisted

# Moving to a new key, with the .exe trusting one of the two. Signed by both, the other key
# first, the .exe finds its key's signature in the page's signature set; the trusted key
# first, in ".sig" alone, asking for nothing more; signed anew by the other key alone (the
# trusted one retired), the page is refused and nothing changes.
(umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$work/other-key.pem")
publish "$work/rotation-server"
serve "$work/rotation-server"
resign_rotation() {
  "$linux_build/tools/quillet-publish" --resign --out "$work/rotation-server" "$@" > /dev/null ||
    fail "quillet-publish --resign $*"
}
asked_for_set() { grep -qF 'GET /KolvNewsUpdates/regupgradecheck.html.sigs ' "$work/requests.log"; }
resign_rotation --sign-key "$work/other-key.pem" --sign-key "$sign_key"
: > "$work/requests.log"
run_updater "$work/rotation-set"
[[ $status -eq 0 ]] || fail "signed by both, the other key first: exited $status, not 0"
cmp -s "$product/quillet.exe" "$demo/release/new/quillet.exe" ||
  fail "signed by both, the other key first: quillet.exe is not the 2.1.0.5 file"
asked_for_set || fail "signed by both, the other key first: the signature set was not fetched"
resign_rotation --sign-key "$sign_key" --sign-key "$work/other-key.pem"
: > "$work/requests.log"
run_updater "$work/rotation-first"
[[ $status -eq 0 ]] || fail "signed by both, the trusted key first: exited $status, not 0"
cmp -s "$product/quillet.exe" "$demo/release/new/quillet.exe" ||
  fail "signed by both, the trusted key first: quillet.exe is not the 2.1.0.5 file"
asked_for_set && fail "signed by both, the trusted key first: the signature set was fetched too"
resign_rotation --sign-key "$work/other-key.pem"
run_updater "$work/rotation-retired"
[[ $status -eq 3 ]] || fail "the trusted key retired: exited $status, not 3"
grep -qF -- " The release page's signature does not match" "$work/rotation-retired.txt" ||
  fail "the trusted key retired: no line says why"
expect_unchanged rotation-retired

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
