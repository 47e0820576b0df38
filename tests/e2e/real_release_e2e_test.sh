#!/usr/bin/env bash
# A release of real binaries, signed, upgraded by the Linux updater in a Wine-style
# prefix: the product's executable as two builds of its own source (2.0.0.9, and 2.1.0.5
# with one more feature, from the Windows build), in which code and data moved. The
# installed version the release has a patch for gets the match patch; one the maker did
# not pass with --old gets the new file whole. Either way the new file is the one the
# signed page lists under its name.
# Arguments: the Linux build folder (quillet-publish, quillet-demo-prefix and the updater
# that trusts the end-to-end release key), the source folder, the Windows build folder.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
windows_build=$(cd "$3" && pwd)
signed_updater=$build/tests/e2e/quillet-updater-signed
key=$build/tests/e2e/release-key/release.pem
old_build=$windows_build/tests/win32_app/quillet-product-2.0.0.9.exe
new_build=$windows_build/tests/win32_app/quillet-product-2.1.0.5.exe

# shellcheck source=tests/e2e/e2e_support.sh
source "$(dirname "$0")/e2e_support.sh"
require_display
for file in "$signed_updater" "$key" "$old_build" "$new_build"; do
  [[ -e $file ]] || { echo "FAILED: $file is missing" >&2; exit 1; }
done
cmp -s "$old_build" "$new_build" && { echo "FAILED: the two builds are the same file" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e-real.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The demo's programs, with the updater that trusts the key, and its installation with
# the real builds in place of its own product files: the installed one, the old one the
# release is published with a patch for (unless QUILLET_E2E_OLD is empty: the demo's own
# stays, so the installed build has no patch of its own), and the new one.
mkdir -p "$work/build/app/qt" "$work/build/tools"
ln -s "$signed_updater" "$work/build/app/qt/quillet-updater"
ln -s "$build/tools/quillet-publish" "$work/build/tools/quillet-publish"
cat > "$work/build/tools/quillet-demo-prefix" <<WRAPPER
#!/usr/bin/env bash
set -euo pipefail
"$build/tools/quillet-demo-prefix" "\$@"
while [[ \$# -gt 0 ]]; do
  case "\$1" in --prefix) prefix=\$2 ;; --release) release=\$2 ;; esac
  shift
done
cp "\$QUILLET_E2E_INSTALLED" "\$prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet/quillet.exe"
[[ -z \$QUILLET_E2E_OLD ]] || cp "\$QUILLET_E2E_OLD" "\$release/old/quillet.exe"
cp "\$QUILLET_E2E_NEW" "\$release/new/quillet.exe"
WRAPPER
chmod +x "$work/build/tools/quillet-demo-prefix"

# run NAME OLD: the demo upgrading the installed 2.0.0.9 build, published with OLD.
run() {
  demo="$work/$1"
  if ! QUILLET_OPEN_URL_PROGRAM=true QUILLET_E2E_INSTALLED="$old_build" QUILLET_E2E_OLD="$2" \
      QUILLET_E2E_NEW="$new_build" bash "$source/scripts/demo" --use-build "$work/build" \
      --work-dir "$demo" --headless --png "$demo.png" --sign-key "$key" > "$demo.txt" 2>&1; then
    cat "$demo.txt"
    fail "$1: the demo run ended with an error"
  fi
  cat "$demo.txt"
  product="$demo/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet"
  cmp -s "$product/quillet.exe" "$new_build" || fail "$1: quillet.exe is not the 2.1.0.5 build"
  cmp -s "$demo/current/quillet.old1" "$old_build" || fail "$1: the backup is not the 2.0.0.9 build"
  grep -qF -- " Version: 2.0.0.9" "$demo.txt" || fail "$1: the installed build's version was not read"
  # The signed page lists the new build under its name, with its size and SHA-256.
  grep -qxF -- "quillet-release-new-file=quillet.exe $(stat -c %s "$new_build") $(sha256sum "$new_build" | cut -d' ' -f1)" \
    <(tr -d '\r' < "$demo/server/KolvNewsUpdates/regupgradecheck.html") ||
    fail "$1: the signed page does not list the new build"
  if grep -E '"(HEAD|GET) /updates/C[^ ]*\.ptc ' "$demo/nginx/access.log"; then
    fail "$1: the container was fetched"
  fi
}

# Sent as the publisher's gzip copy: nginx logs the bytes it sent for `$1`.
expect_fetched_compressed() {
  local sent
  sent=$(awk -v path="/updates/$1" '$6 == "\"GET" && $7 == path { print $10 }' "$demo/nginx/access.log")
  [[ "$sent" == "$(stat -c %s "$demo/server/updates/$1.gz")" ]] ||
    fail "$1 was not fetched compressed ($sent bytes on the wire)"
}

run listed "$old_build"
match=$(cd "$demo/server/updates" && ls C*.qmp)
expect_fetched_compressed "$match"
grep -qF -- " No patch for this version" "$demo.txt" && fail "listed: the whole file was fetched"
echo "real release: the match patch's gzip copy is $(stat -c %s "$demo/server/updates/$match.gz") bytes," \
  "the container's $(stat -c %s "$demo/server/updates/${match%.qmp}.ptc.gz"), the new build" \
  "$(stat -c %s "$new_build")"

run unlisted ""
grep -qF -- " No patch for this version: downloading the whole file" "$demo.txt" ||
  fail "unlisted: no line says the whole file comes"
expect_fetched_compressed whole/quillet.exe.qmp

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
