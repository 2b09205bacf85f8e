#!/usr/bin/env bash
# The library as an app's build makes it: configured with cmake/toolchain-android.cmake (the NDK's
# variables and flags, clang 19 and lld 19), tests off, Release with -Werror, for armeabi-v7a,
# arm64-v8a, x86 and x86_64; then each library, stripped by `cmake --install --strip`, is checked:
#   - exactly the exported list (tests/build/exports.txt);
#   - no text relocations, full RELRO (GNU_RELRO and BIND_NOW), a non-executable stack, the stack
#     protector; every LOAD segment aligned for 16 KB pages on 64-bit ABIs;
#   - NEEDED: only what the NDK's libc brings (libc, libm, libdl); no C++ runtime. The stand-in
#     links glibc, whose loader on ARM holds the stack protector's guard that bionic's libc holds,
#     so the loader is allowed there;
#   - no test switch, and no getrandom system call (the random source of API levels below 28);
#   - the build's compiler command gives the vector instructions of the NDK's compiler target
#     (tests/build/android_baseline.py);
#   - the instructions of the AES, CRC-32 and vector paths the library chooses from at run time
#     are in it (on x86 as on x86-64: AES-NI, PCLMULQDQ, PSHUFB), so no ABI is left with the
#     table-driven rounds alone;
#   - on armeabi-v7a and arm64-v8a, the branches and indexed loads of the constant-time functions
#     (tests/build/check_arm_ct.py, on the unstripped library of the build folder).
# Then a configure without a deployment file goes through with a warning, and the library's build
# fails with configure's message.
# Usage: scripts/android.sh [BUILD_ROOT]   (default build/android; one folder per ABI)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
source scripts/common.sh

root="${1:-build/android}"
jobs="${TALVEX_JOBS:-$(talvex_jobs)}"
checks="$repo/tests/build"
needed_allowed='^(lib(c|m|dl)[.]so([.][0-9]+)?|ld-linux-(armhf|aarch64)[.]so[.][0-9]+)$'

for tool in clang-19 ld.lld-19 llvm-nm-19 llvm-readelf-19 llvm-strip-19 llvm-objdump-19 ninja python3; do
  command -v "$tool" >/dev/null || talvex_die "$tool is missing (scripts/setup.sh installs it)"
done
jdk="$(talvex_java_home)" || talvex_die "no JDK found: the stand-in takes jni.h from it"

# check NAME COMMAND...: runs one check of one library; prints its last line, or all on failure.
check() {
  local name="$1" out
  shift
  if out="$("$@" 2>&1)"; then
    printf '  ok    %-14s %s\n' "$name" "$(tail -n 1 <<<"$out" | sed 's/^-- //')"
  else
    printf '  FAIL  %s\n%s\n' "$name" "$out" >&2
    return 1
  fi
}

# The mnemonics (extended regular expressions, each matched against whole mnemonics) that each
# ABI's library must hold: the AES rounds and key schedule, the CRC-32 instructions, the vector
# unit's byte permute of the vector-permute AES and the B64 codec.
declare -A path_mnemonics=(
  [armeabi-v7a]='aese[.]8 aesd[.]8 aesimc[.]8 crc32w vtbl[.]8'
  [arm64-v8a]='aese aesd aesimc crc32c?[bhwx] tbl'
  [x86]='aesenc aesdec aesimc aeskeygenassist pclmul[a-z]*dq pshufb'
  [x86_64]='aesenc aesdec aesimc aeskeygenassist pclmul[a-z]*dq pshufb'
)
# The stripped 32-bit ARM library has no mapping symbols to say that its code is Thumb-2, and the
# disassembler needs the ARMv8 extensions named to decode their instructions.
declare -A objdump_args=(
  [armeabi-v7a]='--triple=thumbv8a-linux-androideabi --mattr=+aes,+crc,+neon'
)

