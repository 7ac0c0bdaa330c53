#!/bin/bash
# The long joint-distribution test through the run's entry: tests/driver/joint_run_stat.cpp
# (every step a whole run of one iteration without burn-in, the state read back from the
# workspace, from the run's full-precision files, or from its rounded text files) with every
# chain SCALE times as long as in make test, its chains on THREADS threads. The test's fixed
# seeds and Bonferroni bounds decide; the script passes on the test's exit status and keeps every
# compared quantity's line in the log.
#
# Usage: tests/long/joint_run.sh [BUILD_DIR]
#   SCALE (100): length of every chain relative to the make-test size. The efficient sampler's
#     begin_resolution + run_iterations run has 8 chains x 400 x SCALE steps: SCALE 2600 gives
#     8.3 million steps, enough to see a bias of 0.005 prior sd on target1.intercept at about
#     4 standard errors; about 0.6 ms of CPU per step with the run's files on a memory-backed
#     directory (TMPDIR, /dev/shm when it exists), many times that on a disk.
#   THREADS (4): threads per run (the results do not depend on it).
#   TESTS (all): a gtest filter of the tests, e.g. '*OneIterationPerRun' or '*CalibrationPrior'.
#   ONLY: keep the runs whose name contains this text, e.g. 'efficient, begin' or 'text files'.
#   LOG (joint-run.log in the working directory): where the lines go.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
SCALE=${SCALE:-100} THREADS=${THREADS:-4} TESTS=${TESTS:-*} LOG=${LOG:-joint-run.log}
base=${TMPDIR:-/tmp}
[ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
tmp=$(mktemp -d "$base/mrbridge-joint-run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
env TMPDIR="$tmp" MRBRIDGE_JOINT_SCALE="$SCALE" MRBRIDGE_JOINT_THREADS="$THREADS" MRBRIDGE_JOINT_VERBOSE=1 \
  ${ONLY:+MRBRIDGE_JOINT_ONLY="$ONLY"} \
  "$build/tests/test_driver_stat" --gtest_filter="JointDistributionThroughTheRun.$TESTS" 2>&1 | tee "$LOG"
status=${PIPESTATUS[0]}
echo "largest |z| of each run:"
grep '^JOINT-RUN' "$LOG" | sed 's/^JOINT-RUN //'
exit "$status"
