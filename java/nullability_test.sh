#!/bin/sh
# Checks what Kotlin callers of the Java class see and what the class needs at run time:
# - its byte-array natives carry nullability annotations of class retention only (javap finds
#   invisible annotations and no runtime-visible one), and the jar bundles no annotation class;
# - kotlinc, given the jar alone, compiles HandlesNull.kt and refuses AssumesNonNull.kt with one
#   type mismatch for each of its ten lines.
#   nullability_test.sh WORK JAVAP KOTLINC JAR KOTLIN-SOURCE-DIR
set -u
[ "$#" -eq 5 ] || { echo "usage: $0 WORK JAVAP KOTLINC JAR KOTLIN-SOURCE-DIR" >&2; exit 2; }
work=$1 javap=$2 kotlinc=$3 jar=$4 src=$5
fail() { echo "nullability_test: $*" >&2; exit 1; }
command -v "$kotlinc" >/dev/null 2>&1 || fail "kotlinc '$kotlinc' not found (Debian package kotlin)"
rm -rf "$work" && mkdir -p "$work" || exit 1

"$javap" -v -cp "$jar" com.orvik.util.TalvexEncrypt >"$work/javap.txt" 2>&1 || { cat "$work/javap.txt"; fail "javap failed"; }
grep -q 'RuntimeVisible' "$work/javap.txt" && fail "the class carries runtime-visible annotations"
returns=$(grep -c '^ *RuntimeInvisibleAnnotations:' "$work/javap.txt")
[ "$returns" -eq 10 ] && grep -q 'Lorg/jetbrains/annotations/Nullable;' "$work/javap.txt" ||
  fail "expected 10 natives with a class-retention @Nullable, found $returns"
if unzip -l "$jar" | grep -q 'org/jetbrains/'; then fail "the jar bundles annotation classes"; fi

"$kotlinc" -cp "$jar" -d "$work/ok" "$src/HandlesNull.kt" >"$work/ok.log" 2>&1 ||
  { cat "$work/ok.log"; fail "HandlesNull.kt does not compile"; }
"$kotlinc" -cp "$jar" -d "$work/bad" "$src/AssumesNonNull.kt" >"$work/bad.log" 2>&1 &&
  fail "AssumesNonNull.kt compiled: Kotlin takes the results as non-null"
mismatches=$(grep -c 'error: type mismatch: inferred type is ByteArray? but ByteArray was expected' "$work/bad.log")
cat "$work/bad.log"
[ "$mismatches" -eq 10 ] || fail "expected 10 nullability errors from AssumesNonNull.kt, got $mismatches"
echo "nullability_test: 10 nullable results, no run-time dependency"
