#!/usr/bin/env bash
# The PBC case study from start to finish: writes the Mayo Clinic follow-up (pbcseq, R package
# survival) as a long table, imports it, runs 4 chains of the efficient sampler and writes the
# summary and the report. See docs/case-study-pbc.md.
# Usage: examples/pbc/run.sh [--iterations I] [--burn-in B] [--dir DIR] [--jobs J] [--threads T]
#   I: iterations per resolution [4000]; B: burn-in [I/4]; DIR: output folder [pbc] (holds
#   pbc.csv, pbc.mat, pbc.names.json, run/, summary.txt, run/report.html). The runner is
#   $MRBRIDGE_RUNNER, or build/mrbridge of this checkout.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
runner="${MRBRIDGE_RUNNER:-$here/../../build/mrbridge}"
iterations=4000 burn_in="" dir=pbc
run_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --iterations) iterations="$2"; shift 2 ;;
    --burn-in) burn_in="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --jobs|--threads) run_options+=("$1" "$2"); shift 2 ;;
    *) echo "examples/pbc/run.sh: unknown option '$1'" >&2; exit 64 ;;
  esac
done
[ -n "$burn_in" ] || burn_in=$((iterations / 4))
mkdir -p "$dir"

Rscript "$here/write_csv.R" "$dir/pbc.csv"

# The latent variable is liver-disease severity on the scale of log bilirubin. The intercepts of
# items 4 to 7 are held at their observed means: the run draws those of items 2 and 3 only.
"$runner" import "$dir/pbc.csv" --subject id --time day \
  --items log_bili,albumin,log_ast,log_protime,log_alk_phos,platelet,log_chol \
  --fixed-intercepts log_protime,log_alk_phos,platelet,log_chol \
  --covariates treated,none,age,male --inputs pull1,pull2 \
  --time-scale 365.25 --time-unit years --max-step 0.25 \
  --iterations "$iterations" --burn-in "$burn_in" --out "$dir/pbc.mat"

"$runner" run "$dir/pbc.mat" --chains 4 --sampler efficient --vector-pass --path-store binary \
  --seed 1 --dir "$dir/run" ${run_options[@]+"${run_options[@]}"}

"$runner" summary "$dir/run" > "$dir/summary.txt"
"$runner" report "$dir/run" --params sigma2,rate1.intercept,target1.intercept,exponent1.intercept,rate1.treated
echo "examples/pbc/run.sh: wrote $dir/summary.txt and $dir/run/report.html"
