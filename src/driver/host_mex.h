// The host table of MATLAB and GNU Octave (implemented in host_mex.cpp, the only place that
// reaches the MEX interface for it).
#pragma once

#include "driver/host.h"

namespace mrb {

// Console through mexPrintf, memory through mxMalloc/mxFree, and the seed from the host's
// randi(100000). The seed operation throws Error("mrbridge:seed", ...) when the host's draw
// fails or is not a whole number from 1 to 100000. No progress hook.
Host mex_host();

}  // namespace mrb
