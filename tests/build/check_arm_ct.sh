#!/usr/bin/env bash
# The ctest entry build.arm_constant_time of the armhf and arm64 presets. The presets' own library
# carries the sanitizer and the test switch, so the library is built once more as it ships
# (Release, no sanitizer, no test switch, this preset's toolchain and deployment) into WORK, and
# tests/build/check_arm_ct.py checks its constant-time functions against
# tests/build/arm_constant_time.txt. Then a fault planted into a copy of a checked function
# (tests/build/arm_ct_planted.cc, compiled with that build's own command) must make the check
# fail, naming the function, its branch and its indexed load: a check that does not see them
# measures nothing.
# Usage: check_arm_ct.sh SOURCE_DIR WORK TOOLCHAIN_FILE GENERATOR DEPLOYMENT JNI_INCLUDE_DIR
#                        LIBRARY_TARGET BUILD OBJDUMP
set -euo pipefail
src="$1" work="$2" toolchain="$3" generator="$4" deployment="$5" jni="$6" target="$7"
build="$8" objdump="$9"
checks="$src/tests/build"

mkdir -p "$work"
if ! { cmake -S "$src" -B "$work/release" -G "$generator" --toolchain "$toolchain" \
         -DCMAKE_BUILD_TYPE=Release -DTALVEX_WERROR=ON -DTALVEX_ALLOW_DEV_DEPLOYMENT=ON \
         -DTALVEX_DEPLOYMENT="$deployment" -DTALVEX_JNI_INCLUDE_DIR="$jni" \
         -DCMAKE_EXPORT_COMPILE_COMMANDS=ON &&
       cmake --build "$work/release" --target "$target" -j 3; } >"$work/release.log" 2>&1; then
  cat "$work/release.log"
  echo "FAIL  the shipped form of the library could not be built (log above)"
  exit 1
fi
lib="$(find "$work/release" -maxdepth 1 -name "lib$target.so" -type f)"
[[ -n "$lib" && "$(wc -l <<<"$lib")" -eq 1 ]] || { echo "FAIL  no single library in $work/release"; exit 1; }

echo "== $lib"
python3 "$checks/check_arm_ct.py" --build "$build" --list "$checks/arm_constant_time.txt" \
  --objdump "$objdump" "$lib" --planted "$work/release"
