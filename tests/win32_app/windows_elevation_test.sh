#!/usr/bin/env bash
# A product folder that the user may not write (made immutable: under Wine every process
# has administrator rights, so nothing else stops a write), with the test build told to
# count itself without administrator rights and to count that folder alone as closed to
# the user (Wine keeps no access lists that could say so):
# - unattended, the .exe ends with status 8 and a line naming the folder, having changed
#   nothing; with administrator rights it ends with the folder's error instead;
# - the window opened with --install (what a click on the notification opens) asks at
#   once whether to continue as administrator;
# - in the window, Install asks whether to continue as administrator; Yes starts the
#   .exe again ("runas"), which is handed the user's settings in a file (never on its
#   command line), removes that file, and upgrades the product, now writable, at once,
#   with the backups beside it; the second copy, in a folder the user may write, is left
#   to the user, with a red line; the first window closes without the feedback question,
#   and so does the administrator's; its work folder in C:\windows\temp is gone;
# - the administrator's run started directly: a file elsewhere is refused and left in
#   place; a hand-over of the user's own naming C:\windows\system32, a "\\?\" path or a
#   path through a link writes nothing there and says why.
# Arguments: the Linux build folder, the Windows build folder (built with
# QUILLET_ELEVATION_TEST_HOOK), and the private release key that Windows build trusts.
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
sign_key=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
source=$(cd "$(dirname "$0")/../.." && pwd)
updater="$windows_build/app/win32/quillet-updater.exe"

# shellcheck source=scripts/xvfb.sh
source "$source/scripts/xvfb.sh"
start_xvfb
work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-win-elevation.XXXXXX")
demo="$work/demo"
product="$demo/prefix/drive_c/Program Files/Marnhold/Tobrin's Quillet"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
server_pid=""
first_pid=""
finish() {
  chattr -i "$product" 2> /dev/null || true
  [[ -z $server_pid ]] || kill "$server_pid" 2> /dev/null || true
  [[ -z $first_pid ]] || kill "$first_pid" 2> /dev/null || true
  WINEPREFIX="$demo/prefix" wineserver -k < /dev/null > /dev/null 2>&1 || true
  rm -rf "$work"
  kill "${XVFB_PID:-}" 2> /dev/null || true
}
trap finish EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# The installation, upgraded once by the demo; its release is served again below.
if ! bash "$source/scripts/demo" --windows --use-build "$linux_build" \
    --use-windows-build "$windows_build" --work-dir "$demo" --headless --png "$work/demo.png" \
    --sign-key "$sign_key" > "$work/demo.txt" 2>&1; then
  cat "$work/demo.txt"
  echo "FAILED: the demo's release was not applied" >&2
  exit 1
fi
old="$demo/release/old/quillet.exe"
new="$demo/release/new/quillet.exe"
export WINEPREFIX="$demo/prefix"
wineserver -p < /dev/null > /dev/null 2>&1 || true
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$demo/server" > /dev/null 2>&1 &
server_pid=$!
export QUILLET_UPDATE_SERVER="http://127.0.0.1:$port"
for _ in $(seq 100); do curl -sf -o /dev/null "$QUILLET_UPDATE_SERVER/KolvNewsUpdates/regupgradecheck.html" && break; sleep 0.1; done
settings='HKCU\Software\MarnholdLabs\TobrinsQuillet\data'
# A proxy password to hand over (no proxy host: connections stay direct).
wine reg add "$settings" /v proxyPass /d "hand-over-secret" /f > /dev/null 2>&1
for copy in "$product" "$demo/prefix/drive_c/Quillet"; do cp "$old" "$copy/quillet.exe"; done
chattr +i "$product" || { echo "FAILED: cannot make a folder unwritable here (chattr)" >&2; exit 1; }
folder_line=" Administrator rights are needed to update C:\\Program Files\\Marnhold\\Tobrin's Quillet\\"
unchanged() {
  cmp -s "$product/quillet.exe" "$old" || fail "$1: the product changed"
  cmp -s "$demo/prefix/drive_c/Quillet/quillet.exe" "$old" || fail "$1: the second copy changed"
}

