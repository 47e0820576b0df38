#!/usr/bin/env bash
# Drives the real window of quillet-updater.exe under Wine as a user would, on the
# installation of scripts/demo --windows: checks the window's layout at 96 DPI against
# its design (controls found by their names), the keyboard's order, clicks "Install !"
# with xdotool, answers the boxes, photographs the screen, moves with Tab and opens About
# with Enter, closes with Alt+F4 and asks
# for the feedback e-mail, which Wine hands to the mailer named in the prefix.
# Arguments: the Linux build folder, the Windows build folder, and optionally the private
# release key the Windows build trusts (the release is then signed with it; "" for none)
# and where to save the picture of the window.
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
sign_key=${3:+$(cd "$(dirname "$3")" && pwd)/$(basename "$3")}
picture=${4:-}
source=$(cd "$(dirname "$0")/../.." && pwd)

# shellcheck source=scripts/xvfb.sh
source "$source/scripts/xvfb.sh"
start_xvfb
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-win-window.XXXXXX")
demo="$work/demo"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
demo_pid=""
finish() {
  [[ -n "$demo_pid" ]] && kill "$demo_pid" 2> /dev/null || true
  WINEPREFIX="$demo/prefix" wineserver -k < /dev/null > /dev/null 2>&1 || true
  [[ -n "$demo_pid" ]] && wait "$demo_pid" 2> /dev/null || true
  rm -rf "$work"
  kill "${XVFB_PID:-}" 2> /dev/null || true
}
trap finish EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# shellcheck source=tests/win32_app/status_log_support.sh
source "$(dirname "$0")/status_log_support.sh"
give_up() { echo "FAILED: $*" >&2; cat "$work/demo.txt" >&2; exit 1; }

cat > "$work/mailer" <<SCRIPT
#!/bin/sh
printf '%s' "\$1" > "$work/address.part" && mv "$work/address.part" "$work/address"
SCRIPT
chmod +x "$work/mailer"

QUILLET_OPEN_URL_PROGRAM="$work/mailer" bash "$source/scripts/demo" --windows \
  --use-build "$linux_build" --use-windows-build "$windows_build" --work-dir "$demo" \
  ${sign_key:+--sign-key "$sign_key"} > "$work/demo.txt" 2>&1 &
demo_pid=$!

# The window is there once X knows its title (asking Wine earlier would make the prefix).
title="Quillet Upgrader V2.0"
for _ in $(seq 1 600); do
  main=$(xdotool search --name "^$title" 2> /dev/null | head -1 || true)
  [[ -n "$main" ]] && break
  kill -0 "$demo_pid" 2> /dev/null || give_up "the demo ended before the window opened"
  sleep 0.2
done
[[ -n "$main" ]] || give_up "the window did not open"
export WINEPREFIX="$demo/prefix"
inspect() {
  wine "$windows_build/tests/win32_app/quillet-window-reader.exe" "$@" < /dev/null \
    > "$work/inspect.txt" 2>&1 || true
  tr -d '\r' < "$work/inspect.txt"
}

# The layout of the design at 96 DPI: name, left, top, width, height, enabled, text.
inspect > "$work/layout.txt"
read -r _ client_x client_y client_w client_h < <(grep '^client ' "$work/layout.txt")
[[ "$client_w $client_h" == "638 281" ]] || fail "the client area is ${client_w}x$client_h, not 638x281"
while read -r expected; do
  grep -qxF "control $expected" "$work/layout.txt" ||
    fail "no control \"$expected\"; the window has: $(grep '^control' "$work/layout.txt" | tr '\n' ';')"
done <<'TABLE'
btnInstall 8 8 113 25 1 Install !
btnUpdateHelp 127 8 82 25 1 Update Help
btnAbout 215 8 89 25 1 About
Gauge1 310 8 315 25 1 -
Status 8 84 624 185 1 -
TABLE
# The caption: at its designed place and height, at least its designed width, and as wide
# as "Status: Ready" needs (main_window_win32_test measures the text).
read -r _ _ left top width height enabled text < <(grep '^control lblMain ' "$work/layout.txt")
[[ "$left $top $height $enabled $text" == "8 49 20 1 Status: Ready" && $width -ge 101 ]] ||
  fail "the caption is $(grep '^control lblMain ' "$work/layout.txt")"
