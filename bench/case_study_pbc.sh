#!/bin/bash
# The PBC case study (examples/pbc/run.sh) at full size, on 2 cores and on CORES cores: wall and
# CPU time of the whole script, the smallest bulk ESS and the largest R-hat over the judged
# parameters (not "fixed", not "prior only") of the last resolution, and the smallest bulk ESS
# per CPU-second. Then the import time of a generated long table of 10^5 rows. A benchmark, not
# a test: the figures go to docs/case-study-pbc.md by hand.
#
# Usage: bench/case_study_pbc.sh [BUILD_DIR] [WORK_DIR]
#   ITER (4000): iterations per resolution; CORES (the number of processors): the cores of the
#   second run, whose 4 chains run at once with --threads CORES/4 (at least 1).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
work=${2:-$(mktemp -d /tmp/mrbridge-pbc-bench.XXXXXX)}
ITER=${ITER:-4000}
CORES=${CORES:-$(nproc)}
mkdir -p "$work"
export MRBRIDGE_RUNNER=$build/mrbridge

# min bulk ESS and max R-hat of the judged rows of a summary (the first table).
judge() {
  awk 'NR > 3 && NF == 0 { exit }
       NR > 3 && NF >= 12 && $8 ~ /^[0-9]+$/ && $12 != "fixed" && !($12 == "prior" && $13 == "only:") {
         if (min == "" || $8 + 0 < min) min = $8 + 0
         if (max == "" || $10 + 0 > max) max = $10 + 0
         n++ }
       END { printf "%d %s %s\n", n, min, max }' "$1"
}

run_case() {  # name cpu-list run-options...
  local name=$1 cpus=$2
  shift 2
  /usr/bin/time -f "%e %U %S" -o "$work/$name.time" taskset -c "$cpus" \
    "$here/examples/pbc/run.sh" --iterations "$ITER" --dir "$work/$name" "$@" > "$work/$name.log" 2>&1
  read -r wall user sys < "$work/$name.time"
  read -r n ess rhat < <(judge "$work/$name/summary.txt")
  awk -v name="$name" -v wall="$wall" -v cpu="$(echo "$user + $sys" | bc)" -v n="$n" -v ess="$ess" -v rhat="$rhat" \
    'BEGIN { printf "%-10s wall %8.1f s  CPU %8.1f s  judged %d  min bulk ESS %6.0f  per CPU-s %.3f  max R-hat %.4f\n",
             name, wall, cpu, n, ess, ess / cpu, rhat }'
}

echo "PBC case study, $ITER iterations per resolution, 4 chains (efficient sampler, vector pass, binary store)"
run_case two-cores 0,1
threads=$((CORES / 4)); [ "$threads" -ge 1 ] || threads=1
run_case "all-$CORES" "0-$((CORES - 1))" --jobs 4 --threads "$threads"

# A long table of 10^5 rows: 10^4 subjects x 10 visits, 4 items (a tenth missing), 2 covariates.
awk 'BEGIN { srand(7); print "id,day,a,b,c,d,sex,age"
  for (i = 1; i <= 10000; i++) { sex = i % 2; age = 40 + (i % 30)
    for (v = 0; v < 10; v++) { line = "P" i "," (v * 180 + (i % 17))
      for (m = 0; m < 4; m++) line = line "," (rand() < 0.1 && m > 0 ? "NA" : sprintf("%.4f", rand() + 0.1 * v * (m + 1)))
      print line "," sex "," age } } }' > "$work/big.csv"
/usr/bin/time -f "%e %U %S" -o "$work/import.time" "$build/mrbridge" import "$work/big.csv" --subject id --time day \
  --items a,b,c,d --covariates sex,age --time-scale 365.25 --max-step 0.25 --out "$work/big.mat" > /dev/null
read -r wall user sys < "$work/import.time"
echo "import of $(($(wc -l < "$work/big.csv") - 1)) rows: wall $wall s, CPU $(echo "$user + $sys" | bc) s"
echo "work directory: $work"
