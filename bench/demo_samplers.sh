#!/bin/bash
# The runner's default (the efficient sampler with the vector pass and the binary path store,
# chains from the prior) against the standard sampler, on the demo's own input, side by side in
# one run: 4 chains each, one after the other on the same cores, CPU time of the whole run (user +
# system of every chain), the smallest bulk ESS and the largest R-hat over the judged parameters
# (not "fixed", not "prior only") of the last resolution, and the smallest bulk ESS per
# CPU-second. A benchmark, not a test: the figures go to the README's timing table by hand.
#
#   bench/demo_samplers.sh [BUILD_DIR] [WORK_DIR]     (CPUS=0,1 pins both runs to those cores)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
work=${2:-$(mktemp -d /tmp/mrbridge-demo-bench.XXXXXX)}
CPUS=${CPUS:-0,1}
mkdir -p "$work"
runner=$build/mrbridge

# The demo's input, as the demo writes it.
taskset -c "$CPUS" "$runner" demo --dir "$work/demo" > "$work/demo.log" 2>&1 || true
in=$work/demo/input.mat
[ -f "$in" ] || { echo "the demo wrote no input.mat (see $work/demo.log)" >&2; exit 1; }

judge() {  # summary text -> judged min-bulk-ESS max-R-hat
  awk 'NR > 3 && NF == 0 { exit }
       NR > 3 && NF >= 12 && $8 ~ /^[0-9]+$/ && $12 != "fixed" && !($12 == "prior" && $13 == "only:") {
         if (min == "" || $8 + 0 < min) min = $8 + 0
         if (max == "" || $10 + 0 > max) max = $10 + 0
         n++ }
       END { printf "%d %s %s\n", n, min, max }' "$1"
}

row() {  # name run-options...
  local name=$1
  shift
  rm -rf "$work/$name"
  /usr/bin/time -f "%e %U %S" -o "$work/$name.time" taskset -c "$CPUS" \
    "$runner" run "$in" --chains 4 --seed 1 --dir "$work/$name" "$@" > "$work/$name.log" 2>&1
  "$runner" summary "$work/$name" > "$work/$name.summary" 2>&1 || true
  read -r wall user sys < "$work/$name.time"
  read -r n ess rhat < <(judge "$work/$name.summary")
  awk -v name="$name" -v wall="$wall" -v cpu="$(echo "$user + $sys" | bc)" -v n="$n" -v ess="$ess" -v rhat="$rhat" \
    'BEGIN { printf "| %s | %.1f | %.1f | %d | %.0f | %.4f | %.3f |\n", name, wall, cpu, n, ess, rhat, ess / cpu }'
}

echo "| sampler | wall (s) | CPU (s) | judged | min bulk ESS | max R-hat | min bulk ESS per CPU-s |"
echo "|---|--:|--:|--:|--:|--:|--:|"
row "default (efficient, vector pass, binary store, prior starts)"
row "standard, cells' starts" --sampler standard --init input
