#!/bin/sh
# Runs a Java VM command and fails when the VM's output reports a JNI problem: -Xcheck:jni only
# warns, so its reports are caught here. With --expect PATTERN (repeatable, before --) the
# output must also hold lines matching these extended regular expressions, in the given order.
set -u
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/expect"
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in
    --expect) [ "$#" -ge 2 ] || exit 2; printf '%s\n' "$2" >>"$tmp/expect"; shift 2 ;;
    *) echo "usage: $0 [--expect PATTERN]... -- command..." >&2; exit 2 ;;
  esac
done
[ "$#" -gt 0 ] && shift
"$@" >"$tmp/log" 2>&1
status=$?
cat "$tmp/log"
if grep -E -q 'WARNING in native method|FATAL ERROR|JNI FAILED' "$tmp/log"; then
  echo "run_jni_test: the VM reported a JNI problem" >&2
  exit 1
fi
if [ -s "$tmp/expect" ] && ! awk 'NR == FNR { want[++n] = $0; next }
          i < n && $0 ~ want[i + 1] { ++i }
          END { if (i < n) { print "run_jni_test: no line (in order) matches: " want[i + 1]; exit 1 } }' \
     "$tmp/expect" "$tmp/log" >&2; then
  exit 1
fi
exit "$status"
