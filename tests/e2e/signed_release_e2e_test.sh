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

# The demo's programs, with the updater that trusts the key. It runs through a wrapper
# that keeps this user's release record in one folder for every run (as a real user's
# is), and can move its clock (an offset in "$work/clock", through libfaketime).
mkdir -p "$work/build/app/qt"
state="$work/state"
clock=""
cat > "$work/build/app/qt/quillet-updater" <<WRAPPER
#!/usr/bin/env bash
export XDG_STATE_HOME="$state" ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0"
clock=\$(cat "$work/clock" 2>/dev/null || true)
if [[ -n \$clock ]]; then
  export FAKETIME="\$clock" LD_PRELOAD="/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
fi
exec "$signed_updater" "\$@"
WRAPPER
chmod +x "$work/build/app/qt/quillet-updater"
ln -s "$build/tools" "$work/build/tools"

# Signed with the trusted key: applied.
demo="$work/signed"
run_demo "$demo" "$key" || { cat "$demo.txt"; fail "the signed demo run ended with an error"; }
cat "$demo.txt"
product="$demo/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet"
cmp -s "$product/quillet.exe" "$demo/release/new/quillet.exe" || fail "quillet.exe is not the 2.1.0.5 file"
cmp -s "$product/tobrinsquillet.chm" "$demo/release/tobrinsquillet.chm" ||
  fail "the signed help file was not placed"
grep -qF -- " Latest registered version is: 2.1.0.5" "$demo.txt" || fail "the signed version page was not read"
# The page's signature vouches for every file it lists: no other signature is fetched.
awk '$6 == "\"GET" && $7 == "/KolvNewsUpdates/regupgradecheck.html.sig" && $9 == 200 { found = 1 }
     END { exit !found }' "$demo/nginx/access.log" || fail "the updater did not fetch the page's signature"
if grep -E '"GET /updates/[^ ]*\.sig ' "$demo/nginx/access.log"; then
  fail "the updater fetched a file's own signature"
fi
grep -qE '^quillet-release-file=updates/C[0-9A-F]{8}\.ptc ' "$demo/server/KolvNewsUpdates/regupgradecheck.html" ||
  fail "the signed version page lists no container"
# The match patch the page lists beside the container is what the updater fetched, as the
# publisher's gzip copy; the container was not asked for.
match=$(cd "$demo/server/updates" && ls C*.qmp)
sent=$(awk -v path="/updates/$match" '$6 == "\"GET" && $7 == path { print $10 }' "$demo/nginx/access.log")
[[ "$sent" == "$(stat -c %s "$demo/server/updates/$match.gz")" ]] ||
  fail "the match patch was not sent compressed ($sent bytes on the wire)"
if grep -E '"(HEAD|GET) /updates/C[^ ]*\.ptc ' "$demo/nginx/access.log"; then
  fail "the container was fetched beside the match patch"
fi

# This user's record now holds the release's sequence.
sequence=$(sed -n 's/^quillet-release-sequence=\([0-9]*\).*/\1/p' "$demo/server/KolvNewsUpdates/regupgradecheck.html")
[[ -n $sequence && "$(cat "$state/quillet-updater/release-sequence")" == "$sequence" ]] ||
  fail "the accepted release's sequence $sequence was not recorded"

# Refused pages: nothing is known to be newer and nothing changes.
refused_run() {
  local name=$1 line=$2
  demo="$work/$name"
  status=0
  run_demo "$demo" "$key" || status=$?
  cat "$demo.txt"
  [[ $status -eq 3 ]] || fail "$name: the run ended with $status, not as a connection error"
  cmp -s "$demo/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet/quillet.exe" \
    "$demo/release/old/quillet.exe" || fail "$name: quillet.exe changed"
  grep -qF -- "$line" "$demo.txt" || fail "$name: no line says \"$line\""
}
# Thirteen months on, the page signed today (valid for a year) has expired.
echo "+395d" > "$work/clock"
refused_run expired " The release page expired on "
rm "$work/clock"
# A release page older than one this user already accepted: here the record is moved
# ahead of anything published today, as a newer release seen by an earlier run would.
echo $((sequence + 1000000)) > "$state/quillet-updater/release-sequence"
refused_run replayed " The release page is older than one already seen"
rm -rf "$state"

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
grep -qF -- " The release page's signature does not match" "$demo.txt" ||
  fail "no line says why the version page was refused"
[[ -z "$(ls "$demo/current")" ]] || fail "files were left in the current folder: $(ls "$demo/current")"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
