#!/bin/sh
# Shrinks and obfuscates a small app (the Java class and a caller of a few natives) with ProGuard,
# with what an app's shrinker gets: Android's default rule for natives and the library's consumer
# rules, nothing of the app's own for the library (so the rules must also quiet the references
# to the compile-only annotations). Then once more without the rules' keep lines (their
# -dontwarn lines stay, so that ProGuard runs), and both apps in the Java VM against the library:
# with the rules the app works; without the keep lines the library fails to load, since natives
# the app does not call were removed.
#   proguard_test.sh WORK JAVAC JAR PROGUARD RULES LIBDIR CLASSPATH SOURCE... -- JAVA-LAUNCHER...
# CLASSPATH holds what the sources need at compile time only (the nullability annotations).
# ProGuard 6 reads class files up to Java 13, so the app is compiled for Java 8.
set -u
[ "$#" -ge 10 ] || { echo "usage: $0 WORK JAVAC JAR PROGUARD RULES LIBDIR CLASSPATH SOURCE... -- JAVA..." >&2; exit 2; }
work=$1 javac=$2 jar=$3 proguard=$4 rules=$5 libdir=$6 classpath=$7
shift 7
sources=""
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  sources="$sources $1"
  shift
done
[ "$#" -gt 1 ] || { echo "proguard_test: no Java launcher after --" >&2; exit 2; }
shift
fail() { echo "proguard_test: $*" >&2; exit 1; }
command -v "$proguard" >/dev/null 2>&1 || fail "ProGuard '$proguard' not found (Debian package proguard-cli)"
[ -f "$rules" ] || fail "no keep rules at $rules"

rm -rf "$work" && mkdir -p "$work/classes" || exit 1
# shellcheck disable=SC2086  # the source list is split on purpose
"$javac" --release 8 -Xlint:-options -encoding UTF-8 -cp "$classpath" -d "$work/classes" $sources || fail "javac failed"
"$jar" cf "$work/app.jar" -C "$work/classes" . || fail "jar failed"

# Android's default: native methods keep their names where the shrinker keeps them. No library
# jars: ProGuard 6 cannot read this JDK's class files, and only the app's own classes change;
# "-dontwarn java.**" stands for the platform's library jar, which an app's shrinker has.
cat >"$work/app.pro" <<PRO
-injars $work/app.jar
-dontwarn java.**
-dontoptimize
-keep public class app.App { public static void main(java.lang.String[]); }
-keepclasseswithmembernames class * { native <methods>; }
PRO
"$proguard" @"$work/app.pro" -include "$rules" -outjars "$work/with-rules.jar" \
  >"$work/proguard-with-rules.log" 2>&1 || { cat "$work/proguard-with-rules.log"; fail "ProGuard failed"; }
grep '^-dontwarn' "$rules" >"$work/dontwarn.pro"
"$proguard" @"$work/app.pro" -include "$work/dontwarn.pro" -outjars "$work/without-rules.jar" \
  >"$work/proguard-without-rules.log" 2>&1 || { cat "$work/proguard-without-rules.log"; fail "ProGuard failed"; }

"$@" -Xcheck:jni "-Djava.library.path=$libdir" -cp "$work/with-rules.jar" app.App \
  >"$work/with-rules.log" 2>&1
status=$?
echo "--- shrunk with the keep rules (exit status $status):"
cat "$work/with-rules.log"
[ "$status" -eq 0 ] && grep -q '^app: ok$' "$work/with-rules.log" || fail "the app shrunk with the keep rules does not work"
if grep -E -q 'WARNING in native method|FATAL ERROR|JNI FAILED' "$work/with-rules.log"; then
  fail "the VM reported a JNI problem"
fi

"$@" -Xcheck:jni "-Djava.library.path=$libdir" -cp "$work/without-rules.jar" app.App \
  >"$work/without-rules.log" 2>&1
status=$?
echo "--- shrunk without them (exit status $status):"
cat "$work/without-rules.log"
[ "$status" -ne 0 ] && grep -q 'UnsatisfiedLinkError' "$work/without-rules.log" ||
  fail "the app shrunk without the keep rules did not fail to load the library"
echo "proguard_test: the keep rules are needed and enough"
