#!/bin/bash
# The standard and the efficient sampler side by side on one simulated input: 4 chains of each
# (run --chains), then the minimum bulk ESS over sigma2, the six drift intercepts, the drawn
# intercepts mu, the free loadings and SIG, ESS per iteration and per CPU-second, the ratio of
# the two samplers, and the largest R-hat. A benchmark, not a test: the table goes to
# docs/efficient-sampler.md by hand.
#
# Usage: bench/sampler.sh [BUILD_DIR] [WORK_DIR]
#   ITER (20000) and BURN (5000): iterations and burn-in per chain; SUBJECTS (20),
#   OCCASIONS (11), STEPS (4): the simulated design (simulate --pooled-design, one resolution);
#   DESIGN=informative uses simulate's default design instead; SEED (1) simulation seed,
#   RUN_SEED (11) base seed of the chains. BEFORE=OTHER_BUILD_DIR also runs that build's efficient
#   sampler ("efficient-before"), so that a change is measured side by side with what it replaces.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
work=${2:-$(mktemp -d /tmp/mrbridge-sampler-bench.XXXXXX)}
runner=$build/mrbridge
ITER=${ITER:-20000} BURN=${BURN:-5000}
SUBJECTS=${SUBJECTS:-20} OCCASIONS=${OCCASIONS:-11} STEPS=${STEPS:-4}
SEED=${SEED:-1} RUN_SEED=${RUN_SEED:-11} DESIGN=${DESIGN:-pooled}
mkdir -p "$work"
design=--pooled-design
[ "$DESIGN" = informative ] && design=--informative-design
"$runner" simulate --out "$work/input.mat" $design --subjects "$SUBJECTS" --occasions "$OCCASIONS" \
  --steps "$STEPS" --resolutions 1 --iterations "$ITER" --burn-in "$BURN" --seed "$SEED" > /dev/null

# Each sampler's chains run at once (4 processes); both samplers one after the other, so that
# their CPU times are measured on the same quiet machine.
samplers="standard efficient"
[ -n "${BEFORE:-}" ] && samplers="standard efficient-before efficient"
for s in $samplers; do
  rm -rf "$work/$s"
  bin=$runner
  [ "$s" = efficient-before ] && bin=$BEFORE/mrbridge
  python3 - "$bin" "$work" "$s" "$RUN_SEED" <<'PY'
import resource, subprocess, sys
runner, work, s, seed = sys.argv[1:5]
subprocess.run([runner, "run", work + "/input.mat", "--chains", "4", "--jobs", "4", "--seed", seed,
                "--sampler", s.split("-")[0], "--dir", work + "/" + s], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
open(work + "/" + s + "/cpu_seconds", "w").write("%.3f\n" % (ru.ru_utime + ru.ru_stime))
PY
  "$runner" summary "$work/$s" > "$work/$s/summary.txt"
done

python3 - "$work" "$ITER" "$BURN" $samplers <<'PY'
import csv, math, re, sys
work, niter, nburn = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
samplers = sys.argv[4:]
draws = 4 * (niter - nburn)
keep = re.compile(r"^(sigma2|(rate|target|exponent)[12]\.intercept|mu\[[23]\]|lambda\[\d+\]|SIG\[\d+\])$")
rows = {}
for s in samplers:
    with open(f"{work}/{s}/summary.csv") as f:
        table = [r for r in csv.DictReader(f)]
    sel = [r for r in table if keep.match(r["parameter"])]
    ess = [(float(r["ess_bulk"]), r["parameter"]) for r in sel]
    rhat_sel = max(float(r["rhat"]) for r in sel)
    rhat_all = max(float(r["rhat"]) for r in table if r["rhat"] not in ("", "nan", "NaN"))
    cpu = float(open(f"{work}/{s}/cpu_seconds").read())
    lo, name = min(ess)
    rows[s] = dict(ess=lo, name=name, per_it=lo / draws, per_cpu=lo / cpu, cpu=cpu,
                   rhat_sel=rhat_sel, rhat_all=rhat_all, n=len(sel))
print(f"input: {work}/input.mat; 4 chains x {niter} iterations ({nburn} burn-in), {draws} draws per sampler")
print(f"quantities: sigma2, the six drift intercepts, mu[2], mu[3], the free loadings, SIG ({rows['standard']['n']})")
print()
print("| sampler | min bulk ESS (quantity) | ESS / iteration | CPU s (4 chains) | ESS / CPU s | max R-hat (those) | max R-hat (all 51) |")
print("|---|---|---|---|---|---|---|")
for s in samplers:
    r = rows[s]
    print(f"| {s} | {r['ess']:.0f} ({r['name']}) | {r['per_it']:.4f} | {r['cpu']:.0f} | {r['per_cpu']:.2f} | {r['rhat_sel']:.4f} | {r['rhat_all']:.4f} |")
st = rows["standard"]
for s in samplers[1:]:
    e = rows[s]
    print(f"| ratio {s} / standard | | {e['per_it'] / st['per_it']:.2f} | | {e['per_cpu'] / st['per_cpu']:.2f} | | |")
PY
