# Shared by the end-to-end scripts (sourced): the X display they need, and failures
# counted so that every check runs and the script's status is their number.

# Exits 77 (skipped) without a display, or fails when the run must have one.
require_display() {
  if [[ -z "${DISPLAY:-}" ]]; then
    if [[ "${QUILLET_REQUIRE_DISPLAY:-}" == 1 ]]; then
      echo "FAILED: no X display (DISPLAY is not set) and QUILLET_REQUIRE_DISPLAY=1" >&2
      exit 1
    fi
    echo "SKIPPED: the end-to-end test needs an X display (DISPLAY is not set)"
    exit 77
  fi
}

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
