#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs every test.
#   dev    x86-64: unit tests, Java tests under -Xcheck:jni, build-level checks
#   asan   x86-64: unit tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan   x86-64: the peer library's test under ThreadSanitizer
#   armhf  32-bit ARM cross-build: unit tests under qemu-arm with UBSan (alignment included),
#          Java tests in Debian's armhf Java VM under qemu-arm
#   arm64  64-bit ARM cross-build: the same under qemu-aarch64 with Debian's arm64 Java VM
#   x86    32-bit x86 (i686) cross-build on Android's x86 baseline: unit tests with UBSan, run
#          natively against the i686 root
#   release the shared library alone, optimised, as a real deployment builds it
#   peer-release  the peer alone, optimised, installed into a temporary prefix
#   android scripts/android.sh: the library as an app's build makes it (the NDK's variables and
#          flags and baseline, clang 19 and lld 19) for armeabi-v7a, arm64-v8a, x86 and x86_64,
#          each stripped library checked (exports, hardening, 16 KB pages, NEEDED, no test
#          switch, its AES, CRC and vector paths' instructions), and the ARM ABIs' constant-time
#          functions in the disassembly; a configure without a deployment goes through, the
#          library's build fails
#   taint-gcc, taint-clang  constant time under valgrind's memcheck (tests/taint): the library and
#          the peer optimised as shipped by GCC and by clang 19, every secret-handling function
#          with its secrets marked undefined, on every path; taint-clang also loads the android
#          step's x86_64 library
#   bench  the benchmarks, the timing check and the Java harness: built and run for a moment
#   any-deployment  the dev preset with a deployment made afresh by the peer tool: every test
#          but those labelled dev-deployment (they need the development private keys)
#   fuzz   scripts/fuzz.sh: the libFuzzer targets (clang, ASan + UBSan) over their seeds and
#          regression inputs, then each target for TALVEX_FUZZ_SECONDS seconds
#   test index  every ctest entry of those presets named in docs/hacking.md
#   docs   every shell block of README.md and docs/*.md marked to run, run as written
# Stops at the first failure with one FAILED line; prints a summary at the end.
# Environment: TALVEX_JOBS (default: nproc), TALVEX_FUZZ_SECONDS (default 20).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
source scripts/common.sh

jobs="${TALVEX_JOBS:-$(talvex_jobs)}"
summary=()
started=$SECONDS

print_summary() {
  printf '\n==> summary (%ss)\n' "$((SECONDS - started))"
  printf '  %s\n' "${summary[@]}"
}

# step NAME COMMAND...: runs one step, records it, stops the run if it fails.
step() {
  local name="$1"
  shift
  local t0=$SECONDS
  talvex_say "$name"
  if "$@"; then
    summary+=("ok      $name ($((SECONDS - t0))s)")
  else
    summary+=("FAILED  $name")
    print_summary
    talvex_die "$name (command: $*)"
  fi
}

set_java_home() {
  JAVA_HOME="$(talvex_java_home)" && export JAVA_HOME
}

# junit_counts FILE: "PASSED FAILED NOT_RUN" of the tests in ctest's JUnit report FILE. A report
# that is missing, unreadable or names no test is an error: the step measured nothing.
junit_counts() {
  python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET

path = sys.argv[1]
try:
    cases = list(ET.parse(path).getroot().iter("testcase"))
except (OSError, ET.ParseError) as e:
    sys.exit(f"no usable JUnit report from ctest ({path}): {e}")
if not cases:
    sys.exit(f"the JUnit report {path} names no test")
status = [c.get("status") for c in cases]
passed, failed = status.count("run"), status.count("fail")
print(passed, failed, len(status) - passed - failed)
PY
}

# run_ctest PRESET: runs the preset's tests and adds their counts, read from ctest's JUnit
# report, to the totals.
tests_passed=0
tests_failed=0
tests_not_run=0
run_ctest() {
  local junit="$repo/build/ctest-$1.xml" rc=0 counts passed failed not_run
  mkdir -p build
  rm -f "$junit"
  ctest --preset "$1" -j "$jobs" --output-junit "$junit" 2>&1 | tee "build/ctest-$1.log" || rc=$?
  counts="$(junit_counts "$junit")" || return 1
  read -r passed failed not_run <<<"$counts"
  tests_passed=$((tests_passed + passed))
  tests_failed=$((tests_failed + failed))
  tests_not_run=$((tests_not_run + not_run))
  talvex_say "$1: $passed passed, $failed failed, $not_run not run"
  if [[ "$rc" == 0 && "$((failed + not_run))" != 0 ]]; then
    echo "ctest passed but its report counts $failed failed and $not_run not run" >&2
    rc=1
  fi
  return "$rc"
}

