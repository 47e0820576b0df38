#!/usr/bin/env bash
# The real program run unattended with --notify, and what a real notification daemon
# (dunst, on a session bus of the test's own) received: one notification for each case
# that tells the person something, none for "you have the latest version" or a run that
# merely could not connect once; without a session bus or a notification service the run
# ends as it would without --notify. Then the notifier's own tests on that bus.
# Arguments: build folder, source folder, the updater trusting the key, the private key.
set -euo pipefail
build=$1
source=$2
signed_updater=$3
key=$4

# shellcheck source=tests/e2e/e2e_support.sh
source "$(dirname "$0")/e2e_support.sh"
require_display
if ! command -v dunst > /dev/null || ! command -v dbus-daemon > /dev/null; then
  echo "SKIPPED: dunst and dbus-daemon are needed (scripts/setup installs them)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-e2e-notify.XXXXXX")
bus_pids=()
dunst_pid=""
cleanup() {
  [[ -n $dunst_pid ]] && kill "$dunst_pid" 2> /dev/null || true
  for pid in "${bus_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A session bus that starts nothing by itself: the notification service is the dunst
# started here, or none.
cat > "$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
start_bus() {
  local info
  info=$(dbus-daemon --config-file="$work/bus.conf" --fork --print-address=1 --print-pid=1)
  bus_pids+=("$(sed -n 2p <<< "$info")")
  sed -n 1p <<< "$info"
}
DBUS_SESSION_BUS_ADDRESS=$(start_bus)
export DBUS_SESSION_BUS_ADDRESS
quiet_bus=$(start_bus)
mkdir -p "$work/dunst-config"
XDG_CONFIG_HOME="$work/dunst-config" dunst > "$work/dunst.log" 2>&1 &
dunst_pid=$!
for _ in $(seq 1 100); do
  dunstctl count displayed > /dev/null 2>&1 && break
  sleep 0.1
done
dunstctl count displayed > /dev/null 2>&1 || { cat "$work/dunst.log"; echo "FAILED: dunst did not start" >&2; exit 1; }

# Checks the notifications dunst received since the last check (application, title and
# body, one a line, oldest first) against `expected`.
seen=0
expect_notifications() {
  local name=$1 expected=$2 got
  dunstctl close-all
  dunstctl history | python3 -c '
import json, sys
for entry in reversed(json.load(sys.stdin)["data"][0]):
    print(entry["appname"]["data"] + " | " + entry["summary"]["data"] + " | " + entry["body"]["data"])
' > "$work/history"
  got=$(tail -n +$((seen + 1)) "$work/history")
  seen=$(wc -l < "$work/history")
  [[ "$got" == "$expected" ]] || fail "$name: dunst received \"$got\", not \"$expected\""
}

# The demo's programs, with the updater that trusts the key, run with --notify, and this
# user's state kept across runs. When "$work/again" exists the wrapper runs the updater a
# second time, unattended, while the demo's server still serves the release.
mkdir -p "$work/build/app/qt"
state="$work/state"
cat > "$work/build/app/qt/quillet-updater" <<WRAPPER
#!/usr/bin/env bash
export XDG_STATE_HOME="$state" ASAN_OPTIONS="\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0"
clock=\$(cat "$work/clock" 2>/dev/null || true)
if [[ -n \$clock ]]; then
  export FAKETIME="\$clock" LD_PRELOAD="/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
fi
status=0
"$signed_updater" "\$@" --notify || status=\$?
if [[ -e "$work/again" ]]; then
  again=0
  "$signed_updater" --unattended --notify > "$work/again.txt" 2>&1 || again=\$?
  echo "\$again" > "$work/again.status"
fi
exit "\$status"
WRAPPER
chmod +x "$work/build/app/qt/quillet-updater"
ln -s "$build/tools" "$work/build/tools"

title="Quillet Updater | Quillet Updater"

# Updated: the new version named. Then the latest version: nothing.
touch "$work/again"
demo="$work/updated"
run_demo "$demo" "$key" || { cat "$demo.txt"; fail "the demo run with --notify ended with an error"; }
rm "$work/again"
cmp -s "$demo/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet/quillet.exe" \
  "$demo/release/new/quillet.exe" || fail "quillet.exe was not upgraded"
expect_notifications updated "$title | Tobrin's Quillet was updated to 2.1.0.5."
[[ "$(cat "$work/again.status")" == 0 ]] || fail "the second run ended with $(cat "$work/again.status")"
grep -qF " You have the latest version.  No need to upgrade" "$work/again.txt" ||
  fail "the second run did not find the latest version: $(cat "$work/again.txt")"
expect_notifications "latest version" ""

# No connection: told on the third run in a row, not before and not again after.
unreachable_run() {
  local status=0
  WINEPREFIX="$demo/prefix" QUILLET_UPDATE_SERVER=http://127.0.0.1:1 TMPDIR="$demo/tmp" \
    XDG_STATE_HOME="$state" "$signed_updater" --unattended "$@" > "$work/unreachable.txt" 2> "$work/unreachable.err" ||
    status=$?
  [[ $status -eq 3 ]] || fail "a run without a connection ended with $status, not 3"
}
for run in 1 2; do
  unreachable_run --notify
  expect_notifications "no connection, run $run" ""
done
unreachable_run --notify
expect_notifications "no connection, run 3" \
  "$title | Quillet Updater could not reach the update server in its last 3 runs. Please check the internet connection."
unreachable_run --notify
expect_notifications "no connection, run 4" ""
[[ "$(cat "$state/quillet-updater/failed-connections")" == 4 ]] ||
  fail "the runs without a connection were not counted: $(cat "$state/quillet-updater/failed-connections")"

# Without a session bus, or on one without a notification service: the same lines and
# the same status as without --notify, and a word on the error output.
unreachable_run
sed 's/^[^ ]* //' "$work/unreachable.txt" > "$work/plain.txt"
for bus in "unix:path=$work/no-such-bus" "$quiet_bus"; do
  # A run that has something to tell: the third without a connection.
  echo 2 > "$state/quillet-updater/failed-connections"
  DBUS_SESSION_BUS_ADDRESS=$bus unreachable_run --notify
  sed 's/^[^ ]* //' "$work/unreachable.txt" | cmp -s - "$work/plain.txt" ||
    fail "on $bus the run's lines differ from those without --notify: $(cat "$work/unreachable.txt")"
  grep -qF "quillet-updater: no notification shown: " "$work/unreachable.err" ||
    fail "on $bus nothing says that no notification was shown: $(cat "$work/unreachable.err")"
done
expect_notifications "no notification service" ""

# The release page expired: contact the maker. The run connected: the count starts again.
echo "+395d" > "$work/clock"
demo="$work/expired"
status=0
run_demo "$demo" "$key" || status=$?
rm "$work/clock"
[[ $status -eq 3 ]] || { cat "$demo.txt"; fail "expired: the run ended with $status, not 3"; }
expect_notifications expired \
  "$title | Tobrin's Quillet cannot be updated: the update server's release page has expired. Please contact Marnhold Labs."
[[ "$(cat "$state/quillet-updater/failed-connections")" == 0 ]] ||
  fail "a run that connected did not reset the count"

# Signed by a stranger's key: the page could not be trusted.
(umask 077 && openssl ecparam -name prime256v1 -genkey -noout -out "$work/stranger.pem")
demo="$work/stranger"
status=0
run_demo "$demo" "$work/stranger.pem" || status=$?
[[ $status -eq 3 ]] || { cat "$demo.txt"; fail "stranger: the run ended with $status, not 3"; }
expect_notifications stranger \
  "$title | Tobrin's Quillet cannot be updated: the update server's release page could not be trusted. Please contact Marnhold Labs."

# The notifier itself on this bus: the person's choice, a dismissal, nobody there.
QUILLET_TEST_NOTIFICATION_BUS=$DBUS_SESSION_BUS_ADDRESS "$build/tests/platform_notifier_test" \
  > "$work/notifier_test.txt" 2>&1 || { cat "$work/notifier_test.txt"; fail "the notifier's tests failed"; }
grep -q "SKIPPED" "$work/notifier_test.txt" && { cat "$work/notifier_test.txt"; fail "the notifier's tests were skipped"; }

kill -0 "$dunst_pid" 2> /dev/null || fail "dunst ended during the test: $(cat "$work/dunst.log")"
[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
