# Shared by the end-to-end scripts (sourced): the X display they need, failures counted
# so that every check runs and the script's status is their number, and the signed demo.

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

# The demo's installation in the folder `$1`, upgraded headless from a release it signs
# with the key `$2`, by the quillet-updater the caller put in "$work/build"; what the
# demo said goes to `$1.txt`. Needs $source and $work.
run_demo() {
  local demo=$1 sign_key=$2
  QUILLET_OPEN_URL_PROGRAM=true bash "$source/scripts/demo" --use-build "$work/build" \
    --work-dir "$demo" --headless --png "$demo.png" --sign-key "$sign_key" > "$demo.txt" 2>&1
}
