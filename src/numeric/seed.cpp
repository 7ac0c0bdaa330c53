// The seeding at the start of a run: the ran2 state from the host's seed, the GSL generator.
#include "numeric/seed.h"

#include <cstdint>
#include <mutex>

namespace mrb {

gsl_rng* seed_generators(Host& host, GeneratorState& gen) {
  if (!gen.seeded) {
    const int64_t x = static_cast<int64_t>(host.seed());
    gen.seeded = true;
    gen.ran.dum = -x;
    host.printf("seed initialized %d.\n", static_cast<int>(gen.ran.dum));
  }
  gsl_rng* r = nullptr;
  {
    // GSL keeps the generator type chosen by the environment in globals of its own; analyses
    // starting at the same time on several threads take turns to read it.
    static std::mutex gsl_setup;
    std::lock_guard<std::mutex> lock(gsl_setup);
    gsl_rng_env_setup();
    r = gsl_rng_alloc(gsl_rng_default);
  }
  if (r == nullptr) fail("mrbridge:alloc", "out of memory: could not make the GSL generator");
  const int64_t udum = -gen.ran.dum;
  host.printf("GSL seed initialized %d.\n", static_cast<int>(udum));
  gsl_rng_set(r, static_cast<unsigned long>(udum));
  host.printf("%f\n", gsl_rng_uniform(r));
  return r;
}

}  // namespace mrb
