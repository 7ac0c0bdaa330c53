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
#   INPUT=FILE.mat runs on that input (a copy with scalars{1}, scalars{2} set to ITER and BURN,
#   written by Octave) instead of a simulated one; STANDARD=0 leaves the standard sampler out;
#   REPEATS (1) runs the samplers that many times, taking turns, chain seeds RUN_SEED + repeat;
#   STAN (ESS per CPU-second of another sampler on the same input) adds each run's ratio to it.
#   OPTS: options added to the efficient sampler's runs (both builds'). `--sampler efficient`
#   alone is the efficient sampler without the runner's default configuration; that
#   configuration is OPTS="--vector-pass --path-store binary".
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
work=${2:-$(mktemp -d /tmp/mrbridge-sampler-bench.XXXXXX)}
runner=$build/mrbridge
ITER=${ITER:-20000} BURN=${BURN:-5000}
SUBJECTS=${SUBJECTS:-20} OCCASIONS=${OCCASIONS:-11} STEPS=${STEPS:-4}
SEED=${SEED:-1} RUN_SEED=${RUN_SEED:-11} DESIGN=${DESIGN:-pooled}
REPEATS=${REPEATS:-1} STANDARD=${STANDARD:-1}
mkdir -p "$work"
if [ -n "${INPUT:-}" ]; then
  octave --no-gui -q --eval "s = load('$INPUT'); scalars = s.scalars; data = s.data; scalars{1} = $ITER; scalars{2} = $BURN; save('-v7', '$work/input.mat', 'scalars', 'data');" \
    > /dev/null 2>&1 || true
  [ -s "$work/input.mat" ] || { echo "could not write $work/input.mat with Octave" >&2; exit 1; }
else
  design=--pooled-design
  [ "$DESIGN" = informative ] && design=--informative-design
  "$runner" simulate --out "$work/input.mat" $design --subjects "$SUBJECTS" --occasions "$OCCASIONS" \
    --steps "$STEPS" --resolutions 1 --iterations "$ITER" --burn-in "$BURN" --seed "$SEED" > /dev/null
fi

# Each sampler's chains run at once (4 processes); both samplers one after the other, so that
# their CPU times are measured on the same quiet machine.
# With REPEATS > 1 each run is named SAMPLER.k and its chains are seeded from RUN_SEED + k - 1.
base="efficient"
[ -n "${BEFORE:-}" ] && base="efficient-before efficient"
[ "$STANDARD" != 0 ] && base="standard $base"
samplers=$base
if [ "$REPEATS" -gt 1 ]; then
  samplers=""
  for k in $(seq 1 "$REPEATS"); do for s in $base; do samplers="$samplers $s.$k"; done; done
fi
for s in $samplers; do
  rm -rf "$work/$s"
  bin=$runner
  case $s in efficient-before*) bin=$BEFORE/mrbridge ;; esac
  seed=$RUN_SEED
  case $s in *.*) seed=$((RUN_SEED + ${s##*.} - 1)) ;; esac
  python3 - "$bin" "$work" "$s" "$seed" "${OPTS:-}" <<'PY'
import resource, subprocess, sys
runner, work, s, seed, opts = sys.argv[1:6]
sampler = s.split("-")[0].split(".")[0]
extra = opts.split() if sampler == "efficient" else []
subprocess.run([runner, "run", work + "/input.mat", "--chains", "4", "--jobs", "4", "--seed", seed,
                "--sampler", sampler, "--dir", work + "/" + s] + extra, check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
open(work + "/" + s + "/cpu_seconds", "w").write("%.3f\n" % (ru.ru_utime + ru.ru_stime))
PY
  "$runner" summary "$work/$s" > "$work/$s/summary.txt"
done

python3 - "$work" "$ITER" "$BURN" "${STAN:-}" $samplers <<'PY'
import csv, math, re, sys
work, niter, nburn, stan = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
samplers = sys.argv[5:]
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
                   rhat_sel=rhat_sel, rhat_all=rhat_all, n=len(sel),
                   means={r["parameter"]: (float(r["mean"]), float(r["mcse_mean"])) for r in sel})
print(f"input: {work}/input.mat; 4 chains x {niter} iterations ({nburn} burn-in), {draws} draws per sampler")
print(f"quantities: sigma2, the six drift intercepts, mu[2], mu[3], the free loadings, SIG ({rows[samplers[0]]['n']})")
print()
to_stan = " ESS / CPU s over STAN's |" if stan else ""
print(f"| sampler | min bulk ESS (quantity) | ESS / iteration | CPU s (4 chains) | ESS / CPU s |{to_stan} max R-hat (those) | max R-hat (all 51) |")
print("|---|---|---|---|---|---|---|" + ("---|" if stan else ""))
for s in samplers:
    r = rows[s]
    x = f" {r['per_cpu'] / float(stan):.1f} |" if stan else ""
    print(f"| {s} | {r['ess']:.0f} ({r['name']}) | {r['per_it']:.4f} | {r['cpu']:.0f} | {r['per_cpu']:.2f} |{x} {r['rhat_sel']:.4f} | {r['rhat_all']:.4f} |")
for s in samplers:
    if not s.startswith("standard"): continue
    st = rows[s]
    for e_name in samplers:
        if e_name.startswith("standard") or e_name.split(".")[1:] != s.split(".")[1:]: continue
        e = rows[e_name]
        print(f"| ratio {e_name} / {s} | | {e['per_it'] / st['per_it']:.2f} | | {e['per_cpu'] / st['per_cpu']:.2f} | | |")
# Means of the quantities: each run against the first, z = difference over the combined MCSE.
first = samplers[0]
print()
print(f"largest |z| of the means against {first} (difference over the combined Monte Carlo standard error):")
for s in samplers[1:]:
    zs = [(abs(m - rows[first]["means"][p][0]) / math.hypot(e, rows[first]["means"][p][1]), p)
          for p, (m, e) in rows[s]["means"].items()]
    z, p = max(zs)
    print(f"  {s}: {z:.2f} ({p})")
PY
