// The Slurm options of the commands that submit to Slurm (`run --chains K --slurm`, `sbc
// --slurm`): their rows in a command's option table and the checks of what was given.
#pragma once

#include <string>

#include "cli/args.h"
#include "jobs/slurm.h"

namespace mrb {

// Adds the rows --slurm, --partition, --time, --mem, --account, --sbatch-arg (repeatable) and
// --requeue to cl; values land in *o. A bad value is a UsageError: an empty one, an
// --sbatch-arg that is not an sbatch option or one the runner sets itself.
void add_slurm_options(CommandLine& cl, SlurmOptions* o);

// Throws UsageError("<command>", "<option> needs --slurm") when Slurm options were given
// without --slurm.
void check_slurm_options(const std::string& command, const SlurmOptions& o);

}  // namespace mrb
