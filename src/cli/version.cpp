// Version string of the runner.
#include "cli/commands.h"
namespace mrb {
const char* runner_version() { return MRBRIDGE_VERSION; }
}  // namespace mrb
