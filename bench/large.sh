#!/usr/bin/env bash
# Large panels against the memory figure stated in advance (driver/memory_figure.h): the runner's
# defaults (the efficient sampler, vector pass, binary path store, checkpoints every 100
# iterations) on
#   (a) 2 000 subjects x 20 occasions x 8 Euler steps per interval (304 000 grid steps),
#   (b) one subject x 1 001 occasions x 1 000 steps per interval (10^6 grid steps),
# simulated by `mrbridge simulate` (one resolution), each at 1 thread and at T threads. For each
# run: the figure (build/bench_memory), the peak resident memory, wall, user and system seconds
# (/usr/bin/time -v), and the load average before and after. Runs one at a time.
#
#   bench/large.sh BUILD_DIR [T (8)] [scratch dir]
#
# Environment: ITER_A/BURN_A (200/100), ITER_B/BURN_B (60/30): iterations and burn-in of the runs;
# CASES ("a b"); THREADS (thread counts, "1 T").
set -euo pipefail
B=$1
T=${2:-8}
W=${3:-/tmp/mrbridge-large}
ITER_A=${ITER_A:-200}
BURN_A=${BURN_A:-100}
ITER_B=${ITER_B:-60}
BURN_B=${BURN_B:-30}
CASES=${CASES:-"a b"}
THREADS=${THREADS:-"1 $T"}
mkdir -p "$W"
"$B/mrbridge" simulate --out "$W/a.mat" --subjects 2000 --occasions 20 --steps 8 --resolutions 1 \
  --iterations "$ITER_A" --burn-in "$BURN_A" --seed 1 >/dev/null
"$B/mrbridge" simulate --out "$W/b.mat" --subjects 1 --occasions 1001 --steps 1000 --resolutions 1 \
  --iterations "$ITER_B" --burn-in "$BURN_B" --seed 1 >/dev/null
field() { grep "$1" "$2" | sed 's/.*: //'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
echo "| case | threads | iterations | wall s | user s | sys s | peak RSS MiB | figure MiB | peak/figure | load before | load after |"
echo "|---|--:|--:|--:|--:|--:|--:|--:|--:|---|---|"
for c in $CASES; do
  for t in $THREADS; do
    d="$W/run-$c-$t"
    rm -rf "$d"
    fig=$("$B/bench_memory" "$W/$c.mat" "$t" | awk '{print $2}')
    before=$(cut -d' ' -f1-3 /proc/loadavg)
    /usr/bin/time -v "$B/mrbridge" run "$W/$c.mat" --seed 1 --dir "$d" --log "$d.log" --threads "$t" 2>"$d.time"
    after=$(cut -d' ' -f1-3 /proc/loadavg)
    rss_kib=$(field "Maximum resident set size" "$d.time")
    wall=$(field "Elapsed (wall clock)" "$d.time" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    user=$(field "User time" "$d.time")
    sys=$(field "System time" "$d.time")
    it=$([ "$c" = a ] && echo "$ITER_A" || echo "$ITER_B")
    echo "| ($c) | $t | $it | $wall | $user | $sys | $(mib $((rss_kib * 1024))) | $(mib "$fig") |" \
      "$(awk -v r="$((rss_kib * 1024))" -v f="$fig" 'BEGIN { printf "%.3f", r / f }') | $before | $after |"
  done
done
