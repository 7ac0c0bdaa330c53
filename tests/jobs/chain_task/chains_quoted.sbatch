#!/bin/bash
# Chains of one mrbridge analysis as a Slurm array job: task k runs chain k exactly as
# 'mrbridge run --chains' runs it on one machine. Written by 'mrbridge run --slurm'; the
# sbatch command line that submitted it is in chains.json.
set -u
runner='/home/o'\''neil/my tools/mrbridge'
input='/data/$(touch PWNED) `id` "x".mat'
base='/scratch/a b/it'\''s; rm -rf ~/
@BASE@ *?[z]'
seeds=(0 100000 7919)
nchains=2
chain_args=('--threads' '2' '--sampler' 'efficient' '--path-store' 'it'\''s $HOME')
k=${SLURM_ARRAY_TASK_ID:-}
case $k in
  ''|*[!0-9]*) echo "mrbridge: this script runs as a task of a Slurm array job" >&2; exit 64 ;;
esac
if [ "$k" -lt 1 ] || [ "$k" -gt "$nchains" ]; then
  echo "mrbridge: array task $k has no chain (1 to $nchains)" >&2
  exit 64
fi
seed=${seeds[$k]}
dir=$base/chain-$k
exitfile=$base/slurm/chain-$k.exit
rm -f -- "$exitfile"
has_checkpoint() {
  local f
  for f in "$dir"/checkpoint*; do [ -e "$f" ] && return 0; done
  return 1
}
restarts=${SLURM_RESTART_COUNT:-0}
if [ "$restarts" -gt 0 ] && has_checkpoint; then
  echo "mrbridge: chain $k resumes from its checkpoint (restart $restarts)" >&2
  "$runner" run --resume "$dir" </dev/null >>"$dir/stdout.log" 2>>"$dir/stderr.log" &
else
  if [ "$restarts" -gt 0 ] && [ -e "$dir" ]; then
    # Restarted without a checkpoint: the partial output is kept aside, the chain starts afresh.
    aside=$dir.attempt-$(date +%Y%m%dT%H%M%S)-$restarts
    echo "mrbridge: chain $k restarts afresh; its partial output moves to $aside" >&2
    mv -- "$dir" "$aside" || exit 73
  fi
  mkdir -p -- "$dir" || exit 73
  "$runner" run "$input" --seed "$seed" --dir "$dir" --log "$dir/console.log" "${chain_args[@]}" \
    </dev/null >"$dir/stdout.log" 2>"$dir/stderr.log" &
fi
child=$!
wait "$child"
status=$?
echo "$status" >"$exitfile.tmp" && mv -f -- "$exitfile.tmp" "$exitfile"
exit "$status"
