#!/usr/bin/env bash
# Makes examples/small.mat, the bundled example input, with the runner's own simulator.
# Usage: examples/make_small.sh [RUNNER]   (RUNNER defaults to build/mrbridge)
set -euo pipefail
cd "$(dirname "$0")/.."
runner="${1:-build/mrbridge}"
"$runner" simulate --out examples/small.mat --subjects 8 --occasions 5 --steps 2 \
  --resolutions 2 --iterations 200 --burn-in 100 --seed 1 --format 7
