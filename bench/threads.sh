#!/usr/bin/env bash
# Whole runs at 1, 2, 4 and 8 threads, before and after, side by side in one run: the runner's
# defaults (the efficient sampler) on the reference inputs anchor-20.mat and anchor-200.mat with
# fewer iterations (a copy with scalars{1} and scalars{2} changed, written by Octave), idle and
# with every processor loaded by another process (one busy loop per processor). Wall and CPU
# (user + system) seconds of the process, best of R repeats with the spread (largest minus
# smallest over the smallest) as the noise; the builds and thread counts take turns. The console
# stream and every file but the run record and the CPU file are compared byte for byte with one
# thread's on the way, for both builds.
#
#   bench/threads.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [repeats] [scratch dir]
#
# Environment: INPUTS (directory of anchor-20.mat and anchor-200.mat, /work/shared/bench),
# ITER20/BURN20 (1000/250) and ITER200/BURN200 (150/50): iterations and burn-in of the copies;
# THREADS ("1 2 4 8"); LOADS ("idle loaded").
set -euo pipefail
BEFORE=$1/mrbridge
AFTER=$2/mrbridge
R=${3:-3}
W=${4:-/tmp/mrbridge-threads}
INPUTS=${INPUTS:-/work/shared/bench}
THREADS=${THREADS:-"1 2 4 8"}
LOADS=${LOADS:-"idle loaded"}
rm -rf "$W"
mkdir -p "$W"
load_pids=()
stop_load() {
  for p in "${load_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${load_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  load_pids=()
}
trap stop_load EXIT
start_load() {
  local n
  n=$(nproc)
  for ((k = 0; k < n; ++k)); do
    yes > /dev/null &
    load_pids+=($!)
  done
}

copy() {  # source destination iterations burn-in
  octave --no-gui -q --eval "s = load('$1'); scalars = s.scalars; data = s.data; scalars{1} = $3; scalars{2} = $4; save('-v7', '$2', 'scalars', 'data');" \
    > /dev/null 2>&1 || true
  [ -s "$2" ] || { echo "could not write $2 with Octave" >&2; exit 1; }
}
copy "$INPUTS/anchor-20.mat" "$W/a20.mat" "${ITER20:-1000}" "${BURN20:-250}"
copy "$INPUTS/anchor-200.mat" "$W/a200.mat" "${ITER200:-150}" "${BURN200:-50}"

timed() {  # binary input threads dir -> "wall cpu"
  rm -rf "$4"
  { /usr/bin/time -f "%e %U %S" "$1" run "$2" --seed 7 --threads "$3" --dir "$4" --log "$4.log" 2>&1 >/dev/null; } |
    tail -1 | awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }'
}

same() {  # dir1 dir2: byte-identical console streams and files (but the run record and CPU file)
  cmp -s "$1.log" "$2.log" && diff -r -x run.json -x cpu.txt "$1" "$2" > /dev/null
}

stats() {  # values... -> "best spread%"
  printf "%s\n" "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f %.0f\n", v[1], 100 * (v[NR] - v[1]) / v[1] }'
}

echo "| input | machine | threads | before wall (s) | before CPU (s) | after wall (s) | after CPU (s) | before wall T/1 | before CPU T/1 | after wall T/1 | after CPU T/1 | noise wall before/after |"
echo "|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
for load in $LOADS; do
  [ "$load" = loaded ] && start_load
  for input in a20 a200; do
    declare -A bw=() bc=() aw=() ac=()
    for ((k = 0; k < R; ++k)); do
      for t in $THREADS; do
        for side in before after; do
          bin=$BEFORE
          [ "$side" = after ] && bin=$AFTER
          read -r wall cpu < <(timed "$bin" "$W/$input.mat" "$t" "$W/$side-$t")
          if [ "$side" = before ]; then bw[$t]+=" $wall"; bc[$t]+=" $cpu"; else aw[$t]+=" $wall"; ac[$t]+=" $cpu"; fi
          if [ "$t" != 1 ] && ! same "$W/$side-1" "$W/$side-$t"; then
            echo "$input, $side: the run at $t threads differs from one thread's" >&2
            exit 1
          fi
        done
      done
    done
    # shellcheck disable=SC2086
    {
      read -r bw1 _ < <(stats ${bw[1]})
      read -r bc1 _ < <(stats ${bc[1]})
      read -r aw1 _ < <(stats ${aw[1]})
      read -r ac1 _ < <(stats ${ac[1]})
      for t in $THREADS; do
        read -r bwt bn < <(stats ${bw[$t]})
        read -r bct _ < <(stats ${bc[$t]})
        read -r awt an < <(stats ${aw[$t]})
        read -r act _ < <(stats ${ac[$t]})
        awk -v inp="$input" -v ld="$load" -v t="$t" -v bw="$bwt" -v bc="$bct" -v aw="$awt" -v ac="$act" \
          -v bw1="$bw1" -v bc1="$bc1" -v aw1="$aw1" -v ac1="$ac1" -v bn="$bn" -v an="$an" 'BEGIN {
          printf "| %s | %s | %d | %.2f | %.2f | %.2f | %.2f | %.2fx | %.2fx | %.2fx | %.2fx | %d%% / %d%% |\n",
            inp, ld, t, bw, bc, aw, ac, bw / bw1, bc / bc1, aw / aw1, ac / ac1, bn, an }'
      done
    }
    unset bw bc aw ac
  done
  [ "$load" = loaded ] && stop_load
done
