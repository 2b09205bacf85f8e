# Sourced by the peer's test scripts (bash): one way to report a failure, one scratch folder.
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

# make_work_dir: a fresh scratch folder in WORK, removed when the script exits.
make_work_dir() {
  WORK=$(mktemp -d) || die "cannot make a scratch folder"
  trap 'rm -rf "$WORK"' EXIT
}
