// Random numbers: the ran2 uniform with its normal and gamma deviates, and the GSL-based
// truncated-normal, categorical and centred multivariate normal draws.
//
// ran2, gasdev and gamdev keep the names of the Numerical Recipes generators they reproduce
// draw for draw (Press et al., Numerical Recipes in C, 2nd ed., sections 7.1-7.3: L'Ecuyer's
// combined generator with a Bays-Durham shuffle, the polar Box-Muller method, and the gamma
// deviate of integer shape); the names say where the streams come from, which matters more here
// than what they do.
#pragma once

#include <cstdint>

#include <gsl/gsl_rng.h>

namespace mrb {

struct Env;

// The whole state of the ran2 stream: the state word a caller seeds, the second generator and
// the shuffle table, and gasdev's second deviate of a pair waiting for the next call. A fresh
// object is the load-time state.
struct Ran2 {
  int64_t dum = 0;            // state word; <= 0 reseeds on the next draw (0 as 1, -N as N)
  int64_t idum2 = 123456789;  // second generator
  int64_t iy = 0;
  int64_t iv[32] = {};
  int iset = 0;               // gasdev: a cached deviate is waiting
  double gset = 0.0;
};

// Uniform in [4.656613057391769e-10, 0.99999988]; a state word <= 0 reseeds (0 as 1, -N as N).
double ran2(Ran2& g);
// Standard normal by the polar method; the second deviate of a pair is cached for the next call.
double gasdev(Ran2& g);
// Gamma(ia, 1) for integer shape ia >= 1; ia < 1 throws Error "Error in routine GAMDEV". Like
// gasdev's, its rejection loop gives up with an Error after 1e8 tries (never for a valid stream).
double gamdev(int ia, Ran2& g);
// The path updates' draws: a uniform and a standard normal from env.stream when it is set
// (PhiloxStream::uniform, normal), else ran2 and gasdev on env.ran.
double env_uniform(Env& env);
double env_normal(Env& env);
// Standard normal conditioned on z > a. A NaN bound throws Error("mrbridge:trunom:nan"), a bound
// too large to draw beyond (about 1e154) "mrbridge:trunom:bound".
double normal_above(gsl_rng* r, double a);
// Standard normal conditioned on as <= z <= bl on env.gsl; as > bl prints the bounds on the
// console and throws "Error: as>bl\n"; a NaN bound throws Error("mrbridge:trunom:nan", ...)
// naming the interval. The rejection loops poll env.host.check_stop() and give up with
// Error("mrbridge:trunom:spin", ...) after 1e8 tries (an interval of no mass).
double truncated_normal(Env& env, double as, double bl);
// Category in 0 .. n-1 with probability proportional to p (n non-negative weights, read), on env.gsl.
int draw_category(Env& env, const double* p, int n);
// out (n, written) = M (n x n, read) * z for n fresh standard normals z on env.gsl; the third
// argument is not read.
void centred_mvnormal(Env& env, const double* M, double* out, const double* ignored, int n);

}  // namespace mrb
