#!/usr/bin/env bash
# The maker's archive published in one command: installations of each of three earlier
# releases are upgraded by the updater that trusts the release key. Then a newer release
# is published and withdrawn again with --withdraw-to: a user whose updater saw the
# withdrawn page accepts the restored one and is upgraded to it, a copy already at the
# withdrawn version is told it has the latest version and keeps it, and the earlier site
# merely put back would have been refused as older than the page already seen.
# Arguments: build folder, source folder, the updater trusting the key, the private key.
set -euo pipefail
build=$1
source=$2
signed_updater=$3
key=$4

# shellcheck source=tests/e2e/e2e_support.sh
source "$(dirname "$0")/e2e_support.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e-archive.XXXXXX")
server_pid=""
finish() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2> /dev/null || true
    wait "$server_pid" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

publish() { "$build/tools/quillet-publish" "$@" --out "$work/site" --sign-key "$key"; }
page_sequence() { sed -n 's/^quillet-release-sequence=\([0-9]*\).*/\1/p' "$work/served/KolvNewsUpdates/regupgradecheck.html"; }

archive="$work/archive"
"$build/tools/quillet-demo-prefix" --prefix "$work/layout" --release "$work/release" --archive "$archive" > /dev/null
mv "$archive/2.1.0.6" "$work/withdrawn-2.1.0.6"
publish --archive "$archive" > "$work/publish.txt" 2>&1 || { cat "$work/publish.txt"; fail "publishing the archive failed"; }
if grep -F "warning" "$work/publish.txt"; then fail "publishing the archive warned"; fi

# The site is served under a path, /served/, where whatever "served" points to lies, so a
# site can be swapped under it; the updaters are given the server's address with that path.
ln -s "$work/site" "$work/served"
python3 -u -m http.server --bind 127.0.0.1 --directory "$work" 0 > "$work/server.txt" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/server.txt" | head -n 1)
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || { cat "$work/server.txt"; fail "the test server did not start"; exit 1; }

# An installation of `version` for `user` (their own record of accepted pages).
install_copy() {
  local user=$1 version=$2
  "$build/tools/quillet-demo-prefix" --prefix "$work/$user/prefix" --release "$work/$user/unused" > /dev/null
  cp "$archive/$version/quillet.exe" "$work/$user/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet/quillet.exe"
}
product_of() { echo "$work/$1/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet/quillet.exe"; }
record_of() { echo "$work/$1/state/quillet-updater/release-sequence"; }
run_updater() {
  local user=$1
  mkdir -p "$work/$user/current" "$work/$user/tmp"
  status=0
  (cd "$work/$user/current" &&
    env WINEPREFIX="$work/$user/prefix" QUILLET_UPDATE_SERVER="http://127.0.0.1:$port/served" TMPDIR="$work/$user/tmp" \
      XDG_STATE_HOME="$work/$user/state" QT_QPA_PLATFORM=offscreen QUILLET_OPEN_URL_PROGRAM=true \
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
      "$signed_updater" --unattended > "$work/$user/run.txt" 2>&1) || status=$?
}

for version in 2.0.0.7 2.0.0.8 2.0.0.9; do
  install_copy "user-$version" "$version"
  run_updater "user-$version"
  cat "$work/user-$version/run.txt"
  [[ $status -eq 0 ]] || fail "$version: the upgrade ended with status $status"
  cmp -s "$(product_of "user-$version")" "$archive/2.1.0.5/quillet.exe" || fail "$version: quillet.exe is not 2.1.0.5's"
done

# Each fetched its own match patch, none a container.
[[ $(grep -cE '"GET /served/updates/C[0-9A-F]{8}\.qmp HTTP' "$work/server.txt") -eq 3 ]] ||
  fail "the three copies did not each fetch a match patch: $(grep -F /updates/ "$work/server.txt")"
if grep -E '"GET /served/updates/C[0-9A-F]{8}\.ptc' "$work/server.txt"; then fail "a container was fetched"; fi

# Release 2.1.0.6 goes out; one user upgrades to it, another only sees its page.
mv "$work/withdrawn-2.1.0.6" "$archive/2.1.0.6"
publish --archive "$archive" > "$work/publish-bad.txt" 2>&1 || { cat "$work/publish-bad.txt"; fail "publishing 2.1.0.6 failed"; }
withdrawn_sequence=$(page_sequence)
install_copy upgraded 2.1.0.5
run_updater upgraded
[[ $status -eq 0 ]] && cmp -s "$(product_of upgraded)" "$archive/2.1.0.6/quillet.exe" ||
  fail "the copy at 2.1.0.5 was not upgraded to 2.1.0.6 (status $status)"
install_copy saw-page 2.0.0.8
mkdir -p "$(dirname "$(record_of saw-page)")"
cp "$(record_of upgraded)" "$(record_of saw-page)"
[[ "$(cat "$(record_of saw-page)")" == "$withdrawn_sequence" ]] || fail "the withdrawn page's sequence was not recorded"

# Putting the earlier site back as it was is refused by both.
cp -a "$work/site" "$work/site-2.1.0.6"
rm -rf "$work/site-2.1.0.5"
mv "$archive/2.1.0.6" "$work/withdrawn-2.1.0.6"
"$build/tools/quillet-publish" --archive "$archive" --out "$work/site-2.1.0.5" --sign-key "$key" --sequence 1000 > /dev/null
mv "$work/withdrawn-2.1.0.6" "$archive/2.1.0.6"
ln -sfn "$work/site-2.1.0.5" "$work/served"
run_updater saw-page
[[ $status -eq 3 ]] && grep -qF " The release page is older than one already seen" "$work/saw-page/run.txt" ||
  fail "the earlier site put back was not refused as older (status $status)"

# Withdrawn with one command.
ln -sfn "$work/site" "$work/served"
publish --withdraw-to 2.1.0.5 --archive "$archive" > "$work/withdraw.txt" 2>&1 ||
  { cat "$work/withdraw.txt"; fail "--withdraw-to failed"; }
(( $(page_sequence) > withdrawn_sequence )) || fail "the restored page's sequence is not above the withdrawn one's"
grep -q '^regupgradeversion=2.1.0.5' "$work/site/KolvNewsUpdates/regupgradecheck.html" || fail "2.1.0.5 is not announced"

run_updater saw-page
cat "$work/saw-page/run.txt"
[[ $status -eq 0 ]] || fail "the user who saw the withdrawn page: status $status, not 0"
cmp -s "$(product_of saw-page)" "$archive/2.1.0.5/quillet.exe" || fail "the user who saw the withdrawn page was not upgraded to 2.1.0.5"
[[ "$(cat "$(record_of saw-page)")" == "$(page_sequence)" ]] || fail "the restored page's sequence was not recorded"

backups=$(ls "$work/upgraded/current")
run_updater upgraded
cat "$work/upgraded/run.txt"
[[ $status -eq 0 ]] || fail "the copy at the withdrawn version: status $status, not 0"
grep -qF " You have the latest version.  No need to upgrade" "$work/upgraded/run.txt" ||
  fail "the copy at the withdrawn version was not told it has the latest version"
cmp -s "$(product_of upgraded)" "$archive/2.1.0.6/quillet.exe" || fail "the copy at the withdrawn version changed"
[[ "$(ls "$work/upgraded/current")" == "$backups" ]] || fail "the copy at the withdrawn version got another backup"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