# Unattended, without administrator rights, then with them.
for rights in without with; do
  mkdir -p "$work/$rights"
  status=0
  (cd "$work/$rights" && env -u TMPDIR \
    QUILLET_TEST_WITHOUT_ADMINISTRATOR_RIGHTS=$([[ $rights == without ]] && echo 1 || echo 0) \
    wine "$updater" --unattended < /dev/null > "$work/$rights.txt" 2>&1) || status=$?
  tr -d '\r' < "$work/$rights.txt" > "$work/$rights.log"
  cat "$work/$rights.log"
  if [[ $rights == without ]]; then
    [[ $status -eq 8 ]] || fail "unattended without administrator rights: exited $status, not 8"
    grep -qF -- "$folder_line" "$work/$rights.log" || fail "unattended: no line names the folder"
  else
    [[ $status -eq 1 ]] || fail "unattended with administrator rights: exited $status, not 1"
    grep -qF -- "Cannot update the files in \"C:\\Program Files\\Marnhold\\Tobrin's Quillet\\\"" \
      "$work/$rights.log" || fail "unattended with administrator rights: no error names the folder"
  fi
  unchanged "unattended $rights administrator rights"
done

# The window.
title="Quillet Upgrader V2.0"
inspect() {
  wine "$windows_build/tests/win32_app/quillet-window-reader.exe" "$@" < /dev/null \
    > "$work/inspect.txt" 2>&1 || true
  tr -d '\r' < "$work/inspect.txt"
}
wait_for_box() {
  box=""
  for _ in $(seq 1 150); do
    box=$(inspect --box | grep '^box ' | head -1 || true)
    [[ -n "$box" ]] && return
    sleep 0.2
  done
}
answer_box() {
  xdotool windowfocus --sync "$(xdotool search --onlyvisible --name "^$1\$" | tail -1)" key "$2"
  sleep 0.5
}
wait_for_window() {
  main=""
  for _ in $(seq 1 300); do
    main=$(xdotool search --name "^$title" 2> /dev/null | head -1 || true)
    [[ -n "$main" ]] && return
    sleep 0.2
  done
}
closed_folder="C:\\Program Files\\Marnhold\\Tobrin's Quillet\\"
admin_question="box Confirm|Administrator rights are needed to update the files in \"C:\\Program Files\\Marnhold\\Tobrin's Quillet\\\".  Do you want to continue as administrator?"

# The window a click on the notification opens (--install) asks at once, before any click.
mkdir -p "$work/install"
(cd "$work/install" && exec env -u TMPDIR QUILLET_TEST_WITHOUT_ADMINISTRATOR_RIGHTS=1 \
  QUILLET_TEST_FOLDER_THE_USER_MAY_NOT_WRITE="$closed_folder" \
  wine "$updater" --install < /dev/null > "$work/install.txt" 2>&1) &
first_pid=$!
wait_for_window
[[ -n "$main" ]] || { echo "FAILED: the window of --install did not open" >&2; exit 1; }
wait_for_box
[[ "$box" == "$admin_question" ]] || fail "--install did not ask to continue as administrator: $box"
answer_box Confirm n
xdotool windowfocus --sync "$main" key alt+F4
wait_for_box
[[ "$box" == "box Confirm|Would you like to leave us some feedback?" ]] ||
  fail "closing the window of --install showed: $box"
answer_box Confirm n
for _ in $(seq 1 100); do kill -0 "$first_pid" 2> /dev/null || break; sleep 0.2; done
kill -0 "$first_pid" 2> /dev/null && fail "the window of --install did not close"
wait "$first_pid" || true
first_pid=""
unchanged "the window of --install, answered No"

mkdir -p "$work/window"
(cd "$work/window" && exec env -u TMPDIR QUILLET_TEST_WITHOUT_ADMINISTRATOR_RIGHTS=1 \
  QUILLET_TEST_FOLDER_THE_USER_MAY_NOT_WRITE="$closed_folder" \
  wine "$updater" < /dev/null > "$work/first.txt" 2>&1) &
first_pid=$!
wait_for_window
[[ -n "$main" ]] || { echo "FAILED: the window did not open" >&2; exit 1; }
read -r _ client_x client_y _ < <(inspect | grep '^client ')
read -r _ _ left top width height _ < <(inspect | grep '^control btnInstall ')
xdotool windowfocus --sync "$main"
xdotool mousemove --sync $((client_x + left + width / 2)) $((client_y + top + height / 2)) click 1
wait_for_box
[[ "$box" == "$admin_question" ]] || fail "Install did not ask to continue as administrator: $box"
unchanged "before the answer"
# What an administrator may do; and the settings changed in this user's registry after
# they were read: the updater started as administrator must use those handed over.
chattr -i "$product"
wine reg add "$settings" /v regpath /d 'C:\Nowhere\quillet.exe' /f > /dev/null 2>&1
answer_box Confirm Return
for _ in $(seq 1 100); do
  kill -0 "$first_pid" 2> /dev/null || break
  sleep 0.2
