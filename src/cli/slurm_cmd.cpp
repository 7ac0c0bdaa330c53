// `mrbridge run INPUT.mat --chains K --slurm ... --dir D` (reached through run --chains): its
// option table, the submission (jobs/slurm_chains.cpp) and the exit status.
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/run_options.h"
#include "cli/slurm_options.h"
#include "jobs/slurm_chains.h"

namespace mrb {

int cmd_run_chains_slurm(int argc, char** argv) {
  SlurmChainsRun run;
  try {
    std::vector<std::string> inputs;
    std::vector<std::string> passed;  // options of run's own table, for every chain
    CommandLine cl("run",
                   "mrbridge run INPUT.mat --chains K --slurm [--partition P] [--time T] [--mem M]\n"
                   "             [--account A] [--sbatch-arg ARG]... [--requeue] [--seed N] --dir DIR",
                   "Writes DIR/chains.sbatch, an array job of K tasks in which task k runs chain k exactly as\n"
                   "'mrbridge run INPUT.mat --chains K --seed N --dir DIR' would run it here (same seed, same\n"
                   "DIR/chain-k, byte-identical files), submits it with sbatch and returns at once. chains.json\n"
                   "records the job id, the script, the sbatch command line and the seeds; 'mrbridge status\n"
                   "DIR' follows the chains (and brings chains.json up to date for summary and report).");
    cl.positionals("INPUT.mat", "the input file", &inputs);
    cl.value("--chains", "K", "number of chains (1 to 10000)",
             [&](const std::string& v) { run.chains = parse_long("run", "--chains", v, 1, 10000); });
    cl.value("--seed", "N", "base seed as for --chains (default: drawn at random and recorded)",
             [&](const std::string& v) { run.seed = parse_long("run", "--seed", v, 1, 100000); });
    cl.value("--dir", "DIR", "run directory (created if missing; must not hold an earlier chains run)",
             [&](const std::string& v) {
               if (v.empty()) throw UsageError("run", "--dir needs a directory name");
               run.dir = v;
             });
    add_slurm_options(cl, &run.slurm);
    // Options of run's table that every chain takes with one value; run's table checks them below.
    for (const char* n : {"--threads", "--sampler", "--path-store", "--checkpoint-every", "--init", "--init-scale"})
      cl.hidden(n, "V", [&passed, n](const std::string& v) {
        passed.push_back(n);
        passed.push_back(v);
      });
    // Options of a local chains run that have no meaning here.
    cl.hidden("--jobs", "J", [](const std::string&) {
      throw UsageError("run", "--jobs does not apply with --slurm (every chain is its own array task)");
    });
    for (const char* n : {"--log", "--progress-fd"})
      cl.hidden(n, "V", [n](const std::string&) {
        throw UsageError("run", std::string(n) + " is set for each chain by --chains (console in DIR/chain-k/console.log)");
      });
    if (!cl.parse(argc, argv)) return kExitOk;
    if (run.chains == 0) throw UsageError("run", "--chains is missing");
    run.input = single_positional("run", inputs, "input file");
    if (run.dir.empty()) throw UsageError("run", "--dir is needed with --chains");
    // run's own table checks the options the chains get, as a local chains run would.
    {
      std::vector<std::string> words = {run.input, "--chains", std::to_string(run.chains), "--dir", run.dir};
      words.insert(words.end(), passed.begin(), passed.end());
      std::vector<char*> av;
      for (std::string& w : words) av.push_back(w.data());
      RunCommandOptions o;
      CommandLine chains_cl = run_chains_command_line(&o);
      chains_cl.parse(static_cast<int>(av.size()), av.data());
      resolve_run_defaults(&o, true);
      add_resolved_chain_args(&o);
      run.chain_args = o.chain_args;
      run.sampler = o.sampler;
      run.init = o.init;
      run.init_scale = o.init_scale;
    }
    return submit_chains_to_slurm(run);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
}

}  // namespace mrb
