#!/bin/bash
# Before and after a change that must not change behaviour: two builds run the same analyses and
# their outputs are compared byte for byte. Each case writes a run directory and a console
# stream; everything but the parts that hold times or the build's identity must be equal.
#
#   bench/same-outputs.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [scratch dir]
#
# A build directory holds the runner (mrbridge) and, where Octave was found, the plug-in
# (mrbridge.mex). Cases: the standard and the efficient sampler at 1 and 3 threads over two
# resolutions, the point-wise path update and the vector pass with the binary path store, two
# chains, what summary, report and export make of them, simulate, the commands' help and usage
# errors; and, with Octave, the plug-in called with two arguments and with an options struct.
# Prints one line per case and exits 1 when any case differs.
set -u
B=$(cd "$1" && pwd)
A=$(cd "$2" && pwd)
W=${3:-${TMPDIR:-/tmp}/mrbridge-same-outputs}
rm -rf "$W"
mkdir -p "$W"
bad=0

say() { printf '%-58s %s\n' "$1" "$2"; }

# Compares two trees; run.json and chains.json hold times and the build's identity and are
# compared with those fields taken out; a chain's stderr.log holds its progress rates.
same_tree() {  # name before after
  local name=$1 b=$2 a=$3
  if ! diff -r -x run.json -x chains.json -x stderr.log -x '*.nc' -x sim.mat "$b" "$a" > "$W/diff.txt" 2>&1; then
    say "$name" "DIFFER: $(head -3 "$W/diff.txt" | tr '\n' ' ')"
    bad=1
    return
  fi
  local f
  for f in $(cd "$b" && find . -name run.json -o -name chains.json); do
    if ! cmp -s <(scrub "$b/$f") <(scrub "$a/$f"); then
      say "$name" "DIFFER in $f"
      bad=1
      return
    fi
  done
  say "$name" "same"
}

# Times, durations and build identities taken out of a record.
scrub() {
  sed -E -e 's/"(started|finished|updated|utc_[a-z]*|time|build|build_id|executable|seconds|resolution_seconds|cpu_seconds|elapsed)": *("[^"]*"|\[[^]]*\]|[0-9.eE+-]+)/"\1": X/g' \
    -e 's#/(before|after)/#/SIDE/#g' "$1"
}

same_file() {  # name before after
  if cmp -s "$2" "$3"; then say "$1" "same"; else say "$1" "DIFFER"; bad=1; fi
}

"$A/mrbridge" simulate --out "$W/in.mat" --subjects 6 --occasions 5 --steps 2 --resolutions 2 \
  --iterations 300 --burn-in 100 --seed 4 > /dev/null
"$A/mrbridge" simulate --out "$W/pooled.mat" --subjects 5 --occasions 4 --steps 2 --resolutions 2 \
  --iterations 200 --burn-in 100 --seed 9 --pooled-design --format 7.3 > /dev/null

run_case() {  # name input options...
  local name=$1 in=$2
  shift 2
  local side
  for side in before after; do
    local bin=$B/mrbridge
    [ "$side" = after ] && bin=$A/mrbridge
    mkdir -p "$W/$side"
    rm -rf "$W/$side/$name"
    (cd "$W/$side" && "$bin" run "$in" --seed 11 --dir "$name" "$@" > "$name.console" 2> "$name.stderr"
     echo $? > "$name.status")
  done
  same_tree "run $name ($*)" "$W/before/$name" "$W/after/$name"
  same_file "  console stream" "$W/before/$name.console" "$W/after/$name.console"
  same_file "  exit status" "$W/before/$name.status" "$W/after/$name.status"
}

run_case std1 "$W/in.mat" --sampler standard --threads 1
run_case std3 "$W/in.mat" --sampler standard --threads 3
run_case eff1 "$W/in.mat" --sampler efficient --threads 1
run_case eff3 "$W/in.mat" --sampler efficient --threads 3
run_case pooled "$W/pooled.mat" --sampler standard --threads 2
run_case vec "$W/in.mat" --sampler efficient --vector-pass --path-store binary --draws-csv
run_case chains "$W/in.mat" --chains 2 --jobs 2 --sampler efficient

