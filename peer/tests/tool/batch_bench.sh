#!/usr/bin/env bash
# Batch throughput of talvex-peer on the disk that holds WORK-DIR: N AES envelopes of 16-byte
# payloads opened into an empty --out-dir, each output durable before it is reported. Given a
# second tool (an older build), runs both in turn, ROUNDS times each, and prints the ratio of
# their best times.
#   batch_bench.sh TALVEX-PEER DEV-DEPLOYMENT-DIR WORK-DIR [OTHER-TALVEX-PEER [N [ROUNDS]]]
set -euo pipefail
tool=$(realpath "$1")
export TALVEX_DEPLOYMENT="$(realpath "$2")/deployment.json"
work=$3
other=${4:+$(realpath "$4")}
n=${5:-10000}
rounds=${6:-3}

mkdir -p "$work"
work=$(cd "$work" && pwd)
in="$work/in"
rm -rf "$in" "$work"/out-*
mkdir "$in"
# One envelope, copied: the cost measured is the tool's, not the making of inputs.
head -c 16 /dev/urandom > "$work/payload.bin"
"$tool" aes seal "$work/payload.bin" -o "$work/envelope.bin"
python3 - "$work/envelope.bin" "$in" "$n" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
for i in range(1, int(sys.argv[3]) + 1):
    open(f"{sys.argv[2]}/e{i}.bin", "wb").write(data)
EOF
sync

# run TOOL ROUND: the seconds one run takes; its outputs are checked.
run() {
  local t=$1 out="$work/out-$2" start end
  rm -rf "$out"
  mkdir "$out"
  sync
  start=$(date +%s%N)
  (cd "$in" && "$t" aes open --out-dir "$out" -- e*.bin)
  end=$(date +%s%N)
  [ "$(ls "$out" | wc -l)" = "$n" ] || { echo "$t: $(ls "$out" | wc -l) outputs of $n" >&2; exit 1; }
  cmp -s "$out/e$n.bin" "$work/payload.bin" || { echo "$t: wrong output" >&2; exit 1; }
  rm -rf "$out"
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# The tools take turns, so that both see the same disk and load; the best round of each counts.
best_new="" best_old=""
for r in $(seq 1 "$rounds"); do
  s=$(run "$tool" "$r")
  best_new=$(awk -v a="$s" -v b="${best_new:-$s}" 'BEGIN { print (a < b ? a : b) }')
  if [ -n "$other" ]; then
    s=$(run "$other" "$r")
    best_old=$(awk -v a="$s" -v b="${best_old:-$s}" 'BEGIN { print (a < b ? a : b) }')
  fi
done
report() { awk -v t="$1" -v s="$2" -v n="$n" 'BEGIN { printf "%s: %d files in %.3f s, %.0f files/s\n", t, n, s, n / s }'; }
report "$tool" "$best_new"
if [ -n "$other" ]; then
  report "$other" "$best_old"
  awk -v a="$best_old" -v b="$best_new" 'BEGIN { printf "ratio: %.1fx faster\n", a / b }'
fi
rm -rf "$in" "$work/payload.bin" "$work/envelope.bin"
