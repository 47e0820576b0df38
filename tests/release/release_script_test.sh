#!/usr/bin/env bash
# scripts/release refuses, before it builds anything, a release whose updater would trust
# no key (unless told explicitly) and options that contradict each other, and leaves
# dist/ as it was. A refusal that failed would start a whole release: the time limit
# ends it, and the case fails.
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)

# shellcheck source=tests/e2e/e2e_support.sh
source "$source/tests/e2e/e2e_support.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
(umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$work/release.pem")
openssl pkey -in "$work/release.pem" -pubout -out "$work/release.pub.pem"

dist_state() { ls -lR --time-style=full-iso "$source/dist" 2> /dev/null || echo "no dist"; }
before=$(dist_state)
# Each case: the arguments, then the text the refusal must contain.
cases=(
  "|would trust no release key"
  "-DQUILLET_UPDATE_SERVER=https://updates.example.org|would trust no release key"
  "--no-release-key --release-key $work/release.pem|contradicts"
  "--no-release-key --trust $work/release.pub.pem|contradicts"
  "--no-release-key -DQUILLET_RELEASE_PUBLIC_KEYS=$work/release.pub.pem|--release-key and --trust"
  "--release-key $work/release.pem -DCMAKE_BUILD_TYPE=Debug|always a Release build"
  "--release-key $work/release.pem -DQUILLET_ELEVATION_TEST_HOOK=ON|never goes into a release"
  # The same settings with a type, or apart from -D, as cmake also takes them.
  "--release-key $work/release.pem -DCMAKE_BUILD_TYPE:STRING=Debug|always a Release build"
  "--release-key $work/release.pem -D CMAKE_BUILD_TYPE=Debug|always a Release build"
  "--release-key $work/release.pem -D CMAKE_BUILD_TYPE:STRING=Debug|always a Release build"
  "--release-key $work/release.pem -DQUILLET_ELEVATION_TEST_HOOK:BOOL=ON|never goes into a release"
  "--release-key $work/release.pem -D QUILLET_ELEVATION_TEST_HOOK=ON|never goes into a release"
  "--release-key $work/release.pem -DQUILLET_RELEASE_PUBLIC_KEYS:STRING=$work/release.pub.pem|--release-key and --trust"
  "--release-key $work/release.pem -D QUILLET_RELEASE_PUBLIC_KEYS=$work/release.pub.pem|--release-key and --trust"
  "--release-key $work/release.pem -D|Usage: scripts/release"
  "--release-key $work/release.pem -DQUILLET_UPDATE_SERVER|Usage: scripts/release"
  "--release-key $work/release.pem -D=Debug|Usage: scripts/release"
  "--release-key $work/missing.pem|cannot read"
  "--release-key $work/release.pem --pfx $work/missing.pfx|cannot read"
  "--release-key $work/release.pem --cert $work/release.pub.pem|--cert and --key go together"
  "--release-key $work/release.pem --pfx $work/release.pem --key $work/release.pem|either --pfx or --cert"
  "--release-key $work/release.pem --timestamp http://127.0.0.1:9|give --pfx, or --cert and --key"
  "--release-key $work/release.pem --unknown|Usage: scripts/release"
)
for case in "${cases[@]}"; do
  arguments=${case%%|*}
  expected=${case#*|}
  status=0
  # shellcheck disable=SC2086  # the arguments are words without blanks
  timeout 60 bash "$source/scripts/release" $arguments > "$work/output.txt" 2>&1 || status=$?
  [[ $status -eq 2 ]] || fail "release ${arguments:-(no arguments)}: exited $status, not 2"
  grep -qF -- "$expected" "$work/output.txt" ||
    fail "release ${arguments:-(no arguments)}: does not say \"$expected\": $(cat "$work/output.txt")"
done
[[ "$(dist_state)" == "$before" ]] || fail "a refused release changed dist/"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
