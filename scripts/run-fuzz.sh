#!/usr/bin/env bash
# Runs the .mat input fuzz target for a bounded time: seeds are the bundled example and small
# simulated files in every format; a crash, sanitizer report or leak fails the run (status != 0)
# and leaves the input in FUZZ_BUILD/artifacts/.
# Usage: scripts/run-fuzz.sh RUNNER_BUILD FUZZ_BUILD SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
fuzz_build=${2:-build-fuzz}
seconds=${3:-60}
target="$fuzz_build/mrbridge_fuzz_mat"
[ -x "$target" ] || { echo "run-fuzz: $target is missing (make fuzz builds it)" >&2; exit 1; }

seeds="$fuzz_build/seeds"
corpus="$fuzz_build/corpus"
artifacts="$fuzz_build/artifacts"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$artifacts"
cp examples/small.mat "$seeds/small.mat"
for format in 5 7 7.3; do
  "$build/mrbridge" simulate --out "$seeds/sim-$format.mat" --format "$format" --subjects 2 --occasions 3 \
    --steps 2 --resolutions 2 --iterations 4 --burn-in 2 >/dev/null
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "fuzzing the .mat input path for $seconds s"
# A v7.3 file is read in a child process whose address-space limit refuses huge allocations
# (for these small inputs a few hundred MiB); libFuzzer's malloc limit, which would also fire in
# that child, is set above any such cap. The resident-memory limit still guards the fuzzer.
# Some damaged v7.3 files make the HDF5 library spin; the reader then stops its child at its own
# deadline (60 s, and a second more per 20 MB) and refuses the file, so the per-input timeout
# must lie beyond that deadline or the fuzzer takes the refusal for a hang.
"$target" -max_total_time="$seconds" -timeout=90 -rss_limit_mb=4096 -malloc_limit_mb=20480 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds"
