// The command `run INPUT.mat --chains K` (and `--resume D`): its options, checked, handed to the
// chains run (jobs/chains.h), or to Slurm with --slurm.
#include <cstring>

#include "base/error.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/run_options.h"
#include "jobs/chains.h"

namespace mrb {

int cmd_run_chains(int argc, char** argv) {
  // Chains submitted to Slurm instead of run here: slurm.cpp.
  for (int i = 0; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (!std::strcmp(argv[i], "--slurm")) return cmd_run_chains_slurm(argc, argv);
  ChainsRunOptions run;
  try {
    RunCommandOptions o;
    CommandLine cl = run_chains_command_line(&o);
    if (!cl.parse(argc, argv)) return kExitOk;
    if (!o.log.empty() || o.progress_fd >= 0)
      throw UsageError("run", std::string(o.log.empty() ? "--progress-fd" : "--log") +
                                  " is set for each chain by --chains (console in DIR/chain-k/console.log)");
    if (o.overwrite) throw UsageError("run", "--overwrite is not for chains runs: give a new --dir (or --resume DIR)");
    run.resume = o.resume;
    if (!run.resume.empty()) {
      if (o.seed) throw UsageError("run", "--resume continues the chains with their own seeds: --seed cannot be given");
      if (o.checkpoint_every_given())
        throw UsageError("run", "--resume keeps the chains' checkpoint interval: --checkpoint-every cannot be given");
      if (!o.init.empty() || o.init_scale_given)
        throw UsageError("run", "--resume continues the chains from their own starts: --init and --init-scale cannot be given");
      if (o.sampler_given)
        throw UsageError("run", "--resume continues the chains with their own sampler: --sampler cannot be given");
      if (!o.dir.empty() && real_path_or_given(o.dir) != real_path_or_given(run.resume))
        throw UsageError("run", "--resume names the run's directory: --dir cannot name another");
      if (o.inputs.size() > 1)
        throw UsageError("run", "only one input file may be given (got '" + o.inputs[0] + "' and '" + o.inputs[1] + "')");
      if (!o.inputs.empty()) run.input = o.inputs[0];
      o.dir = run.resume;
    } else {
      run.input = single_positional("run", o.inputs, "input file");
      resolve_run_defaults(&o, true);
      add_resolved_chain_args(&o);
      run.init = o.init;
      run.init_scale = o.init_scale;
    }
    if (o.dir.empty()) throw UsageError("run", "--dir is needed with --chains");
    run.dir = o.dir;
    run.chains = o.chains;
    run.jobs = o.jobs;
    run.seed = o.seed;
    run.chain_args = o.chain_args;
    run.sampler = o.sampler;
    return run_chains(run);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
}

}  // namespace mrb
