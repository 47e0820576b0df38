#!/usr/bin/env bash
# quillet-updater --schedule as a user runs it, against a systemctl on PATH that notes its
# arguments (no user manager runs here): what it says, its exit status, and the drop-in it
# leaves, read by systemd-analyze with the package's units.
# Arguments: build folder, source folder.
set -euo pipefail
build=$1
source=$2

# shellcheck source=tests/e2e/e2e_support.sh
source "$(dirname "$0")/e2e_support.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e-schedule.XXXXXX")
trap 'rm -rf "$work"' EXIT
updater="$build/app/qt/quillet-updater"
mkdir -p "$work/bin" "$work/runtime"
chmod 700 "$work/runtime"
cat > "$work/bin/systemctl" <<'STUB'
#!/bin/sh
echo "$*" >> "$0.log"
[ -e "$0.fail" ] && { echo 'Failed to connect to bus: No medium found' >&2; exit 1; }
exit 0
STUB
chmod +x "$work/bin/systemctl"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
unset WINEPREFIX
run() {
  status=0
  env PATH="$work/bin:/usr/bin:/bin" "$updater" "$@" > "$work/out.txt" 2> "$work/err.txt" || status=$?
}

run --schedule weekly
[[ $status -eq 0 ]] || fail "--schedule weekly exited $status: $(cat "$work/err.txt")"
[[ "$(cat "$work/out.txt")" == "Quillet Updater will now run by itself once a week (the systemd user timer quillet-updater.timer).
While Tobrin's Quillet is open a run changes nothing and the next one tries again.
\"quillet-updater --schedule off\" ends the scheduled runs." ]] || fail "--schedule weekly said: $(cat "$work/out.txt")"
grep -qx -- "--user enable quillet-updater.timer" "$work/bin/systemctl.log" || fail "the timer was not enabled"
drop_in="$work/config/systemd/user/quillet-updater.timer.d/schedule.conf"
grep -qx "OnCalendar=Mon \*-\*-\* 12:00:00" "$drop_in" || fail "the drop-in holds no weekly time"
# systemd reads the package's timer with the drop-in, without a word.
if command -v systemd-analyze > /dev/null; then
  systemd-analyze --user verify --man=no "$source/packaging/quillet-updater.timer" > "$work/verify.txt" 2>&1 ||
    fail "systemd-analyze verify failed: $(cat "$work/verify.txt")"
  [[ -s "$work/verify.txt" ]] && fail "systemd-analyze verify warned: $(cat "$work/verify.txt")"
fi

run --schedule off
[[ $status -eq 0 ]] || fail "--schedule off exited $status: $(cat "$work/err.txt")"
[[ "$(cat "$work/out.txt")" == "Quillet Updater no longer runs by itself (the systemd user timer quillet-updater.timer)." ]] ||
  fail "--schedule off said: $(cat "$work/out.txt")"
[[ -e "$drop_in" ]] && fail "--schedule off left the drop-in"

# Without a user manager: a clear line on the error output, status 9, nothing on the output.
touch "$work/bin/systemctl.fail"
run --schedule daily
[[ $status -eq 9 ]] || fail "a failing systemctl made --schedule exit $status, not 9"
[[ "$(cat "$work/err.txt")" == "quillet-updater: cannot schedule the runs: systemctl --user daemon-reload failed: Failed to connect to bus: No medium found" ]] ||
  fail "a failing systemctl was reported as: $(cat "$work/err.txt")"
[[ -s "$work/out.txt" ]] && fail "a failed --schedule wrote to the output: $(cat "$work/out.txt")"

run --schedule sometimes
[[ $status -eq 2 ]] || fail "--schedule sometimes exited $status, not 2"
grep -qF -- "--schedule needs daily, weekly or off" "$work/err.txt" || fail "the wrong value was not named"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
