#!/usr/bin/env bash
# Makes the two Debian packages from a Linux build, checks them with lintian, installs
# them on this machine with apt-get as a user would (over the same packages under the
# changelog's previous version, which they must upgrade), checks the systemd user units of
# the scheduled runs with systemd-analyze, runs the installed quillet-updater
# (its options, then the demo's unattended upgrade against a local nginx, with the
# installed quillet-publish laying out the release), and purges them again, checking
# that nothing they brought is left in /usr. Needs root (or sudo) and an X display.
# Arguments: the Linux build folder (built), the source folder.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
packages=(quillet-updater quillet-publisher)

# shellcheck source=tests/e2e/e2e_support.sh
source "$source/tests/e2e/e2e_support.sh"
require_display

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
# Another apt-get of this machine may hold dpkg's lock for a while: wait for it.
apt_get() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"
}
installed() { [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" == "install ok installed" ]]; }

# A copy already installed would be replaced and then purged: leave a user's own alone.
for package in "${packages[@]}"; do
  if installed "$package"; then
    echo "FAILED: $package is installed already; remove it first (apt-get purge ${packages[*]})" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-packages.XXXXXX")
chmod 755 "$work"  # apt reads the packages as its own unprivileged user
purge_on_exit=0
finish() {
  if [[ $purge_on_exit -eq 1 ]]; then apt_get purge -y -qq "${packages[@]}" > /dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap finish EXIT

# The packages, as a maker makes them.
mkdir "$work/debs"
if ! (cd "$build" && cpack -G DEB -B "$work/debs") > "$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAILED: cpack could not make the packages" >&2
  exit 1
fi
debs=()
for package in "${packages[@]}"; do
  deb=$(compgen -G "$work/debs/${package}_*.deb" || true)
  [[ -n "$deb" ]] || { echo "FAILED: cpack made no $package package" >&2; exit 1; }
  debs+=("$deb")
done
echo "packages: $(cd "$work/debs" && ls ./*.deb | tr '\n' ' ')"
# No errors and no warnings; what is kept on purpose is overridden in the package, with
# the reason beside it.
lintian --pedantic --fail-on error,warning "${debs[@]}" || fail "lintian found errors or warnings (above)"

# The packages of the release before, as users have them installed: the same files
# under the changelog's previous version, which the packages of this tree must replace.
version=$(dpkg-deb -f "${debs[0]}" Version)
previous=$(dpkg-parsechangelog -l "$source/packaging/changelog" --offset 1 --count 1 -S Version)
[[ -n "$previous" ]] || fail "packaging/changelog has no entry before $version"
dpkg --compare-versions "$version" gt "$previous" ||
  fail "the packages' version $version is not above the previous release's $previous"
mkdir "$work/previous"
previous_debs=()
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -R "$deb" "$work/previous/$package"
  sed -i "s/^Version: .*/Version: $previous/" "$work/previous/$package/DEBIAN/control"
  dpkg-deb --root-owner-group -b "$work/previous/$package" \
    "$work/previous/${package}_${previous}_amd64.deb" > /dev/null
  previous_debs+=("$work/previous/${package}_${previous}_amd64.deb")
done

# Installed as a user would; what /usr held before, to compare after the purge.
find /usr -xdev | sort > "$work/usr-before.txt"
purge_on_exit=1
apt_get install -y -q "${previous_debs[@]}" > "$work/install-previous.log" 2>&1 || {
  cat "$work/install-previous.log"
  fail "apt-get could not install the packages of version $previous"
}
# Everything the packages depend on was there already: apt installs nothing else, so the
# purge below takes everything away.
grep -A3 'NEW packages' "$work/install-previous.log" | grep -vE 'NEW packages|quillet-(updater|publisher)' |
  grep -E '^  ' && fail "apt-get installed more than the two packages (above)"

# This tree's packages, as the README tells a user to install them, upgrade those.
local_debs=()
for deb in "${debs[@]}"; do local_debs+=("./$(basename "$deb")"); done
(cd "$work/debs" && apt_get install -y -q "${local_debs[@]}") > "$work/install.log" 2>&1 || {
  cat "$work/install.log"
  fail "apt-get could not install the packages over those of version $previous"
}
grep -F "newest version" "$work/install.log" && fail "apt-get kept the packages of version $previous (above)"
for package in "${packages[@]}"; do
  [[ "$(dpkg-query -W -f='${Version}' "$package")" == "$version" ]] ||
    fail "$package $version did not replace $previous: $(dpkg-query -W -f='${Version}' "$package")"
done

updater=/usr/bin/quillet-updater
[[ -x $updater && -x /usr/bin/quillet-publish && -x /usr/bin/quillet-mkpatch ]] ||
  fail "the programs are not in /usr/bin"
for file in /usr/share/applications/quillet-updater.desktop \
    /usr/share/icons/hicolor/32x32/apps/quillet-updater.png \
    /usr/share/doc/quillet-updater/copyright /usr/share/doc/quillet-publisher/copyright; do
  [[ -s $file ]] || fail "$file was not installed"
done
# The scheduled runs' units, for the user's systemd, which systemd reads without a word
# (their manual page found), and which the package turns on for nobody.
units=(/usr/lib/systemd/user/quillet-updater.service /usr/lib/systemd/user/quillet-updater.timer)
for unit in "${units[@]}"; do [[ -s $unit ]] || fail "$unit was not installed"; done
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" systemd-analyze --user verify "${units[@]}" > "$work/verify.txt" 2>&1 ||
  fail "systemd-analyze verify failed on the units: $(cat "$work/verify.txt")"
[[ -s "$work/verify.txt" ]] && fail "systemd-analyze verify warned on the units: $(cat "$work/verify.txt")"
[[ -z "$(find /etc/systemd -name 'quillet-updater*' 2>/dev/null)" ]] ||
  fail "the package turned the scheduled runs on: $(find /etc/systemd -name 'quillet-updater*')"
[[ "$(head -c 8 /usr/share/icons/hicolor/32x32/apps/quillet-updater.png | od -An -tx1 | tr -d ' \n')" == \
  89504e470d0a1a0a ]] || fail "the menu's icon is not a PNG picture"

# Every option a program lists in its --help is in its manual page, and the other way
# round (--help itself apart: not every usage text names it).
options_of() { grep -oE -- '--[a-z][a-z-]*' | grep -vx -- --help | sort -u; }
for program in quillet-updater quillet-publish quillet-mkpatch; do
  status=0
  "/usr/bin/$program" --help > "$work/$program.help" 2>&1 || status=$?
  [[ $status -eq 0 ]] || fail "$program --help exited $status, not 0"
  page=$(man -w "$program" 2>/dev/null) || { fail "man finds no manual page for $program"; continue; }
  zcat "$page" | sed 's/\\-/-/g' | options_of > "$work/$program.page-options"
  options_of < "$work/$program.help" > "$work/$program.help-options"
  diff "$work/$program.help-options" "$work/$program.page-options" > "$work/$program.diff" ||
    fail "$program: --help and the manual page name different options: $(tr '\n' ' ' < "$work/$program.diff")"
done
grep -qF -- "--unattended" "$work/quillet-updater.help" || fail "quillet-updater --help does not name --unattended"

# The demo's unattended upgrade with the installed programs: the installed updater
# upgrades, the installed publisher lays out the release (the demo's installation comes
# from the build).
mkdir -p "$work/installed/app/qt" "$work/installed/tools"
ln -s "$updater" "$work/installed/app/qt/quillet-updater"
ln -s /usr/bin/quillet-publish "$work/installed/tools/quillet-publish"
ln -s "$build/tools/quillet-demo-prefix" "$work/installed/tools/quillet-demo-prefix"
feedback_address=$(sed -n 's/^QUILLET_FEEDBACK_ADDRESS:STRING=//p' "$build/CMakeCache.txt")
bash "$source/tests/e2e/demo_e2e_test.sh" "$work/installed" "$source" "$feedback_address" ||
  fail "the installed updater's end-to-end upgrade failed (above)"

# Purged, nothing of theirs is left in /usr.
purge_on_exit=0
apt_get purge -y -qq "${packages[@]}" > "$work/purge.log" 2>&1 || {
  cat "$work/purge.log"
  fail "apt-get could not purge the packages"
}
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ -z "$status" || "$status" == *not-installed ]] || fail "$package was not purged: $status"
done
find /usr -xdev | sort > "$work/usr-after.txt"
comm -13 "$work/usr-before.txt" "$work/usr-after.txt" > "$work/left.txt"
[[ -s "$work/left.txt" ]] && fail "the purge left in /usr: $(tr '\n' ' ' < "$work/left.txt")"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