grep -qxF "gauge 0" "$work/layout.txt" || fail "the gauge does not start at 0"
grep -qxF "tab Status btnInstall btnAbout btnUpdateHelp" "$work/layout.txt" ||
  fail "the keyboard's order is $(grep '^tab' "$work/layout.txt")"

# "Install !" clicked where the window shows it, then every box answered with Enter.
read -r _ _ left top width height _ < <(grep '^control btnInstall ' "$work/layout.txt")
xdotool windowfocus --sync "$main"
xdotool mousemove --sync $((client_x + left + width / 2)) $((client_y + top + height / 2)) click 1
boxes=""
install_disabled=0
# Install ends when its button is enabled again; a box can come after the caption has
# already changed.
for _ in $(seq 1 300); do
  box=$(inspect --box | grep '^box ' | head -1 || true)
  if [[ -n "$box" ]]; then
    inspect | grep -q '^control btnInstall .* 0 Install !$' && install_disabled=1
    boxes+="${box#box }"$'\n'
    box_title=${box#box }
    box_title=${box_title%%|*}
    box_window=$(xdotool search --onlyvisible --name "^$box_title\$" | tail -1)
    xdotool windowfocus --sync "$box_window" key Return
    sleep 0.5
    continue
  fi
  inspect | grep -q '^control btnInstall .* 1 Install !$' && break
  sleep 0.3
done
inspect > "$work/after.txt"
grep -q '^control lblMain .* Status: Completed$' "$work/after.txt" ||
  fail "Install did not complete: $(grep lblMain "$work/after.txt")"
grep -qxF "gauge 100" "$work/after.txt" || fail "the gauge does not end at 100"
[[ $install_disabled -eq 1 ]] || fail "the Install button stayed enabled while Install ran"
# The status log is exactly that of a successful upgrade (times and byte counts aside):
# any line a successful run does not show fails the test.
inspect --log | sed -n 's/^log //p' |
  comparable_log > "$work/status-log.txt"
expect_successful_upgrade_log "$work/status-log.txt"
expected_boxes="Confirm|Do you want to update the help file? (recommended)"
[[ "$boxes" == "$expected_boxes"$'\n'"$expected_boxes"$'\n' ]] ||
  fail "the boxes were not the two help questions: $boxes"

# The picture of the client area (Xvfb has no window manager, so no title bar).
import -window root "$work/screen.png"
convert "$work/screen.png" -crop "${client_w}x${client_h}+${client_x}+${client_y}" +repage \
  "$work/window.png"
[[ -z "$picture" ]] || cp "$work/window.png" "$picture"

# The keyboard: "Install !" gave the focus on to "About" while it was disabled; Tab and
# Shift+Tab move in the designed order, Enter presses the focused button.
focus_is() { inspect | grep -qxF "focus $1"; }
focus_is btnAbout || fail "the focus is not on About after Install: $(inspect | grep '^focus')"
xdotool windowfocus --sync "$main" key Tab
focus_is btnUpdateHelp || fail "Tab from About did not reach Update Help"
xdotool key shift+Tab
focus_is btnAbout || fail "Shift+Tab from Update Help did not reach About"
xdotool key Return
box=""
for _ in $(seq 1 100); do
  box=$(inspect --box | grep '^box ' | head -1 || true)
  [[ -n "$box" ]] && break
  sleep 0.2
done
[[ "$box" == "box Quillet Updater|Quillet Upgrader V2.0.  This program upgrades"* ]] ||
  fail "Enter on About did not show the About box: $box"
[[ -z "$box" ]] ||
  xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Quillet Updater$' | tail -1)" key Return
sleep 0.5

# Alt+F4 goes through the close rule: the feedback question, answered Yes.
xdotool windowfocus --sync "$main" key alt+F4
for _ in $(seq 1 100); do
  box=$(inspect --box | grep '^box ' | head -1 || true)
  [[ -n "$box" ]] && break
  sleep 0.2
done
[[ "$box" == "box Confirm|Would you like to leave us some feedback?" ]] ||
  fail "closing did not ask for feedback: $box"
xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Confirm$' | tail -1)" key Return
for _ in $(seq 1 150); do
  kill -0 "$demo_pid" 2> /dev/null || break
  sleep 0.2
done
demo_status=0
wait "$demo_pid" || demo_status=$?
demo_pid=""
[[ $demo_status -eq 0 ]] || fail "the window's program ended with $demo_status"
for _ in $(seq 1 50); do
  [[ -e "$work/address" ]] && break
  sleep 0.2
done
feedback=$(grep -o 'QUILLET_FEEDBACK_ADDRESS:STRING=.*' "$windows_build/CMakeCache.txt" | cut -d= -f2)
address=$(cat "$work/address" 2> /dev/null || true)
case "$address" in
  "mailto:$feedback?subject=Tobrins"*"Automated"*"body=Please"*"feedback!%0AWhat"*"CRC32:"*) ;;
  *) fail "the mailer was handed \"$address\"" ;;
