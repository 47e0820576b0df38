#!/usr/bin/env bash
# Runs the Win32 window's own tests (main_window_win32_test.exe) again on a screen of
# another DPI: in a fresh Wine prefix whose LogPixels (HKCU\Control Panel\Desktop, the
# value winecfg sets; Wine 8 reads it when a program starts) is that DPI. The tests then
# check that the window reached that DPI, that every control is the layout times DPI/96
# within a pixel, and that no text is cut.
# Arguments: the test program and the DPI (default 144).
set -euo pipefail
test_program=$1
dpi=${2:-144}
source=$(cd "$(dirname "$0")/../.." && pwd)

# shellcheck source=scripts/xvfb.sh
source "$source/scripts/xvfb.sh"
start_xvfb
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-dpi.XXXXXX")
# Without TMPDIR: Debian's Wine finds a prefix's wineserver through it.
unset TMPDIR
export WINEPREFIX="$work/prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
finish() {
  wineserver -k < /dev/null > /dev/null 2>&1 || true
  wineserver -w < /dev/null > /dev/null 2>&1 || true
  rm -rf "$work"
  kill "${XVFB_PID:-}" 2> /dev/null || true
}
trap finish EXIT
# Wine's background programs keep their output open: every call writes to a file.
run() { wine "$@" < /dev/null > "$work/wine.txt" 2>&1 || { cat "$work/wine.txt" >&2; return 1; }; }

mkdir -p "$WINEPREFIX"
wineserver -p < /dev/null > /dev/null 2>&1
run cmd /c exit
run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
# The prefix's programs started at 96 DPI end; the test's start anew.
wineserver -k < /dev/null > /dev/null 2>&1 || true
wineserver -w < /dev/null > /dev/null 2>&1 || true
wineserver -p < /dev/null > /dev/null 2>&1
status=0
QUILLET_EXPECT_DPI=$dpi run "$test_program" || status=$?
tr -d '\r' < "$work/wine.txt"
exit "$status"
