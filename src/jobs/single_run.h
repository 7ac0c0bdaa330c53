// One run of the runner in its directory: `run INPUT.mat [--dir D] ...` and its continuation
// `run --resume D`. The directory holds one run at a time (jobs of posterior/rundir.h: its lock,
// its files, --overwrite, a directory put back to its checkpoint); the run itself goes through
// execute_run (jobs/runner.h).
#pragma once

#include <string>

#include "driver/sampler.h"

namespace mrb {

// A fresh run, its options already checked one by one.
struct SingleRunOptions {
  std::string input;          // the input .mat file, relative to the working directory
  std::string dir;            // run directory, created with its parents; "" for the working one
  std::string log;            // the console stream's file; "" for standard output
  long seed = 0;              // 1 ... 100000; 0 draws one
  int progress_fd = -1;       // machine-readable progress lines to this descriptor
  int threads = 1;
  bool overwrite = false;     // remove an earlier run's files first
  int checkpoint_every = -1;  // iterations between checkpoints; -1 for the runner's default
  Sampler sampler = Sampler::Standard;
  bool vector_pass = false, path_store_binary = false, draws_csv = false;
  std::string init = "input";  // where the run starts: input, prior, or a file (driver/start_values.h)
  double init_scale = 1.0;     // the spread of the prior draw relative to the prior's
};

// The continuation of a run from its checkpoint, with the run's own settings.
struct ResumeOptions {
  std::string dir;            // the run's directory
  std::string input;          // the input file; "" for the one the run recorded
  int progress_fd = -1;
  int threads = 1;
};

// Each returns the run's exit status as execute_run gives it. Both throw UsageError (before
// anything is written) for a directory that cannot hold the run or be continued, an input that
// cannot be read, or another run's files in the directory; bad cells are reported as errors.
int run_in_directory(const SingleRunOptions& o);
int resume_in_directory(const ResumeOptions& o);

}  // namespace mrb
