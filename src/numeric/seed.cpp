// Global generator state (ran2's state word, the GSL handle) and the seeding at the start of a run.
#include "numeric/seed.h"

#include "driver/host.h"
#include "numeric/random.h"

namespace mrb {

int64_t dum = 0;
int64_t* idum = nullptr;
int64_t udum = 0;
gsl_rng* rgsl = nullptr;

// The host's draw comes first: if it fails, the state stays unseeded and the next run asks again.
void Initialize_seed() {
  const int64_t x = static_cast<int64_t>(host().seed());
  idum = &dum;
  dum = -x;
}

void seed_generators() {
  if (idum == nullptr) {
    Initialize_seed();
    host_printf("seed initialized %d.\n", static_cast<int>(dum));
  }
  gsl_rng_env_setup();
  // A generator left over from a run that ended by an error is replaced, not leaked.
  if (rgsl != nullptr) gsl_rng_free(rgsl);
  rgsl = gsl_rng_alloc(gsl_rng_default);
  udum = -dum;
  host_printf("GSL seed initialized %d.\n", static_cast<int>(udum));
  gsl_rng_set(rgsl, static_cast<unsigned long>(udum));
  host_printf("%f\n", gsl_rng_uniform(rgsl));
}

void release_generators() {
  if (rgsl != nullptr) gsl_rng_free(rgsl);
  rgsl = nullptr;
}

void reset_generator_state() {
  release_generators();
  idum = nullptr;
  dum = 0;
  udum = 0;
  reset_ran2_private_state();
}

}  // namespace mrb
