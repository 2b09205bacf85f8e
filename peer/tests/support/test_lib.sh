# Sourced by the peer's test scripts (bash): one way to report a failure.
#   source "$(dirname "${BASH_SOURCE[0]}")/../support/test_lib.sh"

FAILED=0

# fail MESSAGE: a failed check; the script goes on and should end with `exit $FAILED`.
fail() {
  echo "FAIL: $*" >&2
  FAILED=1
}

# die MESSAGE: a failure after which nothing more can be checked; ends the script.
die() {
  echo "FAIL: $*" >&2
  exit 1
}
