#!/bin/bash
# Mixing of the drift intercepts as subjects grow: two builds' efficient samplers side by side
# on the 20- and the 200-subject anchor inputs (4 chains each, run --chains), at the same time
# and with the same cores, then per input and build: the slowest quantities' integrated
# autocorrelation time (stored draws over bulk ESS, from `mrbridge summary`), the
# intercepts+bridge move's acceptance (adapt0.txt), CPU per iteration, min bulk ESS per
# CPU-second, and the ratio of the 200- to the 20-subject autocorrelation time. A benchmark, not
# a test: the table goes to docs/performance.md by hand.
#
# Usage: bench/intercepts_mixing.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [WORK_DIR]
#   ITER20 (4000) / BURN20 (1000), ITER200 (2000) / BURN200 (500): iterations and burn-in written
#   into copies of the inputs (octave-cli); INPUTS (/work/shared/bench) holds anchor-20.mat and
#   anchor-200.mat; RUN_SEED (11); JOBS (2): chains at once per build, so 2 * JOBS cores.
set -euo pipefail
before=$1 after=$2
work=${3:-$(mktemp -d /tmp/mrbridge-mixing-bench.XXXXXX)}
INPUTS=${INPUTS:-/work/shared/bench}
ITER20=${ITER20:-4000} BURN20=${BURN20:-1000} ITER200=${ITER200:-2000} BURN200=${BURN200:-500}
RUN_SEED=${RUN_SEED:-11} JOBS=${JOBS:-2}
mkdir -p "$work"
octave-cli --eval "
load('$INPUTS/anchor-20.mat'); scalars{1}=$ITER20; scalars{2}=$BURN20; save('-v7','$work/a20.mat','scalars','data');
load('$INPUTS/anchor-200.mat'); scalars{1}=$ITER200; scalars{2}=$BURN200; save('-v7','$work/a200.mat','scalars','data');" \
  > /dev/null 2>&1 || true
[ -f "$work/a200.mat" ] || { echo "could not write the inputs' copies" >&2; exit 1; }

run_one() {  # build label input (a fresh directory each time)
  rm -rf "$work/$2-$3"
  python3 - "$1/mrbridge" "$work" "$2-$3" "$3" "$RUN_SEED" "$JOBS" <<'PY'
import resource, subprocess, sys
runner, work, name, inp, seed, jobs = sys.argv[1:7]
subprocess.run([runner, "run", f"{work}/{inp}.mat", "--chains", "4", "--jobs", jobs, "--seed", seed,
                "--sampler", "efficient", "--dir", f"{work}/{name}"], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
open(f"{work}/{name}/cpu_seconds", "w").write("%.3f\n" % (ru.ru_utime + ru.ru_stime))
PY
  "$1/mrbridge" summary "$work/$2-$3" > "$work/$2-$3/summary.txt"
}

for inp in a20 a200; do
  run_one "$before" before "$inp" &
  run_one "$after" after "$inp" &
  wait
done

python3 - "$work" "$ITER20" "$BURN20" "$ITER200" "$BURN200" <<'PY'
import csv, glob, re, sys
work = sys.argv[1]
it = {"a20": (int(sys.argv[2]), int(sys.argv[3])), "a200": (int(sys.argv[4]), int(sys.argv[5]))}
keep = re.compile(r"^(sigma2|(rate|target|exponent)[12]\.intercept|mu\[[23]\]|lambda\[\d+\]|SIG\[\d+\])$")
def move_rate(d, name):
    att = acc = 0
    for f in glob.glob(f"{d}/chain-*/adapt0.txt"):
        for line in open(f):
            w = line.split()
            if len(w) == 5 and w[0] == name:
                att += int(w[1]); acc += int(w[2])
    return acc / att if att else float("nan")
rows = {}
for b in ("before", "after"):
    for inp in ("a20", "a200"):
        d = f"{work}/{b}-{inp}"
        niter, nburn = it[inp]
        draws = 4 * (niter - nburn)
        sel = [r for r in csv.DictReader(open(f"{d}/summary.csv")) if keep.match(r["parameter"])]
        ess = sorted((float(r["ess_bulk"]), r["parameter"]) for r in sel)
        cpu = float(open(f"{d}/cpu_seconds").read())
        slow = [f"{p} {draws / e:.1f}" for e, p in ess[:3]]
        rows[b, inp] = dict(tau=draws / ess[0][0], slow=", ".join(slow), ess=ess[0][0],
                            cpu_it=cpu / (4 * niter), per_cpu=ess[0][0] / cpu,
                            bridge=move_rate(d, "intercepts+bridge"), path=move_rate(d, "intercepts+path"),
                            rhat=max(float(r["rhat"]) for r in sel))
print(f"4 chains each; anchor-20 {it['a20'][0]} iterations ({it['a20'][1]} burn-in), "
      f"anchor-200 {it['a200'][0]} ({it['a200'][1]} burn-in)")
print()
print("| build | input | slowest quantities: autocorrelation time (iterations) | min bulk ESS | max R-hat | intercepts+bridge acceptance | intercepts+path acceptance | CPU ms / iteration | min ESS / CPU s |")
print("|---|---|---|---|---|---|---|---|---|")
for (b, inp), r in rows.items():
    print(f"| {b} | {inp} | {r['slow']} | {r['ess']:.0f} | {r['rhat']:.4f} | {r['bridge']:.3f} | {r['path']:.3f} | {1000 * r['cpu_it']:.2f} | {r['per_cpu']:.3f} |")
for b in ("before", "after"):
    print(f"| {b} | ratio 200 / 20 subjects, slowest autocorrelation time | {rows[b, 'a200']['tau'] / rows[b, 'a20']['tau']:.2f} | | | | | | |")
PY
