// The option table of `mrbridge run`, shared by the single run and by `run --chains`, so that an
// option added here is known to both (an option that each chain must also get is appended to
// RunCommandOptions::chain_args by its row, and every chain's own `run` receives it).
#pragma once

#include <string>
#include <vector>

#include "cli/args.h"
#include "driver/sampler.h"

namespace mrb {

struct RunCommandOptions {
  std::vector<std::string> inputs;  // positional arguments (exactly one input file is wanted)
  std::string dir, log;
  long seed = 0;  // 0: not given
  int progress_fd = -1;
  long chains = 0;  // 0: not given
  long jobs = 0;    // 0: not given
  int threads = 1;  // threads of the per-subject sums (0 given: every processor)
  bool overwrite = false;    // --overwrite: remove an earlier run's files first
  int checkpoint_every = -1; // --checkpoint-every N; -1: not given (the runner's default, 100)
  bool checkpoint_every_given() const { return checkpoint_every >= 0; }
  std::string resume;        // --resume DIR; empty: not given
  bool vector_pass = false;         // --vector-pass
  bool path_store_binary = false;   // --path-store binary
  bool draws_csv = false;           // --draws-csv
  Sampler sampler = Sampler::Standard;
  bool sampler_given = false;       // --sampler
  bool no_vector_pass = false;      // --no-vector-pass
  bool path_store_given = false;    // --path-store
  std::string init;                 // --init prior | input | FILE; empty: not given
  double init_scale = 1.0;          // --init-scale S
  bool init_scale_given = false;
  std::vector<std::string> chain_args;  // options passed on to every chain's run, as given
};

// The runner's default configuration, for the options not given: the efficient sampler with the
// vector pass and the binary path store (turned off by --no-vector-pass, --path-store text), the
// fastest exact configuration measured on 20 subjects x 11 occasions (the draws file cost 15 %
// more); --sampler standard alone is the plug-in's standard run. chains: the starts default to 'prior' (else 'input').
void resolve_run_defaults(RunCommandOptions* o, bool chains);

// Appends what resolve_run_defaults implied to o->chain_args, so that every chain (and one started
// later, from chains.json) gets the same run whatever a later runner's defaults are: the sampler
// and its fast set when --sampler was not given, --init (a file by its absolute path) and
// --init-scale.
void add_resolved_chain_args(RunCommandOptions* o);

// Adds the rows of run's table to cl; values land in *o. chains_help: the table is the one
// 'run --chains K --help' shows (wording of --seed and --dir for chains).
void add_run_options(CommandLine& cl, RunCommandOptions* o, bool chains_help);

// The usage line, description and footer of 'run --help' and of 'run --chains K --help'.
CommandLine run_command_line(RunCommandOptions* o);
CommandLine run_chains_command_line(RunCommandOptions* o);

}  // namespace mrb