# paths_present ABI LIB: every mnemonic of the ABI's list occurs in LIB's code.
paths_present() {
  local abi="$1" lib="$2" mnemonics m missing=() counts=()
  # shellcheck disable=SC2086  # the arguments are words
  mnemonics="$(llvm-objdump-19 -d --no-show-raw-insn ${objdump_args[$abi]:-} "$lib" |
    sed -n -E 's/^ *[0-9a-f]+:[[:space:]]+([a-z0-9.]+).*/\1/p')" || return 1
  [[ -n "$mnemonics" ]] || { echo "no instruction disassembled from $lib"; return 1; }
  for m in ${path_mnemonics[$abi]}; do
    local n
    n="$(grep -c -x -E "$m" <<<"$mnemonics" || true)"
    if [[ "$n" == 0 ]]; then missing+=("$m"); else counts+=("$m:$n"); fi
  done
  if ((${#missing[@]} != 0)); then
    echo "$lib lacks ${missing[*]}"
    return 1
  fi
  echo "${counts[*]}"
}

failed=0
for abi in armeabi-v7a arm64-v8a x86 x86_64; do
  build="$root/$abi"
  talvex_say "android $abi"
  rm -rf "$build" && mkdir -p "$root"
  # Tests, peer, Java and benchmarks are off by default, as in an app's build. The development
  # deployment, which an Android build refuses, is let through: this build is only inspected.
  if ! { cmake -S . -B "$build" -G Ninja --toolchain cmake/toolchain-android.cmake \
           -DANDROID_ABI="$abi" -DANDROID_PLATFORM=android-21 -DCMAKE_BUILD_TYPE=Release \
           -DTALVEX_WERROR=ON -DTALVEX_ALLOW_DEV_DEPLOYMENT=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
           -DTALVEX_ANDROID_JNI_INCLUDE_DIR="$jdk/include" &&
         cmake --build "$build" -j "$jobs" &&
         cmake --install "$build" --strip --component library --prefix "$build/out"; } \
       >"$build.log" 2>&1; then
    cat "$build.log" >&2
    talvex_die "android $abi: configure, build or install failed (log: $build.log)"
  fi
  # -Werror turns compiler warnings into errors; this catches any other diagnostic as well.
  if grep -n 'warning:' "$build.log" >&2; then
    talvex_die "android $abi: the build printed warnings"
  fi
  lib="$(find "$build/out" -name 'libtalvexencoder_v*.so' -type f)"
  [[ -n "$lib" && "$(wc -l <<<"$lib")" -eq 1 ]] || talvex_die "android $abi: no single library in $build/out"
  printf '  %s: %s bytes stripped\n' "$lib" "$(stat -c %s "$lib")"

  check exports cmake -DNM=llvm-nm-19 -DLIB="$lib" -DLIST="$checks/exports.txt" \
    -P "$checks/check_exports.cmake" || failed=1
  check hardening cmake -DREADELF=llvm-readelf-19 -DLIB="$lib" \
    -P "$checks/check_hardening.cmake" || failed=1
  check needed cmake -DREADELF=llvm-readelf-19 -DLIB="$lib" -DALLOWED="$needed_allowed" \
    -P "$checks/check_needed.cmake" || failed=1
  if [[ "$abi" == *64* ]]; then
    check page-size cmake -DREADELF=llvm-readelf-19 -DLIB="$lib" \
      -P "$checks/check_page_alignment.cmake" || failed=1
  fi
  check baseline python3 "$checks/android_baseline.py" "$build" llvm-objdump-19 || failed=1
  check paths paths_present "$abi" "$lib" || failed=1
  # The constant-time functions of the ARM ABIs (tests/build/arm_constant_time.txt), read from
  # the build folder's library, which still has its symbol table.
  case "$abi" in
    armeabi-v7a) ct_build=clang-a32 ;;
    arm64-v8a) ct_build=clang-a64 ;;
    *) ct_build="" ;;
  esac
  if [[ -n "$ct_build" ]]; then
    check constant-time python3 "$checks/check_arm_ct.py" --build "$ct_build" \
      --list "$checks/arm_constant_time.txt" --objdump llvm-objdump-19 "$build/${lib##*/}" \
      --planted "$build" || failed=1
  fi
  # The switches that force the software paths (under the current name or the former one), drop
  # the 256-bit forms or assume the MULX/ADX rows exist in test builds only.
  if grep -a -o -E 'TALVEX_TEST_((TABLE|SOFTWARE)_ONLY|NO_WIDE|ASSUME_ADX)' "$lib" >&2; then
    echo "  FAIL  test switch: $lib holds it" >&2
    failed=1
  else
    echo "  ok    test switch    none"
  fi
  # Built for API level 21, the random source reads /dev/urandom and makes no system call.
  undefined="$(llvm-nm-19 -D --undefined-only "$lib")"
  if grep -q -E ' syscall(@|$)' <<<"$undefined" || ! grep -q -E ' open(@|$)' <<<"$undefined"; then
    echo "  FAIL  random source: the library imports syscall, or not open" >&2
    failed=1
  else
    echo "  ok    random source  /dev/urandom (no syscall import)"
  fi
done

# Without a deployment file (an IDE's sync of an app whose developer has none) configure goes
# through with a warning that names the Gradle properties, and building the library then fails
# with configure's message before any source that needs the deployment is compiled.
build="$root/no-deployment"
talvex_say "android without a deployment"
rm -rf "$build"
if ! cmake -S . -B "$build" -G Ninja --toolchain cmake/toolchain-android.cmake \
       -DANDROID_ABI=arm64-v8a -DCMAKE_BUILD_TYPE=Release -DTALVEX_WERROR=ON -DTALVEX_DEPLOYMENT= \
       -DTALVEX_ANDROID_JNI_INCLUDE_DIR="$jdk/include" >"$build.configure.log" 2>&1; then
  cat "$build.configure.log" >&2
  echo "  FAIL  configure      refused without a deployment" >&2
  failed=1
elif ! tr -s ' \n' ' ' <"$build.configure.log" |
       grep -q 'Warning.*no deployment file given.*talvex[.]deployment.*talvex[.]allowDevDeployment=true'; then
  cat "$build.configure.log" >&2
  echo "  FAIL  configure      no warning naming talvex.deployment and talvex.allowDevDeployment" >&2
  failed=1
else
  echo "  ok    configure      warns, names talvex.deployment and talvex.allowDevDeployment"
  library="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=\([0-9]*\)[.]\([0-9]*\)[.]\([0-9]*\)$/talvexencoder_v\1_\2_\3/p' \
    "$build/CMakeCache.txt")"
  if cmake --build "$build" --target "$library" -j "$jobs" >"$build.build.log" 2>&1; then
    echo "  FAIL  build          the library $library was built without a deployment" >&2
    failed=1
  elif ! grep -q '^no deployment file given: set TALVEX_DEPLOYMENT' "$build.build.log" ||
       grep -q 'error:' "$build.build.log" ||
       find "$build" -path '*talvex_objects.dir*' -name '*.o' | grep -q .; then
    cat "$build.build.log" >&2
    echo "  FAIL  build          did not stop with configure's message before the library's sources" >&2
    failed=1
  else
    echo "  ok    build          $library stops: no deployment file given"
  fi
fi

((failed == 0)) || talvex_die "android: a check failed"
echo "android: 4 ABIs built and checked; without a deployment, configured and refused at build"
