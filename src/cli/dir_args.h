// The DIR argument of the commands that read a run directory (summary, report, export).
#pragma once

#include <string>
#include <vector>

namespace mrb {

// Exactly one, an existing directory; otherwise UsageError (exit status 64).
std::string directory_argument(const std::string& command, const std::vector<std::string>& args);

}  // namespace mrb