# The readers: both builds read copies of the same run directories (the before build's), so
# that times recorded in them are the same for both.
for side in before after; do
  bin=$B/mrbridge
  [ "$side" = after ] && bin=$A/mrbridge
  mkdir -p "$W/read-$side"
  cp -a "$W/before/chains" "$W/before/std1" "$W/read-$side/"
  (cd "$W/read-$side" &&
   "$bin" summary chains > summary.txt 2>&1; echo "summary $?" >> summary.txt
   "$bin" summary std1 --resolution 1 > summary-std.txt 2>&1; echo "summary $?" >> summary-std.txt
   "$bin" report chains --input "$W/in.mat" > report.txt 2>&1; echo "report $?" >> report.txt
   "$bin" report std1 > report-std.txt 2>&1; echo "report $?" >> report-std.txt
   "$bin" export chains --format csv > export.txt 2>&1; echo "export $?" >> export.txt
   "$bin" export std1 --format csv > export-std.txt 2>&1; echo "export $?" >> export-std.txt
   "$bin" status chains > status.txt 2>&1; echo "status $?" >> status.txt
   "$bin" simulate --out sim.mat --subjects 3 --occasions 3 --format 5 > simulate.txt 2>&1
   for c in "" run simulate demo summary status sbc report export; do
     "$bin" $c --help > "help-$c.txt" 2>&1; echo "$?" >> "help-$c.txt"
     "$bin" $c --no-such-option > "usage-$c.txt" 2>&1; echo "$?" >> "usage-$c.txt"
   done
   "$bin" run --chains 2 --slurm --partition 'a b' > usage-slurm.txt 2>&1; echo "$?" >> usage-slurm.txt
   "$bin" run in.mat --chains 2 --slurm --sbatch-arg x --dir s > usage-sbatch.txt 2>&1; echo "$?" >> usage-sbatch.txt
   "$bin" status > usage-status.txt 2>&1; echo "$?" >> usage-status.txt
   "$bin" sbc --replicates 0 --dir x > usage-sbc.txt 2>&1; echo "$?" >> usage-sbc.txt)
done
same_tree "summary, report, export, status, simulate, help, usage" "$W/read-before" "$W/read-after"
# A .mat file's first 128 bytes are its header text, with the time it was written.
if cmp -s -i 128 "$W/read-before/sim.mat" "$W/read-after/sim.mat"; then say "simulate's file" "same"; else say "simulate's file" "DIFFER"; bad=1; fi

# The plug-in, with two arguments (the standard sampler, its files exactly) and with options.
if command -v octave-cli > /dev/null && [ -f "$B/mrbridge.mex" ] && [ -f "$A/mrbridge.mex" ]; then
  for side in before after; do
    build=$B
    [ "$side" = after ] && build=$A
    for opts in two std3 eff2; do
      d="$W/$side/plugin-$opts"
      rm -rf "$d"
      mkdir -p "$d/EY"
      case $opts in
        two) call="mrbridge(scalars, data)" ;;
        std3) call="mrbridge(scalars, data, struct('threads', 3))" ;;
        eff2) call="mrbridge(scalars, data, struct('sampler', 'efficient', 'threads', 2))" ;;
      esac
      (cd "$d" && octave-cli --no-gui --norc --no-history --quiet --eval \
        "addpath('$build'); load('$W/in.mat'); rand('state', 7); c = evalc('$(echo "$call" | sed "s/'/''/g")'); fid = fopen('../plugin-$opts.console', 'w'); fwrite(fid, c); fclose(fid);" \
        > /dev/null 2> "../plugin-$opts.stderr")
    done
  done
  for opts in two std3 eff2; do
    same_tree "plug-in $opts" "$W/before/plugin-$opts" "$W/after/plugin-$opts"
    same_file "  console stream" "$W/before/plugin-$opts.console" "$W/after/plugin-$opts.console"
  done
else
  say "plug-in" "skipped (no octave-cli or no mrbridge.mex in both builds)"
fi
exit $bad
