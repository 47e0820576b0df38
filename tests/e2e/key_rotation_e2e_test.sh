#!/usr/bin/env bash
# Moving to a new release key on one site, as the README's procedure does it, with an
# updater that trusts only the old key and one that trusts only the new (and, when given,
# an updater built from an earlier release's sources, which knows nothing of signature
# sets): signed by the old key, only the old key's updaters upgrade; signed by both, every
# updater does; signed anew with the new key alone, only the new key's updater does, and
# no signature by the old key is left on the site.
# Arguments: the Linux build folder, the updater trusting the old key, the old private
# key, the updater trusting the new key, the new private key, and optionally the earlier
# updater (trusting the old key).
set -euo pipefail
build=$(cd "$1" && pwd)
old_updater=$2
old_key=$3
new_updater=$4
new_key=$5
earlier_updater=${6:-}

# shellcheck source=tests/e2e/e2e_support.sh
source "$(dirname "$0")/e2e_support.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e-rotation.XXXXXX")
server_pid=""
finish() {
  [[ -z $server_pid ]] || { kill "$server_pid" 2> /dev/null || true; wait "$server_pid" 2> /dev/null || true; }
  rm -rf "$work"
}
trap finish EXIT

"$build/tools/quillet-demo-prefix" --prefix "$work/prefix" --release "$work/release" > /dev/null
product="$work/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet/quillet.exe"
site="$work/site"
publish() {
  "$build/tools/quillet-publish" --version 2.1.0.5 --new-dir "$work/release/new" \
    --old "$work/release/old/quillet.exe" --help-file "$work/release/tobrinsquillet.chm" \
    --out "$site" "$@" > "$work/publish.txt" 2>&1 || { cat "$work/publish.txt"; fail "quillet-publish $*"; }
}
resign() {
  "$build/tools/quillet-publish" --resign --out "$site" "$@" > "$work/publish.txt" 2>&1 ||
    { cat "$work/publish.txt"; fail "quillet-publish --resign $*"; }
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$site"
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" > "$work/server.log" 2>&1 &
server_pid=$!
server="http://127.0.0.1:$port"

# At stage `$1`, runs updater `$3` (`$2`: old, new or earlier) unattended against the
# site, from the old product; each updater keeps its own record of the releases it
# accepted, as its user's would be. Expects exit status `$4`: 0 and the new product, or 3
# (the page refused, saying why) and the old.
expect_run() {
  local stage=$1 slug=$2 updater=$3 expected=$4
  local name="the $slug key"
  [[ $slug != earlier ]] || name="the old key (an earlier release's updater)"
  cp "$work/release/old/quillet.exe" "$product"
  local current="$work/runs/$stage-$slug"
  mkdir -p "$current" "$work/tmp"
  local status=0
  (cd "$current" && WINEPREFIX="$work/prefix" QUILLET_UPDATE_SERVER="$server" TMPDIR="$work/tmp" \
    XDG_STATE_HOME="$work/state-$slug" "$updater" --unattended < /dev/null > "$current.txt" 2>&1) ||
    status=$?
  if [[ $status -ne $expected ]]; then
    cat "$current.txt"
    fail "$stage: the updater trusting $name ended with $status, not $expected"
  fi
  local wanted="$work/release/new/quillet.exe"
  [[ $expected -eq 0 ]] || wanted="$work/release/old/quillet.exe"
  cmp -s "$product" "$wanted" || fail "$stage: the updater trusting $name left the wrong quillet.exe"
  if [[ $expected -ne 0 ]]; then
    grep -qF -- " The release page's signature does not match" "$current.txt" ||
      fail "$stage: the updater trusting $name did not say why it refused the page"
  fi
}
for _ in $(seq 100); do curl -s -o /dev/null "$server/" && break; sleep 0.1; done

# Before: the old key alone.
publish --sign-key "$old_key"
expect_run before old "$old_updater" 0
expect_run before new "$new_updater" 3

# During: the old key first, so ".sig" is still the old key's, and the new key beside it.
resign --sign-key "$old_key" --sign-key "$new_key"
[[ -s "$site/KolvNewsUpdates/regupgradecheck.html.sigs" ]] || fail "during: the page has no signature set"
expect_run during old "$old_updater" 0
expect_run during new "$new_updater" 0
if [[ -n $earlier_updater ]]; then
  expect_run during earlier "$earlier_updater" 0
else
  echo "NOTE: no earlier release's updater given (QUILLET_EARLIER_UPDATER); that run is left out"
fi

# After: the old key retired; every signature on the site is the new key's.
resign --sign-key "$new_key"
expect_run after new "$new_updater" 0
expect_run after old "$old_updater" 3
openssl pkey -in "$old_key" -pubout -out "$work/old.pub.pem" 2> /dev/null
openssl pkey -in "$new_key" -pubout -out "$work/new.pub.pem" 2> /dev/null
while IFS= read -r -d '' signature; do
  file=${signature%.sig}
  openssl dgst -sha256 -verify "$work/new.pub.pem" -signature "$signature" "$file" > /dev/null ||
    fail "after: $signature is not the new key's"
done < <(find "$site" -name '*.sig' -print0)
[[ -z "$(find "$site" -name '*.sigs')" ]] || fail "after: signature sets were left: $(find "$site" -name '*.sigs')"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
