#!/usr/bin/env bash
# The demonstration run with a signed release: the updater built to trust a release key
# upgrades the installation from a release signed with that key, fetching every
# signature; a release signed with another key is refused and nothing is changed.
# Arguments: build folder, source folder, the updater trusting the key, the private key.
set -euo pipefail
build=$1
source=$2
signed_updater=$3
key=$4

# shellcheck source=tests/e2e/e2e_support.sh
source "$(dirname "$0")/e2e_support.sh"
require_display

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e-signed.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The demo's programs, with the updater that trusts the key.
mkdir -p "$work/build/app/qt"
ln -s "$signed_updater" "$work/build/app/qt/quillet-updater"
ln -s "$build/tools" "$work/build/tools"

run_demo() {
  local demo=$1 sign_key=$2
  QUILLET_OPEN_URL_PROGRAM=true bash "$source/scripts/demo" --use-build "$work/build" \
    --work-dir "$demo" --headless --png "$demo.png" --sign-key "$sign_key" > "$demo.txt" 2>&1
}

# Signed with the trusted key: applied.
demo="$work/signed"
run_demo "$demo" "$key" || { cat "$demo.txt"; fail "the signed demo run ended with an error"; }
cat "$demo.txt"
product="$demo/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet"
cmp -s "$product/quillet.exe" "$demo/release/new/quillet.exe" || fail "quillet.exe is not the 2.1.0.5 file"
cmp -s "$product/tobrinsquillet.chm" "$demo/release/tobrinsquillet.chm" ||
  fail "the signed help file was not placed"
grep -qF -- " Latest registered version is: 2.1.0.5" "$demo.txt" || fail "the signed version page was not read"
container=$(cd "$demo/server/updates" && ls C*.ptc)
for path in /KolvNewsUpdates/regupgradecheck.html.sig "/updates/$container.sig" \
    /updates/tobrinsquillet.chm.sig; do
  awk -v path="$path" '$6 == "\"GET" && $7 == path && $9 == 200 { found = 1 } END { exit !found }' \
    "$demo/nginx/access.log" || fail "the updater did not fetch $path"
done

# Signed with a stranger's key: the version page is refused, so nothing is known to be
# newer and nothing changes.
(umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$work/stranger.pem")
demo="$work/stranger"
status=0
run_demo "$demo" "$work/stranger.pem" || status=$?
cat "$demo.txt"
[[ $status -ne 0 ]] || fail "a release signed by an unknown key was reported as applied"
product="$demo/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet"
cmp -s "$product/quillet.exe" "$demo/release/old/quillet.exe" || fail "quillet.exe changed"
grep -qF -- " The version page was not used because its signature did not match" "$demo.txt" ||
  fail "no line says why the version page was refused"
[[ -z "$(ls "$demo/current")" ]] || fail "files were left in the current folder: $(ls "$demo/current")"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
