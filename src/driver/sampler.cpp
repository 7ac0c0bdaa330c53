// Sampler names and the sampler's own input checks.
#include "driver/sampler.h"

#include <cstdint>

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
  if (s != Sampler::Efficient) return;
  if (in.d != 1)
    fail("mrbridge:input:samplerDimension",
         "the efficient sampler needs one latent state component: the scalar d must be 1, got " +
             std::to_string(in.d));
  // The adaptation keeps every burn-in iteration's para (it shapes the kernels from the second
  // half of the rows so far), allocated when a resolution starts.
  const std::uint64_t rows = in.nburn > 0 ? static_cast<std::uint64_t>(in.nburn) : 0;
  const std::uint64_t cols = in.npara > 0 ? static_cast<std::uint64_t>(in.npara) : 0;
  const std::uint64_t bytes = rows * cols * sizeof(double);  // both below 2^31: no overflow
  if (bytes > kWorkspaceLimitBytes)
    fail("mrbridge:input:tooLarge",
         "the run is too large for the efficient sampler: its adaptation keeps every burn-in iteration's para, nburn = " +
             std::to_string(in.nburn) + " rows of npara = " + std::to_string(in.npara) + " values, about " +
             std::to_string(bytes >> 20) + " MiB, more than the limit of " +
             std::to_string(kWorkspaceLimitBytes >> 20) + " MiB");
}

}  // namespace mrb
