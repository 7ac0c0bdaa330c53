// Random numbers: the ran2 uniform with its normal and gamma deviates, and the GSL-based
// truncated-normal, categorical and centred multivariate normal draws.
#pragma once

#include <cstdint>

#include <gsl/gsl_rng.h>

namespace mrb {

// Uniform in [4.656613057391769e-10, 0.99999988]; a state word <= 0 reseeds (0 as 1, -N as N).
double ran2(int64_t* idum);
// Standard normal by the polar method; the second deviate of a pair is cached for the next call.
double gasdev(int64_t* idum);
// Gamma(ia, 1) for integer shape ia >= 1; ia < 1 throws Error "Error in routine GAMDEV".
double gamdev(int ia, int64_t* idum);
// Standard normal conditioned on z > a.
double onetn_gsl(gsl_rng* r, double a);
// Standard normal conditioned on as <= z <= bl; as > bl prints the bounds and throws "Error: as>bl\n".
double trunom_gsl(gsl_rng* r, double as, double bl);
// Category in 0 .. n-1 with probability proportional to p (n non-negative weights, read).
int multinorm(const double* p, int n, gsl_rng* r);
// out (n, written) = M (n x n, read) * z for n fresh standard normals z; the third argument is not read.
void rmn_centered_gsl(const double* M, double* out, const double* ignored, int n, gsl_rng* r);

// Returns the private state of ran2 and gasdev to its load-time values (what unloading the
// plug-in does); used by tests and by a fresh process.
void reset_ran2_private_state();

}  // namespace mrb
