// The DIR argument of the commands that read a run directory.
#include "cli/dir_args.h"

#include "base/paths.h"
#include "base/usage.h"
#include "cli/args.h"

namespace mrb {

// The directory argument of summary, report and export: one, and an existing directory (a usage
// error otherwise, as for every command).
std::string directory_argument(const std::string& command, const std::vector<std::string>& args) {
  const std::string dir = single_positional(command, args, "directory");
  if (!path_exists(dir)) throw UsageError(command, dir + " is not a directory: it does not exist");
  if (!is_directory(dir)) throw UsageError(command, dir + " is not a directory");
  return dir;
}

}  // namespace mrb
