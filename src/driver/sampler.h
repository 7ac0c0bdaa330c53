// Which update cycle a run uses, and the names the command line, the plug-in's options struct
// and the run records give it.
#pragma once

#include <string>

#include "driver/inputs.h"

namespace mrb {

// The standard cycle (the default), or the efficient sampler of driver/efficient.h (adaptive
// block proposals during burn-in and joint moves of parameters with the latent paths).
enum class Sampler { Standard, Efficient };

// "standard" / "efficient".
const char* sampler_name(Sampler s);
// Parses a sampler name; false (and *out untouched) when it is neither.
bool sampler_from_name(const std::string& name, Sampler* out);

// What the sampler needs of the inputs beyond read_inputs' checks: the efficient sampler
// requires one state component, else Error "mrbridge:input:samplerDimension" naming d. The
// standard sampler needs nothing more. Nothing is allocated or written.
void check_sampler_inputs(Sampler s, const RunInputs& in);

}  // namespace mrb
