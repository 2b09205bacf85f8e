#!/bin/sh
# Runs a Java VM command and fails when the VM's output reports a JNI problem: -Xcheck:jni only
# warns, so its reports are caught here. With --expect PATTERN (repeatable, before --) the
# output must also contain a line matching each extended regular expression.
set -u
expects=""
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in
    --expect) expects="$expects
$2"; shift 2 ;;
    *) echo "usage: $0 [--expect PATTERN]... -- command..." >&2; exit 2 ;;
  esac
done
[ "$#" -gt 0 ] && shift
log=$(mktemp) || exit 2
trap 'rm -f "$log"' EXIT
"$@" >"$log" 2>&1
status=$?
cat "$log"
if grep -E -q 'WARNING in native method|FATAL ERROR|JNI FAILED' "$log"; then
  echo "run_jni_test: the VM reported a JNI problem" >&2
  exit 1
fi
if [ -n "$expects" ]; then
  printf '%s\n' "$expects" | while IFS= read -r pattern; do
    [ -z "$pattern" ] && continue
    if ! grep -E -q -- "$pattern" "$log"; then
      echo "run_jni_test: no line of the output matches: $pattern" >&2
      exit 1
    fi
  done || exit 1
fi
exit "$status"
