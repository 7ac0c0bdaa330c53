// Command-line plumbing of the runner: how a usage error is shown.
#include "cli/options.h"

#include <cstdio>
#include <string>

#include "base/error.h"

namespace mrb {

int report_usage_error(const UsageError& e) {
  std::string cmd = e.command().empty() ? std::string("mrbridge") : "mrbridge " + e.command();
  std::fprintf(stderr, "mrbridge: %s\nTry '%s --help' for more information.\n", e.what(),
               cmd.c_str());
  return kExitUsage;
}

}  // namespace mrb
