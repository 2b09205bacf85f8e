#!/usr/bin/env bash
# talvex-peer under a memory limit: an allocation that fails ends the command with one line and
# exit status 1, and an input past the command's cap is refused without being read into memory.
# Not for sanitizer builds, whose shadow memory does not fit under the limit.
#   tool_memory_test.sh TALVEX-PEER DEV-DEPLOYMENT-DIR
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../support/test_lib.sh"
TOOL=$1
export TALVEX_DEPLOYMENT=$2/deployment.json
make_work_dir
cd "$WORK"
LIMIT_KB=40000
limited() { (ulimit -v $LIMIT_KB && exec "$TOOL" "$@"); }

# The limit leaves room for the tool itself, or this test measures nothing.
if ! limited --help > /dev/null; then
  die "talvex-peer does not start under $LIMIT_KB KB"
fi
printf 'payload' > p.bin
limited aes seal p.bin -o e.bin || fail "a small envelope fails under $LIMIT_KB KB"

head -c 16777215 /dev/zero > big.bin
limited aes seal big.bin -o big.env 2> err.txt
status=$?
[ $status = 1 ] || fail "sealing 16 MiB under $LIMIT_KB KB exited $status, wanted 1"
[ "$(cat err.txt)" = "talvex-peer: out of memory" ] || fail "out of memory message: $(cat err.txt)"
[ -e big.env ] && fail "an output was written although memory ran out"

truncate -s 300M huge.bin
limited inspect huge.bin 2> err.txt
status=$?
[ $status = 3 ] && grep -q "huge.bin: larger than the largest envelope" err.txt ||
  fail "300 MB under $LIMIT_KB KB: status $status: $(cat err.txt)"

if [ $FAILED = 0 ]; then echo "all memory tests passed"; fi
exit $FAILED
