// Chains as a Slurm array job (`run INPUT.mat --chains K --slurm ... --dir D`): the task script
// every array task runs (slurm_chain_task.sh, embedded at build time) and the submission.
#pragma once

#include <string>
#include <vector>

#include "driver/sampler.h"
#include "jobs/slurm.h"

namespace mrb {

// What the array script of `run --chains K --slurm` needs.
struct ChainsScriptPlan {
  std::string runner;     // absolute path of this runner
  std::string input;      // absolute path of the input file
  std::string base;       // absolute path of the run directory D
  std::vector<long> seeds;  // seed of chain k at k - 1
  std::vector<std::string> chain_args;  // further options of run that every chain gets, as given
  bool requeue = false;
};
// The bash script: task k runs chain k exactly as `run --chains` runs it locally,
//   <runner> run <input> --seed s_k --dir D/chain-k --log D/chain-k/console.log [chain_args]
// with standard output and error in D/chain-k/stdout.log and stderr.log, and leaves its exit
// status in D/slurm/chain-k.exit. A task that Slurm restarts (requeue) resumes with
// `<runner> run --resume D/chain-k` when the chain directory holds a checkpoint (a file named
// checkpoint*), else it moves the partial directory aside to chain-k.attempt-<time> and starts
// afresh. With requeue the script traps the SIGTERM that --signal=B:TERM@120 sends before the
// time limit, passes it to the chain (which stops, checkpointing when it can), and requeues the
// task when a checkpoint exists and the job is still running (not cancelled).
// The script is src/jobs/slurm_chain_task.sh with the plan's values filled in, each path and
// chain argument one single-quoted word (sh_quote).
std::string chains_script(const ChainsScriptPlan& plan);

// A chains run to submit, as `run INPUT.mat --chains K --slurm ...` was given.
struct SlurmChainsRun {
  std::string input;   // the input file as given
  std::string dir;     // the run directory D as given
  long chains = 0;     // K
  long seed = 0;       // base seed; 0: drawn at random (and recorded as such)
  SlurmOptions slurm;
  std::vector<std::string> chain_args;  // options of run that every chain gets (checked by run's table)
  Sampler sampler = Sampler::Standard;  // the chains' sampler, for chains.json
  std::string init = "input";           // the chains' kind of start (in chain_args too), for chains.json
  double init_scale = 1.0;
};

// Writes D/chains.sbatch and D/chains.json, submits the array job with sbatch and prints its id
// on standard output (a note on standard error). Returns the exit status: 0, or 3 when sbatch is
// not on PATH, the files cannot be written or sbatch refuses the job (said on standard error).
// Throws UsageError("run", ...) before anything is submitted when the input file cannot be
// read, D cannot be made or D already holds a chains run.
int submit_chains_to_slurm(const SlurmChainsRun& run);

}  // namespace mrb
