// The whole analysis of one call: checks, seeding, workspace, resolutions, clean-up.
#pragma once

#include "driver/inputs.h"

namespace mrb {

// Runs one complete analysis on the host's two cell arrays (16 run scalars, 26 data arrays).
// Bad input throws Error("mrbridge:input:...") before anything is seeded, allocated or written.
void mrbridge_run(const CellView& scalars, const CellView& data);

}  // namespace mrb
