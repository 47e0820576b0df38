# Shared by the Windows program's end-to-end scripts (sourced): the status log of a
# successful demo upgrade, against which each run's log is compared whole, so that a line
# a successful run does not show fails the test, not only a missing one.

successful_upgrade_log=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/successful_upgrade.log

# Status-log lines as they are compared: without their time, byte counts as N.
comparable_log() {
  sed -E 's/^[0-9]{1,2}:[0-9]{2}:[0-9]{2}( [AP]M)?//; s/^ Received [0-9]+ bytes$/ Received N bytes/'
}

# Compares the log in `$1` (comparable_log lines) with that of a successful upgrade.
expect_successful_upgrade_log() {
  diff -u "$successful_upgrade_log" "$1" >&2 ||
    fail "the status log is not that of a successful upgrade (differences above)"
}
