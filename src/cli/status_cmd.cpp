// `mrbridge status DIR`: its option table, the report (jobs/status.cpp) and the exit status.
#include <string>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "jobs/status.h"

namespace mrb {

// Takes one directory from the command line and hands it to report_status, whose return value
// becomes the exit status unchanged. The number of arguments and the existence of the directory
// are checked first, so a mistyped path ends as a usage error and not as a state of some chain.
// Usage errors thrown anywhere on the way, report_status included, are reported here.
int cmd_status(int argc, char** argv) {
  try {
    std::vector<std::string> dirs;
    CommandLine cl("status", "mrbridge status DIR",
                   "Shows, for each chain of the chains run in DIR (local or submitted to Slurm), whether it\n"
                   "is pending, running, finished or failed, the resolution and iteration it reached and the\n"
                   "time it still needs, then the combined progress. Chains on Slurm are looked up with squeue\n"
                   "and sacct (or, without Slurm accounting, from the exit records the batch script leaves in\n"
                   "DIR/slurm); their outcome is written back to DIR/chains.json, so that summary and report\n"
                   "take the finished chains. A directory of one run (no chains.json) is shown as one chain.",
                   "Exit status:\n"
                   "  0   every chain finished\n"
                   "  1   every chain ended, and at least one failed (or was stopped or never started)\n"
                   "  2   some chain is still pending or running\n"
                   "  3   the state of some chain could not be found out (e.g. squeue could not be run, or\n"
                   "      its run.json cannot be read)\n"
                   "  64  usage error, or DIR holds no run\n");
    cl.positionals("DIR", "a chains run's directory, or one run's", &dirs);
    // A false return ends the command with success, before a missing directory argument could
    // count as an error.
    if (!cl.parse(argc, argv)) return kExitOk;
    StatusOptions o;
    o.dir = single_positional("status", dirs, "directory");
    if (!is_directory(o.dir)) throw UsageError("status", o.dir + ": not a directory");
    return report_status(o);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
}

}  // namespace mrb
