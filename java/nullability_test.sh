#!/bin/sh
# Checks what Kotlin callers of the Java class see and what the class needs at run time:
# - each of its ten byte-array natives carries @Nullable as a type annotation on the array
#   itself, for its result and for its parameter: javap shows it at METHOD_RETURN and
#   METHOD_FORMAL_PARAMETER with no location, none on the element type (location=[ARRAY], what
#   "@Nullable byte[]" gives) and no declaration annotation; all of class retention (no
#   runtime-visible annotation), and the jar bundles no annotation class;
# - kotlinc, given the jar alone, compiles HandlesNull.kt; AssumesNonNull.kt it must refuse with
#   one type mismatch for each of its ten lines, where it reads type annotations from class
#   files (a kotlinc that reads none, as Debian's 1.3, compiles it: then only javap's view is
#   checked, and the test says so).
#   nullability_test.sh WORK JAVAP KOTLINC JAR KOTLIN-SOURCE-DIR
set -u
[ "$#" -eq 5 ] || { echo "usage: $0 WORK JAVAP KOTLINC JAR KOTLIN-SOURCE-DIR" >&2; exit 2; }
work=$1 javap=$2 kotlinc=$3 jar=$4 src=$5
fail() { echo "nullability_test: $*" >&2; exit 1; }
command -v "$kotlinc" >/dev/null 2>&1 || fail "kotlinc '$kotlinc' not found (Debian package kotlin)"
rm -rf "$work" && mkdir -p "$work" || exit 1

"$javap" -v -cp "$jar" com.orvik.util.TalvexEncrypt >"$work/javap.txt" 2>&1 || { cat "$work/javap.txt"; fail "javap failed"; }
grep -q 'RuntimeVisible' "$work/javap.txt" && fail "the class carries runtime-visible annotations"
grep -q 'Lorg/jetbrains/annotations/Nullable;' "$work/javap.txt" || fail "no @Nullable in the class"
if grep -E -q '^ *RuntimeInvisible(Parameter)?Annotations:' "$work/javap.txt"; then
  fail "the class carries declaration annotations (expected type annotations on the arrays only)"
fi
if grep -q 'location=' "$work/javap.txt"; then
  grep -n 'location=' "$work/javap.txt"
  fail "a type annotation sits inside a type (the element of byte[]), not on the array"
fi
returns=$(grep -c -E '^ *[0-9]+: #[0-9]+\(\): METHOD_RETURN$' "$work/javap.txt")
params=$(grep -c -E '^ *[0-9]+: #[0-9]+\(\): METHOD_FORMAL_PARAMETER, param_index=0$' "$work/javap.txt")
[ "$returns" -eq 10 ] && [ "$params" -eq 10 ] ||
  fail "expected @Nullable on the array of 10 results and 10 parameters, found $returns and $params"
if unzip -l "$jar" | grep -q 'org/jetbrains/'; then fail "the jar bundles annotation classes"; fi

"$kotlinc" -cp "$jar" -d "$work/ok" "$src/HandlesNull.kt" >"$work/ok.log" 2>&1 ||
  { cat "$work/ok.log"; fail "HandlesNull.kt does not compile"; }
if "$kotlinc" -cp "$jar" -d "$work/bad" "$src/AssumesNonNull.kt" >"$work/bad.log" 2>&1; then
  echo "nullability_test: $("$kotlinc" -version 2>&1 | tail -n 1) reads no type annotations from" \
    "class files (it compiles AssumesNonNull.kt): what Kotlin sees is not checked here"
  echo "nullability_test: 10 results and 10 parameters nullable on the array (javap), no run-time dependency"
  exit 0
fi
mismatches=$(grep -c 'error: type mismatch: inferred type is ByteArray? but ByteArray was expected' "$work/bad.log")
cat "$work/bad.log"
[ "$mismatches" -eq 10 ] || fail "expected 10 nullability errors from AssumesNonNull.kt, got $mismatches"
echo "nullability_test: 10 nullable results (javap and kotlinc), no run-time dependency"
