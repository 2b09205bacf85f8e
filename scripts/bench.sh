#!/usr/bin/env bash
# Builds the benchmark preset, runs the benchmark binary in several processes (a T-table
# cipher's speed depends on where its tables land, so one process proves little), and prints the
# table of ratios: medians over the processes of ratios formed inside each process. OpenSSL runs
# with AES-NI masked, so that its best software AES is the reference for the table path; extra
# processes without the mask compare the AES instruction path with OpenSSL's AES-NI, and
# processes with the software paths forced give the speed-up of the instruction paths. Then the
# Java harness times the natives.
#
# With --timing it runs the timing check instead (bench/timing.cc: fixed against random inputs,
# Welch's t, cache warm and cold) once on each path: the CPU's instructions, the 128-bit
# instruction loops (TALVEX_TEST_NO_WIDE=1, on a CPU with the 256-bit forms), the constant-time
# software paths (TALVEX_TEST_SOFTWARE_ONLY=1) and the paths for a CPU without a vector unit
# (TALVEX_TEST_SOFTWARE_ONLY=2, where the T-table AES leaks by design); arguments after -- go to
# the timing program (e.g. -n 2000000, --cache cold, --filter GE02). It fails when a path that
# should be constant-time shows |t| >= 4.5.
#
# Usage: scripts/bench.sh [-n PROCESSES] [-r REFERENCE_PROCESSES] [--no-build] [--no-java]
#                         [--cpu N] [--timing] [-- BENCHMARK_ARGS... | TIMING_ARGS...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
runs=5
refs=3
do_build=1
do_java=1
do_timing=0
pin=()
extra=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    -n) runs="$2"; shift 2 ;;
    -r) refs="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --no-java) do_java=0; shift ;;
    --cpu) pin=(taskset -c "$2"); shift 2 ;;
    --timing) do_timing=1; shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

export JAVA_HOME="${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}"
if [[ $do_build == 1 ]]; then
  cmake --preset bench -S "$root" >/dev/null
  cmake --build "$build" -j8 >/dev/null
fi

if [[ $do_timing == 1 ]]; then
  out="$build/timing"
  mkdir -p "$out"
  status=0
  # "xmm": the 128-bit instruction loops, which a CPU with the 256-bit forms does not run
  # otherwise (TALVEX_TEST_NO_WIDE=1).
  for only in "" xmm 1 2; do
    f="$out/timing-${only:-0}.md"
    if [[ "$only" == xmm ]]; then
      switch=(TALVEX_TEST_NO_WIDE=1)
    else
      switch=(${only:+TALVEX_TEST_SOFTWARE_ONLY=$only})
    fi
    echo "== timing check, ${switch[*]:-no switch}" | tee "$f"
    rc=0
    env "${switch[@]}" "${pin[@]}" "$build/bench/talvex_timing" "${extra[@]}" | tee -a "$f" || rc=$?
    # 1: a constant-time path leaked; anything else: the check itself failed.
    if [[ $rc -ne 0 ]]; then status=1; fi
    echo
  done
  exit "$status"
fi

# Inside a process, each benchmark runs three times in random order with the others, so that a
# drift of the machine's speed during the run does not fall on one side of a pair.
common=(--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
        --benchmark_min_time=0.2)
out="$build/results"
rm -rf "$out"
mkdir -p "$out"
masked=()
for i in $(seq 1 "$runs"); do
  f="$out/masked-$i.json"
  OPENSSL_ia32cap="~0x200000200000000:~0" "${pin[@]}" "$build/bench/talvex_bench" \
    "${common[@]}" --benchmark_out="$f" --benchmark_out_format=json "${extra[@]}" \
    >/dev/null 2>"${f%.json}.log" || { cat "${f%.json}.log" >&2; exit 1; }
  masked+=("$f")
  echo "run $i of $runs done" >&2
done
reference=()
for i in $(seq 1 "$refs"); do
  f="$out/aesni-$i.json"
  env -u OPENSSL_ia32cap "${pin[@]}" "$build/bench/talvex_bench" "${common[@]}" \
    --benchmark_filter='^(EVP_ecb|GB0[23])' \
    --benchmark_out="$f" --benchmark_out_format=json >/dev/null 2>"${f%.json}.log" \
    || { cat "${f%.json}.log" >&2; exit 1; }
  reference+=("$f")
done
# The envelopes and primitives once more on the software paths (the bench build's test switch), for
# the speed-up of the instruction paths over them.
table=()
for i in $(seq 1 "$refs"); do
  f="$out/table-$i.json"
  TALVEX_TEST_SOFTWARE_ONLY=1 OPENSSL_ia32cap="~0x200000200000000:~0" "${pin[@]}" \
    "$build/bench/talvex_bench" "${common[@]}" --benchmark_filter='^(GA1[02]|GB0[23]|GE02)/' \
    --benchmark_out="$f" --benchmark_out_format=json >/dev/null 2>"${f%.json}.log" \
    || { cat "${f%.json}.log" >&2; exit 1; }
  table+=("$f")
done
args=("${masked[@]}")
if [[ ${#reference[@]} -gt 0 ]]; then args+=(--reference "${reference[@]}"); fi
if [[ ${#table[@]} -gt 0 ]]; then args+=(--table "${table[@]}"); fi
python3 "$root/bench/ratios.py" "${args[@]}" | tee "$out/ratios.md"

jar="$build/bench/talvex-bench.jar"
if [[ $do_java == 1 && -f "$jar" ]]; then
  echo
  echo "Java natives (System.nanoTime, median of 9 rounds after warm-up):"
  "${pin[@]}" "$JAVA_HOME/bin/java" -Xmx1g -Djava.library.path="$build" -cp "$jar" com.orvik.bench.NativeBench \
    "$(find "$build" -maxdepth 1 -name 'libtalvexencoder_v*.so' | head -n 1)" "$build/bench/libtalvexbench.so" | tee "$out/java.txt"
fi
