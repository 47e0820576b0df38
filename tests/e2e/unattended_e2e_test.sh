#!/usr/bin/env bash
# The real program run unattended where nobody watches: its output read by a reader that
# goes away early (the run still finishes its work, and is not killed by the broken pipe),
# and asked for the window where no display can be opened (a clear line and status 1,
# not an abort).
# Arguments: build folder, source folder.
set -euo pipefail
build=$1
source=$2

# shellcheck source=tests/e2e/e2e_support.sh
source "$(dirname "$0")/e2e_support.sh"
require_display

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e-unattended.XXXXXX")
trap 'rm -rf "$work"' EXIT
updater="$build/app/qt/quillet-updater"

# The demo run, with the updater's output cut after its first lines: a wrapper in place of
# the program keeps the status the program itself ended with.
mkdir -p "$work/build/app/qt"
cat > "$work/build/app/qt/quillet-updater" <<WRAPPER
#!/usr/bin/env bash
"$updater" "\$@" | head -n 3
echo "\${PIPESTATUS[0]}" > "$work/status"
WRAPPER
chmod +x "$work/build/app/qt/quillet-updater"
ln -s "$build/tools" "$work/build/tools"
demo="$work/demo"
QUILLET_OPEN_URL_PROGRAM=true bash "$source/scripts/demo" --use-build "$work/build" \
  --work-dir "$demo" --headless --png "$work/window.png" > "$work/output.txt" 2>&1 || true
cat "$work/output.txt"
[[ "$(cat "$work/status" 2>/dev/null)" == 0 ]] ||
  fail "with its output cut short the run ended with status $(cat "$work/status" 2>/dev/null), not 0"
product="$demo/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet"
cmp -s "$product/quillet.exe" "$demo/release/new/quillet.exe" || fail "quillet.exe was not upgraded"
cmp -s "$product/tobrinsquillet.chm" "$demo/release/tobrinsquillet.chm" || fail "the help file was not placed"

# No display at all: the window cannot be shown, and the run says so.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= WINEPREFIX="$work/no-prefix" \
  "$updater" --unattended --show-window > "$work/no-display.txt" 2> /dev/null || status=$?
[[ $status -eq 1 ]] || fail "without a display the run ended with status $status, not 1"
grep -qF "Cannot show the window: no display could be opened" "$work/no-display.txt" ||
  fail "without a display no line says why: $(cat "$work/no-display.txt")"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
