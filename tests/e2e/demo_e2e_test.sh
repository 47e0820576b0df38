#!/usr/bin/env bash
# Upgrades the demonstration installation with the real program run unattended, as
# scripts/demo runs it headless, and checks the files on disk, the status log written to
# standard output, the picture of the window, that no feedback e-mail was prepared, the
# options and the refusal of a second updater.
# Arguments: build folder, source folder, the build's feedback address.
set -euo pipefail
build=$1
source=$2
feedback_address=$3

# shellcheck source=tests/e2e/e2e_support.sh
source "$(dirname "$0")/e2e_support.sh"
require_display

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The desktop's address handler, replaced by one that keeps the address.
cat > "$work/open-url" <<SCRIPT
#!/bin/sh
printf '%s' "\$1" > "$work/address.part" && mv "$work/address.part" "$work/address"
SCRIPT
chmod +x "$work/open-url"

demo="$work/demo"
if ! QUILLET_OPEN_URL_PROGRAM="$work/open-url" bash "$source/scripts/demo" --use-build "$build" \
    --work-dir "$demo" --headless --png "$work/window.png" > "$work/output.txt" 2>&1; then
  cat "$work/output.txt"
  fail "the demo run ended with an error"
fi
cat "$work/output.txt"

product="$demo/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet"
cmp -s "$product/quillet.exe" "$demo/release/new/quillet.exe" ||
  fail "quillet.exe is not the 2.1.0.5 file"
cmp -s "$demo/current/quillet.old1" "$demo/release/old/quillet.exe" ||
  fail "the backup quillet.old1 is not the 2.0.0.9 file"
cmp -s "$product/tobrinsquillet.chm" "$demo/release/tobrinsquillet.chm" ||
  fail "the help file was not downloaded"
for line in " Latest registered version is: 2.1.0.5" " Processing 100%" \
    " Qualifying Process Successful!" " New File Renamed Successfully"; do
  grep -qF -- "$line" "$work/output.txt" || fail "the status log lacks \"$line\""
done
# The container travelled as the publisher's gzip copy: nginx logs the bytes it sent.
container=$(cd "$demo/server/updates" && ls C*.ptc)
sent=$(awk -v path="/updates/$container" '$6 == "\"GET" && $7 == path { print $10 }' "$demo/nginx/access.log")
[[ "$sent" == "$(stat -c %s "$demo/server/updates/$container.gz")" ]] ||
  fail "the container was not sent compressed ($sent bytes on the wire)"
[[ "$(head -c 8 "$work/window.png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
  fail "no PNG picture of the window"

# Unattended runs end without the feedback e-mail.
[[ ! -e "$work/address" ]] || fail "a feedback address was handed to the desktop: $(cat "$work/address")"
grep -qF -- "Would you like to leave us some feedback?" "$work/output.txt" &&
  fail "the feedback question was asked"
# The progress line appears once, in its final form.
[[ $(grep -c -- " Processing " "$work/output.txt") -eq 1 ]] || fail "progress lines other than the last were written"
grep -qF -- "[Confirm] Do you want to update the help file? (recommended) -> OK" "$work/output.txt" ||
  fail "the help question was not answered OK"

updater="$build/app/qt/quillet-updater"
"$updater" --help > "$work/help.txt" || fail "--help did not exit 0"
grep -qF -- "--unattended" "$work/help.txt" || fail "--help does not name --unattended"
status=0
"$updater" --unattended --no-such-option > /dev/null 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "an unknown option exited $status, not 2"

# A second updater of the same user leaves everything alone: here the first one is
# played by flock(1) holding the lock file in the user's work folder.
lock="$demo/tmp/quillet-$(id -u)/quillet.lock"
before=$(cksum < "$product/quillet.exe")
status=0
flock "$lock" env TMPDIR="$demo/tmp" WINEPREFIX="$demo/prefix" QUILLET_UPDATE_SERVER=http://127.0.0.1:9 \
  "$updater" --unattended > "$work/second.txt" 2>&1 || status=$?
[[ $status -eq 6 ]] || fail "a second updater exited $status, not 6: $(cat "$work/second.txt")"
grep -qxF "Quillet Updater is already running." "$work/second.txt" ||
  fail "a second updater did not say that one is already running"
[[ "$(cksum < "$product/quillet.exe")" == "$before" ]] || fail "a second updater changed quillet.exe"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
