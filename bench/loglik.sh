#!/bin/bash
# Cost of the pointwise log-likelihood (posterior/log_lik.h): the built-in demo (4 chains of 8000
# iterations, 40 subjects) and, when R's survival package is there, the PBC case study (312
# subjects; examples/pbc/run.sh at ITER iterations per resolution); for each, bench_loglik's
# chosen particle count and the time per (draw, subject) at 1, 2, 4 and 8 threads. A benchmark,
# not a test: the figures go to docs/performance.md by hand.
#
# Usage: bench/loglik.sh [BUILD_DIR] [WORK_DIR]
#   DRAWS (25 demo, 2 PBC): draws per chain; PBC_P (1024): the PBC case's particle count;
#   ITER (2000): PBC iterations per resolution.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
work=${2:-$(mktemp -d /tmp/mrbridge-loglik-bench.XXXXXX)}
mkdir -p "$work"

echo "demo (mrbridge demo: 4 chains, 40 subjects, 8 occasions, 2 steps per interval)"
[ -d "$work/demo" ] || "$build/mrbridge" demo --dir "$work/demo" > "$work/demo.log" 2>&1
"$build/bench_loglik" "$work/demo" "${DRAWS:-25}" 0 1 2 4 8

if Rscript -e 'library(survival)' > /dev/null 2>&1; then
  echo "PBC case study (312 subjects, examples/pbc/run.sh --iterations ${ITER:-2000})"
  [ -d "$work/pbc/run" ] || MRBRIDGE_RUNNER="$build/mrbridge" "$here/examples/pbc/run.sh" \
    --iterations "${ITER:-2000}" --dir "$work/pbc" --jobs 4 > "$work/pbc.log" 2>&1
  "$build/bench_loglik" "$work/pbc/run" "${DRAWS_PBC:-2}" 0 8
  "$build/bench_loglik" "$work/pbc/run" "${DRAWS_PBC:-2}" "${PBC_P:-1024}" 1 2 4 8
else
  echo "PBC case study left out: R's survival package is not installed"
fi
echo "work directory: $work"