# preset NAME: configure, build and test one preset (its build folder is build/NAME).
tested_builds=()
preset() {
  local p="$1"
  tested_builds+=("build/$p")
  step "$p: configure" cmake --preset "$p"
  step "$p: build" cmake --build --preset "$p" -j "$jobs"
  step "$p: test" run_ctest "$p"
}

step "set-up" scripts/setup.sh
step "JDK" set_java_home
step "armhf Java VM" scripts/arm-jvm.sh armhf
step "arm64 Java VM" scripts/arm-jvm.sh arm64

preset dev
# The README's first command, as a new user runs it: the Java demo against the peer tool.
step "demo" scripts/demo.sh
preset asan
# The peer library's test alone, under ThreadSanitizer: one handle shared by many threads.
preset tsan
preset armhf
preset arm64
preset x86
# The library alone as a real deployment builds it: optimised, no tests. It is built with the
# development deployment, which a Release configure refuses unless told this build is only tested.
step "release: configure" cmake --preset release -DTALVEX_ALLOW_DEV_DEPLOYMENT=ON
step "release: build" cmake --build --preset release -j "$jobs"
# The switches that force the software paths of the AES and the CRC, drop their 256-bit forms, or
# assume the MULX/ADX rows, exist in test builds only.
release_has_no_test_switch() {
  local lib name
  lib="$(find build/release -name 'libtalvexencoder_v*.so*' -type f | head -n 1)"
  [[ -n "$lib" ]] || { echo "no shared library in build/release" >&2; return 1; }
  for name in TALVEX_TEST_SOFTWARE_ONLY TALVEX_TEST_NO_WIDE TALVEX_TEST_ASSUME_ADX; do
    if grep -q "$name" "$lib"; then
      echo "$lib holds the test switch $name" >&2
      return 1
    fi
  done
}
step "release: no test switch in the library" release_has_no_test_switch
step "android: four ABIs as an app's build makes them" scripts/android.sh
# Constant time under valgrind's memcheck, secrets marked undefined: the library and the peer
# built as shipped (Release) by GCC and by clang 19, on every path; taint-clang also loads the
# x86_64 library the android step built.
preset taint-gcc
preset taint-clang

# The peer alone, as a server builds it: optimised, without the device library, so that neither
# a JDK nor zlib nor a deployment file is needed (their lookups are disabled here, and the cache
# must show that they never ran); installed, it holds the library, the header, the CMake package
# the pkg-config file and the tool, and no test switch.
peer_release() {
  local build=build/peer-release prefix
  rm -rf "$build"
  env -u JAVA_HOME cmake --preset peer-release --no-warn-unused-cli -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_Java=ON -DCMAKE_DISABLE_FIND_PACKAGE_JNI=ON >/dev/null
  if grep -E '^(TALVEX_JNI_INCLUDE_DIR|ZLIB_INCLUDE_DIR|JAVA_HOME)[:=]' "$build/CMakeCache.txt"; then
    echo "the peer-only build looked for a JDK or zlib" >&2
    return 1
  fi
  cmake --build --preset peer-release -j "$jobs" >/dev/null
  prefix="$(mktemp -d)"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  local f missing=0
  for f in bin/talvex-peer include/talvex_peer.h lib/libtalvex_peer.a lib/libtalvex_peer.so.2 \
           lib/cmake/TalvexPeer/TalvexPeerConfig.cmake lib/pkgconfig/talvex-peer.pc; do
    [[ -e "$prefix/$f" || -e "$prefix/${f/lib\//lib64/}" ]] || { echo "not installed: $f" >&2; missing=1; }
  done
  if grep -rlq -E 'TALVEX_TEST_(SOFTWARE_ONLY|NO_WIDE)' "$prefix"; then
    echo "the installed peer holds a test switch (TALVEX_TEST_SOFTWARE_ONLY or TALVEX_TEST_NO_WIDE)" >&2
    missing=1
  fi
  rm -rf "$prefix"
  return "$missing"
}
step "peer-release: configure, build, install" peer_release

