#!/bin/bash
# The long joint-distribution test: the statistical test tests/driver/joint_distribution_stat.cpp
# (Geweke 2004) with every chain SCALE times as long as in make test, its chains on THREADS
# threads. The test's own fixed seeds and Bonferroni bounds decide; the script passes on the
# test's exit status and keeps every compared quantity's line in the log.
#
# Usage: tests/long/joint_distribution.sh [BUILD_DIR]
#   SCALE (100): length of every chain relative to the make-test size. The whole efficient
#     cycle runs 8 chains x 1500 x SCALE steps: SCALE 700 gives 8.4 million steps, enough to see
#     a bias of 0.005 prior sd on target1.intercept at about 4 standard errors; about 10 minutes
#     of 4 threads per whole-cycle run.
#     The wide-prior cases (*FilePrior*) grow by their number of chains instead (1000 x SCALE
#     chains of 10 steps): SCALE 500 gives 5 million steps, the same power on target1.intercept
#     (prior sd 2); about 6 minutes of 6 threads per whole-cycle run.
#   THREADS (4): threads per run (the results do not depend on it).
#   CASES (all): a gtest filter of the cases, e.g. '*OneSubjectCovariates0*'.
#   ONLY: keep the runs whose name contains this text, e.g. 'whole cycle' or 'shift alone'.
#   LOG (joint-distribution.log in the working directory): where the lines go.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
SCALE=${SCALE:-100} THREADS=${THREADS:-4} CASES=${CASES:-*} LOG=${LOG:-joint-distribution.log}
tmp=$(mktemp -d /tmp/mrbridge-joint.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
filter="Cases/JointDistribution.*/$CASES:JointDistributionControls.*"
[ "$CASES" != "*" ] && filter="Cases/JointDistribution.$CASES"
env TMPDIR="$tmp" MRBRIDGE_JOINT_SCALE="$SCALE" MRBRIDGE_JOINT_THREADS="$THREADS" MRBRIDGE_JOINT_VERBOSE=1 \
  ${ONLY:+MRBRIDGE_JOINT_ONLY="$ONLY"} \
  "$build/tests/test_driver_stat" --gtest_filter="$filter" 2>&1 | tee "$LOG"
status=${PIPESTATUS[0]}
echo "largest |z| of each run:"
grep '^JOINT' "$LOG" | sed 's/^JOINT //'
exit "$status"
