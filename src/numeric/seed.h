// Global generator state and the seeding sequence that starts and ends every run.
#pragma once

#include <cstdint>

#include <gsl/gsl_rng.h>

namespace mrb {

extern int64_t dum;    // state word of ran2
extern int64_t* idum;  // null until the first seeding, then &dum
extern int64_t udum;   // seed handed to GSL
extern gsl_rng* rgsl;  // the run's GSL generator

// Sets idum = &dum and dum = -(host seed).
void Initialize_seed();
// Start of a run: first-call seeding, GSL generator creation and seeding, first GSL uniform,
// with their console lines.
void seed_generators();
// End of a run: releases rgsl.
void release_generators();
// Back to the load-time state (idum null, dum 0, ran2/gasdev private state reset, rgsl freed).
void reset_generator_state();

}  // namespace mrb