esac

drive_c="$demo/prefix/drive_c"
cmp -s "$drive_c/Program Files/Marnhold/Tobrin's Quillet/quillet.exe" "$demo/release/new/quillet.exe" ||
  fail "the installed quillet.exe is not the 2.1.0.5 file"
cmp -s "$drive_c/Quillet/quillet.exe" "$demo/release/new/quillet.exe" ||
  fail "the copy named by the shortcut was not upgraded"

# Closing the window while a download trickles in (a byte every 2 s, from the Linux test
# peers): the download is cancelled and the window closes within a few seconds, with the
# lines of a failed download. (Run unattended with the window shown, so that its lines
# come out on standard output.)
trickle_started="$work/trickle-started"
QUILLET_TEST_TRICKLE_STARTED="$trickle_started" "$linux_build/tests/host/quillet-test-peers" -- \
  env -u TMPDIR bash -c 'QUILLET_UPDATE_SERVER="$QUILLET_TEST_SERVER/trickle" exec wine "$0" \
    --unattended --show-window' "$windows_build/app/win32/quillet-updater.exe" \
  < /dev/null > "$work/closed.txt" 2>&1 &
closing_pid=$!
for _ in $(seq 1 300); do
  [[ -s "$trickle_started" ]] && break
  sleep 0.2
done
trickled=$(xdotool search --name "^$title" 2> /dev/null | head -1 || true)
if [[ -s "$trickle_started" && -n "$trickled" ]]; then
  closed_at=$(date +%s%N)
  xdotool windowfocus --sync "$trickled" key alt+F4
  for _ in $(seq 1 300); do
    kill -0 "$closing_pid" 2> /dev/null || break
    sleep 0.1
  done
  closing_took=$(( ($(date +%s%N) - closed_at) / 1000000 ))
  echo "windows window: closed $closing_took ms after Alt+F4 during a trickled download"
  (( closing_took <= 8000 )) || fail "the window took $closing_took ms to close during a trickled download"
else
  fail "the trickled download did not start in a window: $(cat "$trickle_started" 2> /dev/null)"
fi
kill "$closing_pid" 2> /dev/null || true
closing_status=0
wait "$closing_pid" || closing_status=$?
tr -d '\r' < "$work/closed.txt" > "$work/closed-lines.txt"
cat "$work/closed-lines.txt"
[[ $closing_status -eq 3 ]] || fail "the closed run exited $closing_status, not 3 (connection error)"
for line in " Checking Website" " Download Error"; do
  grep -qF -- "$line" "$work/closed-lines.txt" || fail "the closed run's log lacks \"$line\""
done

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
