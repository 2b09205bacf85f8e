#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS seconds each, up to JOBS targets at a time, and prints
# per target the executions per second and the coverage reached (libFuzzer's cov: edges and ft:
# features of its final status line). Builds the fuzz preset first if needed. Each target
# starts from its seeds (written by the build) and its regression inputs, and keeps what it
# finds in build/fuzz/fuzz/corpus/<target>; a crash leaves its input in
# build/fuzz/fuzz/artifacts/<target>/ and makes the script exit non-zero.
#   scripts/fuzz.sh SECONDS [JOBS]      (JOBS: default 7 at a time, or TALVEX_FUZZ_JOBS)
set -euo pipefail

seconds="${1:?usage: scripts/fuzz.sh SECONDS [JOBS]}"
jobs="${2:-${TALVEX_FUZZ_JOBS:-7}}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TALVEX_FUZZ_BUILD_DIR:-$root/build/fuzz}"
targets=(b64_decode aes_open text_open rsa_open rsa_block roundtrip natives
         peer_aes_open peer_text_open peer_rsa_open peer_deployment peer_key)

export JAVA_HOME="${JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}"
mkdir -p "$build"
buildlog="$build/fuzz-build.log"
if ! { [[ -f "$build/CMakeCache.txt" ]] || cmake --preset fuzz -B "$build"; } >"$buildlog" 2>&1 ||
   ! cmake --build "$build" -j "${TALVEX_BUILD_JOBS:-${TALVEX_JOBS:-8}}" >>"$buildlog" 2>&1; then
  cat "$buildlog" >&2
  echo "fuzz.sh: the fuzz build failed" >&2
  exit 1
fi

work="$build/fuzz"
mkdir -p "$work/logs"
run_one() {
  local t="$1"
  # The peer library's targets have their seeds in their own folder.
  local seeds="$work/seeds/$t"
  [[ "$t" != peer_* ]] || seeds="$work/peer-seeds/$t"
  local dirs=("$work/corpus/$t" "$seeds")
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t"
  [[ -d "$root/fuzz/regressions/$t" ]] && dirs+=("$root/fuzz/regressions/$t")
  # -rss_limit_mb: the 16 MiB envelopes of the round-trip target stay far below it.
  "$work/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 -timeout=20 \
    -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/$t/" "${dirs[@]}" \
    >"$work/logs/$t.log" 2>&1
}

pids=()
names=()
for t in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  run_one "$t" &
  pids+=("$!")
  names+=("$t")
done

status=0
declare -A result
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then result[${names[$i]}]=ok; else result[${names[$i]}]=FAILED; status=1; fi
done

printf '%-16s %10s %10s %8s %8s %8s  %s\n' target execs execs/s cov ft corpus result
for t in "${targets[@]}"; do
  log="$work/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  printf '%-16s %10s %10s %8s %8s %8s  %s\n' "$t" "${execs:--}" "${rate:--}" "${cov:--}" \
    "${ft:--}" "${corp:--}" "${result[$t]}"
  if [[ "${result[$t]}" != ok ]]; then
    echo "  log: $log" >&2
    grep -E 'ERROR|FUZZ_CHECK|SUMMARY|Test unit written' "$log" | head -5 | sed 's/^/  /' >&2 || true
  fi
done
exit "$status"
