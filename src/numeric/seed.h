// Generator state that outlives one analysis, and the seeding sequence that starts every run.
#pragma once

#include <gsl/gsl_rng.h>

#include "base/host.h"
#include "numeric/random.h"

namespace mrb {

// The ran2 stream and whether it has been seeded. The plug-in keeps one for as long as it is
// loaded (the seed is asked for once, later calls continue the stream); the runner makes one
// per run. A fresh object is the load-time state.
struct GeneratorState {
  Ran2 ran;
  bool seeded = false;
};

// Seeds an unseeded state from the host's seed (dum = -seed), printing "seed initialized %d.";
// then makes the run's GSL generator (the type GSL_RNG_TYPE selects), seeds it with -dum,
// printing "GSL seed initialized %d." and its first uniform "%f". The host's draw comes first:
// if it fails, the state stays unseeded and the next run asks again. The caller owns the result
// (gsl_rng_free).
gsl_rng* seed_generators(Host& host, GeneratorState& gen);

// Owns a GSL generator.
class GslRng {
 public:
  GslRng() = default;
  explicit GslRng(gsl_rng* r) : r_(r) {}
  ~GslRng() { if (r_) gsl_rng_free(r_); }
  GslRng(const GslRng&) = delete;
  GslRng& operator=(const GslRng&) = delete;
  gsl_rng* get() const { return r_; }

 private:
  gsl_rng* r_ = nullptr;
};

}  // namespace mrb
