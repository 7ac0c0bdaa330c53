// Independent chains of the runner: `run INPUT.mat --chains K [--jobs J] [--seed N] --dir D`
// and its continuation `--resume D`, on the pool of chain processes (jobs/chain_pool.h).
//
// Chain k = 1 ... K runs as its own process, `<runner> run INPUT --seed s_k --dir D/chain-k
// --log D/chain-k/console.log --progress-fd 3`, executed directly (never through a shell), with
// standard output and error in D/chain-k/stdout.log and D/chain-k/stderr.log. D/chains.json
// records the run.
#pragma once

#include <string>
#include <vector>

#include "driver/sampler.h"
#include "jobs/chain_pool.h"
#include "jobs/process.h"
#include "posterior/chains_record.h"

namespace mrb {

// What a chains run is asked to do (the options of `run --chains`, already checked).
struct ChainsRunOptions {
  std::string input;   // the input file; with resume, empty for the one the record names
  std::string dir;     // the run directory D
  std::string resume;  // not empty: continue the unfinished chains of this directory (= dir)
  long chains = 0;     // K
  long jobs = 0;       // at most this many chains at once; 0: one per processor
  long seed = 0;       // base seed N; 0: drawn at random
  Sampler sampler = Sampler::Standard;
  std::string init = "input";  // where the chains start: input, prior or a file (its values for all)
  double init_scale = 1.0;     // --init-scale of the prior draw
  std::vector<std::string> chain_args;  // options of run that every chain gets, as given (with --init)
};

// Runs the chains with a progress display on standard error and the outcome after it; returns
// the exit status (0, 4 when a chain failed, 128 + the signal that stopped the run, 64 or 3
// with a message when the run cannot begin). Throws UsageError when a --resume does not fit
// the directory's record.
int run_chains(const ChainsRunOptions& o);

// The path with its symbolic links resolved (realpath); as given when it cannot be resolved.
std::string real_path_or_given(const std::string& path);

}  // namespace mrb
