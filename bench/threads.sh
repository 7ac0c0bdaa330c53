#!/usr/bin/env bash
# Iterations per second of whole runs at 1, 2, 4 and 8 threads on a 200-subject study of about
# 10^5 grid steps (11 occasions, 50 steps per interval), and the speed-up over one thread.
# The pass alone: build/bench_threads. Usage: bench/threads.sh [BUILD_DIR] [ITERATIONS]
set -euo pipefail
build=${1:-build}
iters=${2:-20}
runner="$build/mrbridge"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$runner" simulate --out "$work/in.mat" --subjects 200 --occasions 11 --steps 50 \
  --resolutions 1 --iterations "$iters" --burn-in $((iters - 1)) --seed 1 >/dev/null
printf '%8s %12s %10s %10s\n' threads seconds "iter/s" speed-up
base=""
for t in 1 2 4 8; do
  start=$(date +%s.%N)
  "$runner" run "$work/in.mat" --seed 1 --threads "$t" --dir "$work/t$t" --log "$work/t$t.log" 2>/dev/null
  end=$(date +%s.%N)
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
  [ -z "$base" ] && base=$secs
  awk -v t="$t" -v s="$secs" -v n="$iters" -v b="$base" 'BEGIN { printf "%8d %12.2f %10.2f %9.2fx\n", t, s, n / s, b / s }'
  if [ "$t" != 1 ] && ! cmp -s "$work/t1/Epara0.txt" "$work/t$t/Epara0.txt"; then
    echo "the draws at $t threads differ from one thread" >&2
    exit 1
  fi
done
