#!/usr/bin/env bash
# Upgrades the demonstration installation with the real program and checks the files
# on disk, the status log and the feedback address it hands to the desktop.
# Arguments: build folder, source folder, the build's feedback address.
set -euo pipefail
build=$1
source=$2
feedback_address=$3

if [[ -z "${DISPLAY:-}" ]]; then
  if [[ "${QUILLET_REQUIRE_DISPLAY:-}" == 1 ]]; then
    echo "FAILED: no X display (DISPLAY is not set) and QUILLET_REQUIRE_DISPLAY=1" >&2
    exit 1
  fi
  echo "SKIPPED: the end-to-end test needs an X display (DISPLAY is not set)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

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

# The feedback question was answered Yes; the handler runs detached, so wait for it.
tries=0
while [[ ! -e "$work/address" ]] && (( tries < 100 )); do sleep 0.1; tries=$((tries + 1)); done
if [[ -e "$work/address" ]]; then
  address=$(cat "$work/address")
  expected_start="mailto:$feedback_address?subject=Tobrins Quillet Automated Feedback KolvUpgraderV2.0&body=Please send us your feedback!%0A"
  [[ "$address" == "$expected_start"* ]] || fail "unexpected feedback address: $address"
  [[ "$address" =~ %0AQuillet\ Information:%0ACRC32:\ ([0-9A-F]{8})%0ACRC32:\ ([0-9A-F]{8})%0A ]] ||
    fail "no checksum lines in the feedback address: $address"
  [[ "${BASH_REMATCH[1]:-00000000}" != 00000000 ]] || fail "no checksum for the installed quillet.exe"
else
  fail "the feedback address was not handed to the desktop"
fi

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
