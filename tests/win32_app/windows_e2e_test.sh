#!/usr/bin/env bash
# Upgrades a product installed into a fresh Wine prefix with quillet-updater.exe run
# unattended, as scripts/demo --windows runs it headless, and checks the files on disk,
# the backups, the status log, what the update server was asked, the picture of the
# window and that no feedback e-mail was prepared; then the options of the .exe.
# Arguments: the Linux build folder (quillet-publish), the Windows build folder, and the
# private release key that Windows build trusts, if any: the release is then signed and
# the signatures' requests are checked too.
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
sign_key=${3:+$(cd "$(dirname "$3")" && pwd)/$(basename "$3")}
source=$(cd "$(dirname "$0")/../.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-win-e2e.XXXXXX")
demo="$work/demo"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
finish() {
  WINEPREFIX="$demo/prefix" wineserver -k < /dev/null > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# shellcheck source=tests/win32_app/status_log_support.sh
source "$(dirname "$0")/status_log_support.sh"

# Wine hands mailto: addresses to the program named in the prefix's settings: this one
# keeps the address.
cat > "$work/mailer" <<SCRIPT
#!/bin/sh
printf '%s' "\$1" > "$work/address.part" && mv "$work/address.part" "$work/address"
SCRIPT
chmod +x "$work/mailer"

# The .exe is run from a Downloads folder where DLLs named as system DLLs lie beside it,
# each leaving "<name>.loaded" if anything loads it. Wine is told to prefer native DLLs
# for them, so that it looks beside the .exe first, as Windows does for every DLL outside
# its KnownDLLs (WinINet everywhere, BCrypt on some versions; Msftedit loaded by name).
downloads="$work/downloads"
mkdir -p "$downloads/app/win32"
cp "$windows_build/app/win32/quillet-updater.exe" "$downloads/app/win32/"
ln -s "$windows_build/tests" "$downloads/tests"
planted=(Msftedit.dll wininet.dll bcrypt.dll)
for dll in "${planted[@]}"; do
  cp "$windows_build/tests/win32_app/planted.dll" "$downloads/app/win32/$dll"
done

started=$(date +%s)
if ! QUILLET_OPEN_URL_PROGRAM="$work/mailer" QUILLET_WINE_DLL_OVERRIDES="msftedit,wininet,bcrypt=n,b" \
    bash "$source/scripts/demo" --windows \
    --use-build "$linux_build" --use-windows-build "$downloads" --work-dir "$demo" \
    --headless --png "$work/window.png" ${sign_key:+--sign-key "$sign_key"} \
    > "$work/output.txt" 2>&1; then
  cat "$work/output.txt"
  fail "the demo run ended with an error"
fi
cat "$work/output.txt"
echo "windows e2e: the demo run took $(( $(date +%s) - started )) s"

for dll in "${planted[@]}"; do
  [[ ! -e "$downloads/app/win32/$dll.loaded" ]] || fail "the $dll planted beside the .exe was loaded"
done
# What the .exe imports: only DLLs that Windows takes from System32 whatever lies beside
# the .exe (KnownDLLs), and comctl32, which the manifest takes from the side-by-side store.
imports=$(x86_64-w64-mingw32-objdump -p "$windows_build/app/win32/quillet-updater.exe" |
  awk '/DLL Name:/ { print tolower($3) }' | sort | tr '\n' ' ')
[[ "$imports" == "advapi32.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll user32.dll " ]] ||
  fail "the .exe imports $imports"

drive_c="$demo/prefix/drive_c"
product="$drive_c/Program Files/Marnhold/Tobrin's Quillet"
new="$demo/release/new/quillet.exe"
old="$demo/release/old/quillet.exe"
cmp -s "$product/quillet.exe" "$new" || fail "the installed quillet.exe is not the 2.1.0.5 file"
cmp -s "$drive_c/Quillet/quillet.exe" "$new" || fail "the copy named by the shortcut was not upgraded"
cmp -s "$drive_c/Quillet Archive/quillet.exe" "$old" ||
  fail "the copy behind the hidden Start Menu folder was changed"
cmp -s "$product/tobrinsquillet.chm" "$demo/release/tobrinsquillet.chm" ||
  fail "the help file was not downloaded"
for backup in quillet.old1 quillet.old2; do
  cmp -s "$demo/current/$backup" "$old" || fail "the backup $backup is not the 2.0.0.9 file"
done
[[ ! -e "$demo/current/quillet.old3" ]] || fail "a third backup was made"
# Every line the run printed is one a successful run prints: the demo's own lines around
# it, and the status log exactly as it reads after this upgrade (times and byte counts
# aside), so that any failure line fails the test, not only a missing success line.
tr -d '\r' < "$work/output.txt" > "$work/lines.txt"
sed -n '/^demo: update server at /,/^Saved a picture of the window as /p' "$work/lines.txt" |
  sed '1d;$d' | comparable_log > "$work/status-log.txt"
# The boxes stand among the lines here; their order is checked where they are answered.
grep -vF -- "[Confirm] Do you want to update the help file? (recommended) -> OK" \
  "$work/status-log.txt" > "$work/status-log-lines.txt" || true
[[ $(grep -cF -- "[Confirm] Do you want to update the help file? (recommended) -> OK" \
  "$work/status-log.txt") -eq 2 ]] || fail "the help question was not asked once per upgraded file"
expect_successful_upgrade_log "$work/status-log-lines.txt"
unexpected=$(grep -nvE '^(demo: .*|Demo installation of version 2\.0\.0\.9 in .*|/.*/demo/server/(updates|updates/whole|KolvNewsUpdates)/[^/]+)$' \
  <(sed '/^demo: update server at /,/^Saved a picture of the window as /d' "$work/lines.txt") || true)
[[ -z "$unexpected" ]] || fail "the run printed lines a successful run does not: $unexpected"
[[ "$(head -c 8 "$work/window.png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] ||
  fail "no PNG picture of the window"

# What WinINet asked nginx: HTTP/1.0 with the updater's User-Agent every time, a HEAD
# before the GET of the patch, and the patch sent as the publisher's gzip copy. The patch
# is the container, or with a key the match patch the signed page lists beside it.
# (The demo's own curl asks once, to learn that nginx is up.)
log="$work/access.log"
grep -vF '"curl/' "$demo/nginx/access.log" > "$log" || true
[[ -s "$log" ]] || fail "nginx logged no request of the updater"
# The User-Agent names the build's version, the project's.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$windows_build/CMakeCache.txt")
[[ -n "$version" ]] || fail "the Windows build names no project version"
user_agent="Mozilla/3.0 (compatible; Quillet Updater $version; Windows)"
awk -F'"' -v agent="$user_agent" '$2 !~ / HTTP\/1\.0$/ || $6 != agent { print; bad = 1 } END { exit bad }' \
  "$log" || fail "requests above were not HTTP/1.0 with the User-Agent \"$user_agent\""
patch_suffix=ptc
[[ -z "$sign_key" ]] || patch_suffix=qmp
patch=$(cd "$demo/server/updates" && ls C*."$patch_suffix")
first_head=$(grep -n "\"HEAD /updates/$patch " "$log" | head -1 | cut -d: -f1 || true)
first_get=$(grep -n "\"GET /updates/$patch " "$log" | head -1 | cut -d: -f1 || true)
[[ -n "$first_head" && -n "$first_get" && $first_head -lt $first_get ]] ||
  fail "the patch $patch was not asked for with HEAD before GET"
sent=$(awk -v path="/updates/$patch" '$6 == "\"GET" && $7 == path { print $10; exit }' "$log")
[[ "$sent" == "$(stat -c %s "$demo/server/updates/$patch.gz")" ]] ||
  fail "the patch was not sent compressed ($sent bytes on the wire)"
if [[ -n "$sign_key" ]] && grep -E '"(HEAD|GET) /updates/C[^ ]*\.ptc ' "$log"; then
  fail "the container was fetched beside the match patch"
fi

# A signed release: the version page's signature vouches for the files it lists, so it is
# the one signature fetched.
if [[ -n "$sign_key" ]]; then
  awk '$6 == "\"GET" && $7 == "/KolvNewsUpdates/regupgradecheck.html.sig" && $9 == 200 { found = 1 }
       END { exit !found }' "$log" || fail "the version page's signature was not fetched"
  if grep -E '"GET /updates/[^ ]*\.sig ' "$log"; then fail "a file's own signature was fetched"; fi
  # The new build is the one the page lists under its name, which the .exe checked.
  grep -qxF -- "quillet-release-new-file=quillet.exe $(stat -c %s "$new") $(sha256sum "$new" | cut -d' ' -f1)" \
    <(tr -d '\r' < "$demo/server/KolvNewsUpdates/regupgradecheck.html") ||
    fail "the signed page does not list the new quillet.exe"
fi

# Unattended runs end without the feedback e-mail.
[[ ! -e "$work/address" ]] || fail "a feedback address was handed to the mailer: $(cat "$work/address")"
grep -qF -- "Would you like to leave us some feedback?" "$work/output.txt" &&
  fail "the feedback question was asked"

# The options, answered on the caller's output with the documented statuses.
export WINEPREFIX="$demo/prefix"
wineserver -p < /dev/null > /dev/null 2>&1
updater="$windows_build/app/win32/quillet-updater.exe"
status=0
wine "$updater" --help < /dev/null > "$work/help.txt" 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "--help exited $status, not 0"
grep -qF -- "--unattended" "$work/help.txt" || fail "--help does not name --unattended"
status=0
wine "$updater" --unattended --no-such-option < /dev/null > "$work/usage.txt" 2>&1 || status=$?
[[ $status -eq 2 ]] || fail "an unknown option exited $status, not 2"
grep -qF -- "unknown option --no-such-option" "$work/usage.txt" || fail "the unknown option was not named"
# The scheduled runs: the user's own task in the Task Scheduler, where Wine keeps it as a
# file, said on the caller's output; removed by off.
status=0
wine "$updater" --schedule daily < /dev/null > "$work/schedule.txt" 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "--schedule daily exited $status, not 0: $(cat "$work/schedule.txt")"
grep -qF 'Quillet Updater will now run by itself once a day (the task "Quillet Updater (' "$work/schedule.txt" ||
  fail "--schedule daily did not say what it did: $(cat "$work/schedule.txt")"
task_file=$(compgen -G "$WINEPREFIX/drive_c/windows/system32/tasks/Quillet Updater (*)" || true)
[[ -n "$task_file" ]] || fail "--schedule daily registered no task"
status=0
wine "$updater" --schedule off < /dev/null > "$work/schedule.txt" 2>&1 || status=$?
[[ $status -eq 0 ]] || fail "--schedule off exited $status, not 0: $(cat "$work/schedule.txt")"
grep -qF 'Quillet Updater no longer runs by itself (the task "Quillet Updater (' "$work/schedule.txt" ||
  fail "--schedule off did not say what it did: $(cat "$work/schedule.txt")"
[[ -z "$(compgen -G "$WINEPREFIX/drive_c/windows/system32/tasks/Quillet Updater (*)" || true)" ]] ||
  fail "--schedule off left the task"
# A second run finds everything current.
status=0
env -u TMPDIR QUILLET_UPDATE_SERVER=http://127.0.0.1:9 wine "$updater" --unattended < /dev/null \
  > "$work/offline.txt" 2>&1 || status=$?
[[ $status -eq 3 ]] || fail "a run without the server exited $status, not 3: $(cat "$work/offline.txt")"

# A version page that trickles in (a byte every 2 s, from the Linux test peers) ends in
# " Download Error" once the stall rule's 60 s have passed, as on Linux, not never.
started=$(date +%s)
status=0
timeout 150 "$linux_build/tests/host/quillet-test-peers" -- env -u TMPDIR bash -c \
  'QUILLET_UPDATE_SERVER="$QUILLET_TEST_SERVER/trickle" exec wine "$0" --unattended' "$updater" \
  < /dev/null > "$work/trickle.txt" 2>&1 || status=$?
took=$(( $(date +%s) - started ))
echo "windows e2e: the run against a trickling server ended after $took s with status $status"
[[ $status -eq 3 ]] || fail "the run against a trickling server exited $status, not 3: $(cat "$work/trickle.txt")"
grep -qF -- " Download Error" "$work/trickle.txt" || fail "the trickled version page did not end in \" Download Error\""
(( took <= 75 )) || fail "the run against a trickling server took $took s, beyond the stall rule's 60 s"

[[ $failures -eq 0 ]] && echo "PASSED"
exit "$failures"
