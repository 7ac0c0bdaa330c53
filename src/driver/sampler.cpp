// Sampler names and the sampler's own input checks.
#include "driver/sampler.h"

#include <cstdint>

#include "base/error.h"
#include "numeric/philox_stream.h"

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
  // Each subject's path update draws from a stream numbered by the resolution and by the update's
  // index within the iteration (numeric/philox_stream.h), 2^16 of each; the cycle makes five path
  // updates (EfficientSampler::kRounds).
  if (in.nres > static_cast<int>(kMaxStreamResolutions))
    fail("mrbridge:input:tooLarge", "the efficient sampler numbers at most " + std::to_string(kMaxStreamResolutions) +
                                         " resolutions: the scalar nres is " + std::to_string(in.nres));
  if (static_cast<std::uint64_t>(in.nrep) * 5 > kMaxStreamUpdates)
    fail("mrbridge:input:tooLarge", "the efficient sampler numbers at most " + std::to_string(kMaxStreamUpdates) +
                                         " path updates per iteration, five per update cycle: the scalar nrep is " +
                                         std::to_string(in.nrep) + ", at most " +
                                         std::to_string(kMaxStreamUpdates / 5) + " for this sampler");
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
