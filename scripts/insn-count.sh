#!/usr/bin/env bash
# Instructions executed per byte by GB02, GB03, GE02, GA10 and GA12 (then per call of GF05, and
# per byte of GC02 and GC03) on 32-bit ARM (and on AArch64 with --aarch64), on every path: under qemu-user with a CPU model that has the AES and
# CRC32 instructions (max); without them, on the NEON software paths (cortex-a15 for 32-bit ARM;
# on AArch64, where every model has them, max with the instructions dropped by the test switch);
# and with the vector unit dropped too (the T-table AES and the CRC's mask loop).
# Counts come from the qemu-user instruction-count plugin, whose folder is
# TALVEX_INSN_COUNT_DIR (default: ../shared/tools/qemu-insn-count beside the checkout).
#   scripts/insn-count.sh [--aarch64]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="${TALVEX_INSN_COUNT_DIR:-$root/../shared/tools/qemu-insn-count}"
arch=armhf
[[ "${1:-}" == "--aarch64" ]] && arch=aarch64
if [[ ! -f "$tool/build.sh" ]]; then
  echo "insn-count.sh: no instruction-count plugin in $tool (set TALVEX_INSN_COUNT_DIR)" >&2
  exit 2
fi
plugin="$(bash "$tool/build.sh")"

# Each model: CPU model, test-switch setting, the paths it must take (aes=... crc=...).
case "$arch" in
  armhf)
    toolchain="$root/cmake/toolchain-armhf.cmake"
    cxx=(arm-linux-gnueabihf-g++ -march=armv7-a -mfpu=vfpv3-d16 -mthumb)
    qemu=(qemu-arm -L /usr/arm-linux-gnueabihf)
    models=("max::aes=instructions crc=instructions" "cortex-a15::aes=vector crc=vector"
            "cortex-a15:TALVEX_TEST_SOFTWARE_ONLY=2:aes=table crc=bitwise")
    ;;
  aarch64)
    toolchain="$root/cmake/toolchain-aarch64.cmake"
    cxx=(aarch64-linux-gnu-g++ -march=armv8-a)
    qemu=(qemu-aarch64 -L /usr/aarch64-linux-gnu)
    models=("max::aes=instructions crc=instructions"
            "max:TALVEX_TEST_SOFTWARE_ONLY=1:aes=vector crc=vector"
            "max:TALVEX_TEST_SOFTWARE_ONLY=2:aes=table crc=bitwise")
    ;;
esac
# The toolchain file's flags and the test switch, for the runs that force a path (a flags value
# on the command line replaces the toolchain file's).
extra=("-DCMAKE_CXX_FLAGS=${cxx[*]:1} -DTALVEX_TEST_DISPATCH")
[[ -f "$toolchain" ]] || { echo "insn-count.sh: no toolchain file $toolchain" >&2; exit 2; }

# The core as the library ships it (Release, no sanitizers), with the test switch for the
# forced runs. A measuring build only, never shipped: hence the test switch and the
# development deployment, which configure refuses for a Release build unless told.
build="$root/build/insn-$arch"
cmake -S "$root" -B "$build" --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DTALVEX_ALLOW_DEV_DEPLOYMENT=ON "${extra[@]}" >/dev/null
cmake --build "$build" -j "${TALVEX_JOBS:-4}" --target talvex_core >/dev/null
"${cxx[@]}" -O2 -std=c++17 -I"$root/src" -I"$build/generated" "$root/bench/insn_count.cc" \
  "$build/libtalvex_core.a" -o "$build/insn_count"

printf '| path | %s |\n|---|---|---|---|---|---|---|---|---|---|\n' \
  "GB02 | GB03 | GE02 | GA10 1 MiB | GA12 1 MiB | GA10 16 B | GA12 16 B | GE02 16 B | GE02 100 B (instructions a byte)"
for m in "${models[@]}"; do
  cpu="${m%%:*}"
  rest="${m#*:}"
  envset="${rest%%:*}"
  label="${rest#*:}"
  tag="$cpu-${label// /-}"
  out="$build/counts-$tag.txt"
  log="$build/regions-$tag.txt"
  env ${envset:+"$envset"} QEMU_CPU="$cpu" "${qemu[@]}" -plugin "$plugin,out=$out" \
    "$build/insn_count" >"$log"
  grep -q "^path $label\$" "$log" || {
    echo "insn-count.sh: $cpu ${envset:-} did not take the paths $label: $(head -1 "$log")" >&2; exit 1; }
  python3 - "$out" "$log" "$cpu${envset:+ $envset} ($label)" <<'PY'
import sys
counts = {}
for line in open(sys.argv[1]):
    f = line.split()
    if f[0] == "region":
        counts[int(f[1])] = int(f[3]) // int(f[2])  # mean per closing
sizes = {}
for line in open(sys.argv[2]):
    f = line.split()
    if f[0] == "region":
        sizes[int(f[1])] = (f[2], int(f[3]))
empty = counts[0]
cells = []
for rid in (1, 2, 3, 4, 5, 6, 7, 11, 12):
    name, n = sizes[rid]
    cells.append(f"{(counts[rid] - empty) / n:.2f}")
print(f"| {sys.argv[3]} | " + " | ".join(cells) + " |")
with open(sys.argv[1] + ".rsa-b64", "w") as f:
    gf05 = counts[8] - empty
    gc = [f"{(counts[rid] - empty) / sizes[rid][1]:.2f}" for rid in (9, 10)]
    f.write(f"| {sys.argv[3]} | {gf05} | " + " | ".join(gc) + " |\n")
PY
done
printf '\n| path | GF05 (instructions a call) | GC02 64 KiB | GC03 64 KiB (instructions a byte) |\n'
printf '|---|---|---|---|\n'
for m in "${models[@]}"; do
  cpu="${m%%:*}"
  rest="${m#*:}"
  label="${rest#*:}"
  cat "$build/counts-$cpu-${label// /-}.txt.rsa-b64"
done
