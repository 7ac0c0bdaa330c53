// Command-line plumbing of the runner: how a usage error is shown.
#pragma once

#include "base/usage.h"

namespace mrb {

// Prints a usage error as the runner shows it on standard error and returns kExitUsage.
int report_usage_error(const UsageError& e);

}  // namespace mrb