done
first_status=0
kill -0 "$first_pid" 2> /dev/null && fail "the first window did not close"
wait "$first_pid" || first_status=$?
first_pid=""
[[ $first_status -eq 0 ]] || fail "the first window's program exited $first_status"

# The updater started as administrator: its command line names the file alone.
administrator_run=""
for _ in $(seq 1 100); do
  administrator_run=$(ps -eo args | grep -F -- '--administrator-run' | grep -v grep | head -1 || true)
  [[ -n "$administrator_run" ]] && break
  sleep 0.2
done
echo "started as: $administrator_run"
[[ "$administrator_run" == *"quillet-updater.exe --administrator-run "*"hand-over-"*".txt"* ]] ||
  fail "the .exe was not started again with --administrator-run: $administrator_run"
[[ "$administrator_run" != *hand-over-secret* ]] || fail "the proxy password is on a command line"
wait_for_window
[[ -n "$main" ]] || { echo "FAILED: the administrator's window did not open: $(inspect --any-box)" >&2; exit 1; }
# It runs Install at once; the help questions are answered with Enter.
for _ in $(seq 1 300); do
  box=$(inspect --box | grep '^box ' | head -1 || true)
  if [[ -n "$box" ]]; then
    [[ "$box" == "box Confirm|Do you want to update the help file? (recommended)" ]] ||
      fail "the administrator's Install showed: $box"
    answer_box Confirm Return
    continue
  fi
  inspect | grep -q '^control lblMain .* Status: Completed$' &&
    inspect | grep -q '^control btnInstall .* 1 Install !$' && break
  sleep 0.3
done
inspect --log | sed -n 's/^log //p' > "$work/administrator.log"
cat "$work/administrator.log"
cmp -s "$product/quillet.exe" "$new" || fail "the administrator's Install did not upgrade the product"
cmp -s "$demo/prefix/drive_c/Quillet/quillet.exe" "$old" ||
  fail "the administrator's Install wrote in C:\\Quillet, which the user may write"
red_line() {
  printf ' The files in %s are not updated as administrator: %s' "$1" "$2"
}
grep -qF -- "$(red_line 'C:\Quillet\' 'the user may write in it, so it needs no administrator rights')" \
  "$work/administrator.log" || fail "no line says why C:\\Quillet was left alone"
leftovers=$(find "$demo/prefix" -name 'hand-over-*.txt' 2> /dev/null)
[[ -z "$leftovers" ]] || fail "the hand-over file was left behind: $leftovers"
# Its backups went beside the product; nothing into the current folder, the user's.
[[ -f "$product/quillet.old1" ]] || fail "no backup beside the product: $(ls "$product")"
[[ -z "$(ls "$work/window")" ]] || fail "the administrator wrote in the current folder: $(ls "$work/window")"
system_temp="$demo/prefix/drive_c/windows/temp"
work_folders() { find "$system_temp" -maxdepth 1 -name 'Quillet Updater *' 2> /dev/null; }
# Closing it asks nothing: the window goes, and with its process the work folder.
closes_quietly() {
  xdotool windowfocus --sync "$main" key alt+F4
  for _ in $(seq 1 100); do
    xdotool search --name "^$title" > /dev/null 2>&1 || break
    box=$(inspect --any-box | grep '^box ' | head -1 || true)
    [[ -z "$box" ]] || { fail "$1: closing the window showed $box"; answer_box Confirm n; }
    sleep 0.2
  done
  for _ in $(seq 1 50); do
    ps -eo args | grep -F -- '--administrator-run' | grep -qv grep || break
    sleep 0.2
  done
  [[ -z "$(work_folders)" ]] || fail "$1: the work folder was left: $(work_folders)"
}
closes_quietly "the administrator's window"