# The benchmarks, the timing check and the Java harness of scripts/bench.sh: built, and each run
# for a moment, so that they cannot break unseen (their figures are not judged here).
bench_smoke() {
  local dir=build/bench/bench out lib
  out="$("$dir/talvex_bench" --benchmark_filter='^(GE02|zlib_crc32|GA10)/1K$' \
    --benchmark_min_time=0.01 2>&1)" || { echo "$out" >&2; return 1; }
  # 1 would be a leak seen in so short a run on a busy machine; 2 is a check that measured nothing.
  out="$("$dir/talvex_timing" -n 100000 --filter GE02/16 --cache warm)" || [[ $? -eq 1 ]] || return 1
  grep -q '^| GE02/16 | data | warm | 100000 |' <<<"$out" || { echo "$out" >&2; return 1; }
  # The peer's RSA timing check, in C and through Python, for a few hundred rounds (the full check:
  # docs/performance.md); 1 and 2 as above.
  out="$("$dir/talvex_peer_timing" -n 300)" || [[ $? -eq 1 ]] || { echo "$out" >&2; return 1; }
  grep -q '^| padding not zero | ' <<<"$out" || { echo "$out" >&2; return 1; }
  out="$(/usr/bin/python3 python/bench/peer_timing.py build/bench -n 300)" || [[ $? -eq 1 ]] \
    || { echo "$out" >&2; return 1; }
  grep -q '^| padding not zero | ' <<<"$out" || { echo "$out" >&2; return 1; }
  lib="$(find "$repo/build/bench" -maxdepth 1 -name 'libtalvexencoder_v*.so' | head -n 1)"
  [[ -n "$lib" ]] || { echo "no shared library in build/bench" >&2; return 1; }
  out="$("$JAVA_HOME/bin/java" -Djava.library.path="$repo/build/bench" \
    -cp "$dir/talvex-bench.jar" com.orvik.bench.NativeBench --smoke \
    "$lib" "$repo/$dir/libtalvexbench.so")" || return 1
  grep -q '^nativeAESEncrypt ' <<<"$out" || { echo "$out" >&2; return 1; }
}
step "bench: configure" cmake --preset bench
step "bench: build" cmake --build --preset bench -j "$jobs"
step "bench: smoke run" bench_smoke

# Every test but those that need the development private keys (label dev-deployment), built
# with a deployment that the dev build's peer tool makes afresh on each run.
new_deployment() {
  rm -rf build/new-deployment
  build/dev/peer/tool/talvex-peer deployment new build/new-deployment >/dev/null
}
step "any-deployment: new deployment" new_deployment
preset any-deployment

# Builds the fuzz preset, replays every seed and regression input, then runs each target for
# TALVEX_FUZZ_SECONDS seconds (default 20), all targets at once; fails on any finding
# (fuzz/README.md).
step "fuzz: every target ${TALVEX_FUZZ_SECONDS:-20} s" scripts/fuzz.sh "${TALVEX_FUZZ_SECONDS:-20}"
# The fuzz targets ran on this CPU's AES and CRC instructions; their seeds and regression inputs
# once more on the software paths and on the 128-bit instruction loops.
step "fuzz: seeds on the software paths and the 128-bit loops" \
  ctest --test-dir "${TALVEX_FUZZ_BUILD_DIR:-build/fuzz}" -L 'software-path|xmm-path' -j "$jobs" \
  --output-on-failure

# Every ctest entry of every preset above (each one run by `preset`, and the fuzz build), less
# its path suffixes, is named in docs/hacking.md (build.test_index checks the dev build's alone).
step "test index: every preset's entries named in docs/hacking.md" \
  python3 tests/build/test_index.py docs/hacking.md "${tested_builds[@]}" \
  "${TALVEX_FUZZ_BUILD_DIR:-build/fuzz}"

# Every shell block of README.md and docs/*.md marked to run, run as written in a scratch copy
# of the tree with the builds above (scripts/check-docs.sh; the markers alone are checked by
# the ctest entry build.docs_commands_marked).
step "docs: the commands of README.md and docs/" scripts/check-docs.sh

print_summary
echo "ALL TESTS PASSED"
echo "tests: ${tests_passed} passed, ${tests_failed} failed, ${tests_not_run} not run (from ctest's JUnit reports)"
