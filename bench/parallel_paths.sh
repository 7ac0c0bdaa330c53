#!/bin/bash
# The efficient sampler's whole run on a 200-subject input at 1, 2, 4 and 8 threads, for a build
# before and one after a change: wall and CPU time (user + system) of each run, the speed-up and
# efficiency against one thread, and the serial fraction s of Amdahl's law
# T(p) = T(1) (s + (1 - s) / p), fitted by least squares to 1 / speed-up against 1 / p.
# A benchmark, not a test: the table goes to docs/performance.md by hand.
#
# Usage: bench/parallel_paths.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [WORK_DIR]
#   INPUT (/work/shared/bench/anchor-200.mat), ITER (200) and BURN (50): the input and the
#   iterations and burn-in the runs take (a copy of the input with these, made by octave-cli);
#   REPEAT (3): runs of each configuration, the median is shown; THREADS ("1 2 4 8");
#   SAMPLER_OPTS (empty: the runner's default, the efficient sampler with the vector pass and the
#   binary path store); SEED (7).
# The machine may be shared: the load average is printed before and after, and the runs of both
# builds alternate, so that both see the same load.
set -euo pipefail
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
work=${3:-$(mktemp -d /tmp/mrbridge-parallel-paths.XXXXXX)}
INPUT=${INPUT:-/work/shared/bench/anchor-200.mat}
ITER=${ITER:-200} BURN=${BURN:-50} REPEAT=${REPEAT:-3} THREADS=${THREADS:-"1 2 4 8"}
SAMPLER_OPTS=${SAMPLER_OPTS:-} SEED=${SEED:-7}
mkdir -p "$work"
short=$work/input.mat
octave-cli --no-gui --norc --quiet --eval "load('$INPUT'); scalars{1} = $ITER; scalars{2} = $BURN; save('-v7', '$short', 'scalars', 'data');" \
  2> >(grep -v 'execution_exception' >&2)
[ -s "$short" ] || { echo "could not write $short" >&2; exit 1; }

echo "input $INPUT with $ITER iterations, $BURN burn-in; $(nproc) processors; load: $(cut -d' ' -f1-3 /proc/loadavg)"
times=$work/times.txt
: > "$times"
for rep in $(seq 1 "$REPEAT"); do
  for t in $THREADS; do
    for which in before after; do
      b=$before
      [ "$which" = after ] && b=$after
      d=$work/$which-$t
      # shellcheck disable=SC2086
      /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$b/mrbridge" run "$short" --seed "$SEED" --threads "$t" \
        --dir "$d" --overwrite --checkpoint-every 0 $SAMPLER_OPTS > /dev/null
      read -r wall user sys < "$work/time.txt"
      echo "$which $t $wall $(echo "$user + $sys" | bc -l)" >> "$times"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

# Median wall and CPU per build and thread count, speed-up S = wall(1) / wall(T), efficiency
# S / T, and the fit: 1/S = s + (1 - s)/T, i.e. (1/S - 1/T) = s (1 - 1/T), s by least squares.
for which in before after; do
  echo
  echo "$which ($([ "$which" = before ] && echo "$before" || echo "$after"))"
  printf '%8s %10s %10s %9s %11s\n' threads wall_s cpu_s speedup efficiency
  for t in $THREADS; do
    w=$(awk -v k="$which" -v t="$t" '$1 == k && $2 == t {print $3}' "$times" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
    c=$(awk -v k="$which" -v t="$t" '$1 == k && $2 == t {print $4}' "$times" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
    echo "$t $w $c"
  done > "$work/$which.med"
  awk 'NR == 1 {w1 = $2} {s = w1 / $2; printf "%8d %10.2f %10.2f %9.2f %11.2f\n", $1, $2, $3, s, s / $1;
       if ($1 > 1) {x = 1 / $1; y = 1 / s; num += (1 - x) * (y - x); den += (1 - x) * (1 - x)}}
       END {if (den > 0) printf "serial fraction (Amdahl fit): %.3f\n", num / den}' "$work/$which.med"
done