# The administrator's run started directly, as any program of the user's could.
administrator() {  # FILE, then the folder to count as closed to the user
  wine_pid=""
  env -u TMPDIR QUILLET_TEST_WITHOUT_ADMINISTRATOR_RIGHTS=1 \
    QUILLET_TEST_FOLDER_THE_USER_MAY_NOT_WRITE="$2" \
    wine "$updater" --administrator-run "$1" < /dev/null > "$work/direct.txt" 2>&1 &
  wine_pid=$!
}
refused_file() {  # FILE as the program is given it, its Linux path, why
  local before
  before=$(cat "$2")
  administrator "$1" "$closed_folder"
  box=""
  for _ in $(seq 1 150); do
    box=$(inspect --any-box | grep '^box ' | head -1 || true)
    [[ -n "$box" ]] && break
    sleep 0.2
  done
  [[ "$box" == *"|Cannot take the settings handed over in \"$1\": $3" ]] ||
    fail "--administrator-run $1 was not refused: $box"
  [[ -z "$box" ]] || answer_box "Quillet Updater" Return
  wait "$wine_pid" || true
  [[ -f "$2" && "$(cat "$2")" == "$before" ]] || fail "--administrator-run $1: the file was touched"
}
refused_file 'C:\windows\system32\drivers\etc\hosts' "$demo/prefix/drive_c/windows/system32/drivers/etc/hosts" \
  "Quillet Updater never puts them there"
mkdir -p "$demo/prefix/drive_c/users/Public/elsewhere"
printf 'quillet-updater-hand-over 2\nregpath=C:\\windows\\system32\\quillet.exe\n' \
  > "$demo/prefix/drive_c/users/Public/elsewhere/hand-over-5.txt"
refused_file 'C:\users\Public\elsewhere\hand-over-5.txt' \
  "$demo/prefix/drive_c/users/Public/elsewhere/hand-over-5.txt" "Quillet Updater never puts them there"

# A hand-over of the user's own making, where the updater puts them: the folder it
# names is checked, and nothing is written there.
# Each names an old copy, so that Install goes on past the version check.
cp "$old" "$demo/prefix/drive_c/windows/system32/quillet.exe"
other="$demo/prefix/drive_c/Program Files/Marnhold/Other"
mkdir -p "$other"
cp "$old" "$other/quillet.exe"
ln -s "$other" "$demo/prefix/drive_c/linked"
staged="$demo/prefix/drive_c/users/Public/Quillet Updater"
mkdir -p "$staged"
staged_run() {  # regpath, the folder to count as closed, the folder refused, why
  printf 'quillet-updater-hand-over 2\nregpath=%s\n' "$1" > "$staged/hand-over-6.txt"
  administrator 'C:\users\Public\Quillet Updater\hand-over-6.txt' "$2"
  wait_for_window
  [[ -n "$main" ]] || { fail "$1: the administrator's window did not open: $(inspect --any-box)"; return; }
  local expected
  expected=$(red_line "$3" "$4")
  for _ in $(seq 1 150); do
    inspect --log | sed -n 's/^log //p' > "$work/staged.log"
    grep -qF -- "$expected" "$work/staged.log" && break
    box=$(inspect --box | grep '^box ' | head -1 || true)
    [[ -z "$box" ]] || { fail "$1: the run asked $box"; answer_box Confirm Escape; }
    sleep 0.2
  done
  cat "$work/staged.log"
  grep -qF -- "$expected" "$work/staged.log" || fail "$1: no line refuses $3 ($4)"
  [[ ! -e "$staged/hand-over-6.txt" ]] || fail "$1: the hand-over checked was not removed"
  closes_quietly "$1"
  wait "$wine_pid" || true
}
system32="$demo/prefix/drive_c/windows/system32"
staged_run 'C:\windows\system32\quillet.exe' "$closed_folder" 'C:\windows\system32\' \
  'the user may write in it, so it needs no administrator rights'
staged_run '\\?\C:\windows\system32\quillet.exe' 'C:\windows\system32\' \
  '\\?\C:\windows\system32\' 'it is not a full path on a drive of this computer'
staged_run 'C:\linked\quillet.exe' 'C:\linked\' 'C:\linked\' \
  'a folder on its way is a link to C:\Program Files\Marnhold\Other'
cmp -s "$other/quillet.exe" "$old" || fail "the copy reached through a link changed"
[[ "$(ls "$other")" == quillet.exe ]] || fail "the administrator's run wrote through a link: $(ls "$other")"
cmp -s "$system32/quillet.exe" "$old" || fail "the copy in system32 changed"
written=$(ls "$system32" | grep -E '^(quillet\.old|tobrinsquillet|tempnewfile)' || true)
[[ -z "$written" ]] || fail "the administrator's run wrote in system32: $written"
[[ -z "$(ls "$product" | grep -v -E '^(quillet\.exe|quillet2\.exe|quillet\.old1|tobrinsquillet\.chm)$' || true)" ]] ||
  fail "the staged runs wrote beside the product: $(ls "$product")"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
