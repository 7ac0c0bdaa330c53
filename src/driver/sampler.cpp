// Sampler names and the sampler's own input checks.
#include "driver/sampler.h"

#include "base/error.h"

namespace mrb {

const char* sampler_name(Sampler s) { return s == Sampler::Efficient ? "efficient" : "standard"; }

bool sampler_from_name(const std::string& name, Sampler* out) {
  if (name == "standard") {
    *out = Sampler::Standard;
    return true;
  }
  if (name == "efficient") {
    *out = Sampler::Efficient;
    return true;
  }
  return false;
}

void check_sampler_inputs(Sampler s, const RunInputs& in) {
  if (s == Sampler::Efficient && in.d != 1)
    fail("mrbridge:input:samplerDimension",
         "the efficient sampler needs one latent state component: the scalar d must be 1, got " +
             std::to_string(in.d));
}

}  // namespace mrb
