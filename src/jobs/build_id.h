// The identity of the running executable, kept with checkpoints so that a run is only ever
// continued by the build that started it.
#pragma once

#include <string>

namespace mrb {

// "gnu:<hex>" from the executable's GNU build-id note when it has one, else "sha256:<hex>" of
// the executable's bytes (/proc/self/exe); "" when neither can be had.
std::string executable_build_id();

}  // namespace mrb
