#!/bin/bash
# Before and after, side by side in one run: whole runs of two runner builds on the reference
# study (20 subjects x 11 occasions, 4 Euler steps per interval, one resolution: 800 steps per
# pass), timed as CPU time (user + system) of the process, best of R repeats, the two builds
# taking turns. Standard-mode files (but the run record run.json) and console streams of the two
# builds are compared byte for byte on the way.
#
#   bench/compare.sh BEFORE/mrbridge AFTER/mrbridge [repeats] [scratch dir]
#
# Rows: a short run (2 000 iterations, 1 stored draw: the cost of a cycle with its console
# lines), and whole runs of 20 000 iterations with 10 000 stored draws (the progress reports
# every 100 iterations and one path file per stored draw in the standard mode), for the standard
# mode and for the opt-in modes of the new build (--vector-pass, --path-store binary).
set -eu
BEFORE=$1
AFTER=$2
R=${3:-3}
W=${4:-/tmp/mrbridge-compare}
rm -rf "$W"
mkdir -p "$W"

sim() {  # iterations burn-in file
  "$AFTER" simulate --out "$3" --subjects 20 --occasions 11 --steps 4 --resolutions 1 \
    --iterations "$1" --burn-in "$2" --seed 5 --informative-design --format 5 > /dev/null
}

cpu() {  # binary input dir options... -> CPU seconds on stdout
  local bin=$1 in=$2 dir=$3
  shift 3
  rm -rf "$dir"
  local t
  t=$( { /usr/bin/time -f "%U %S" "$bin" run "$in" --seed 7 --dir "$dir" --log "$dir.log" "$@" 2>&1 >/dev/null; } | tail -1)
  echo "$t" | awk '{printf "%.3f", $1 + $2}'
}

best() {  # the smallest of the arguments
  printf "%s\n" "$@" | sort -g | head -1
}

row() {  # name iterations burn-in
  local name=$1 n=$2 b=$3
  local in="$W/in-$n-$b.mat"
  [ -f "$in" ] || sim "$n" "$b" "$in"
  local tb=() ta=() tv=()
  for ((k = 0; k < R; ++k)); do
    tb+=("$(cpu "$BEFORE" "$in" "$W/before")")
    ta+=("$(cpu "$AFTER" "$in" "$W/after")")
    tv+=("$(cpu "$AFTER" "$in" "$W/vector" --vector-pass --path-store binary)")
  done
  # run.json (the run record, where a build writes one) holds times and the build's identity.
  if ! diff -r -x run.json "$W/before" "$W/after" > /dev/null || ! cmp -s "$W/before.log" "$W/after.log"; then
    echo "$name: the standard mode's files or console stream differ between the builds" >&2
    exit 1
  fi
  local b a v
  b=$(best "${tb[@]}")
  a=$(best "${ta[@]}")
  v=$(best "${tv[@]}")
  awk -v name="$name" -v n="$n" -v b="$b" -v a="$a" -v v="$v" 'BEGIN {
    printf "| %s | %d | %.2f | %.2f | %.3fx | %.2f | %.3fx | %.3f | %.3f | %.3f |\n",
      name, n, b, a, a / b, v, v / b, 1e3 * b / n, 1e3 * a / n, 1e3 * v / n }'
}

echo "before: $BEFORE"
echo "after:  $AFTER"
echo "CPU seconds, best of $R; ms per iteration (one update cycle each) in the last three columns"
echo
echo "| run | iterations | before | after | after/before | after, vector pass + binary store | ratio | ms/it before | ms/it after | ms/it vector |"
echo "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|"
row "cycle cost (1 stored draw)" 2000 1999
row "whole run (10 000 stored draws)" 20000 10000
