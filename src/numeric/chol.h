// Cholesky factorisations (dense and banded), triangular solves, inverses, and Gaussian kernels.
//
// All matrices are n x n column-major doubles. Console messages go to env.host, work arrays come
// from env.num. The banded routines take the order n and the
// half-bandwidth b by address; every caller in the system passes b = n. Members of the banded
// family differ only in what they do on a pivot that is not positive.
#pragma once

#include "numeric/env.h"

namespace mrb {

// choldc and cholsl keep the names of Numerical Recipes' routines (Press et al., Numerical
// Recipes in C, 2nd ed., section 2.9), which they follow line for line.
//
// Dense factorisation in place: a (n x n, read upper triangle + diagonal, written strictly lower
// triangle with L), p (n, written diagonal of L). A non-positive pivot throws
// Error("mrbridge:choldc", " choldc failed", kExitCholesky); the host shows the message.
void choldc(double* a, int n, double* p);
// The same factorisation, returning false at the first pivot that is not positive (a and p are
// then partly written) instead of throwing.
bool choldc_checked(double* a, int n, double* p);
// x (n, written; may be b) = A^{-1} b using a, p as left by choldc.
void cholsl(const double* a, int n, const double* p, const double* b, double* x);

// L (n x n, written) = lower Cholesky factor of A (n x n, lower triangle within the band read),
// left-looking over the band. The members differ only in what they do on a pivot that is not
// positive; the console lines they print there name the routines of the program these kernels
// were first written for ("choldc ivv1 failed" and so on) and are kept byte for byte, since they
// are part of the console stream.
//   banded_cholesky: prints "choldc failed\n" and stops (column i zero, later columns untouched).
void banded_cholesky(Env& env, const double* A, double* L, const int* n, const int* b);
//   banded_cholesky_for_draw (under draw_mvnormal): prints "choldc mvrnorm failed\n", goes on.
void banded_cholesky_for_draw(Env& env, const double* A, double* L, const int* n, const int* b);
//   banded_cholesky_for_inverse, _for_bridge_covariance, _for_posterior_precision (under the three
//   spd_inverse members): print "choldc ivv failed\n", "choldc ivv1 failed\n" or
//   "choldc ivv2 failed\n", then A with print_matrix, and go on.
void banded_cholesky_for_inverse(Env& env, const double* A, double* L, const int* n, const int* b);
void banded_cholesky_for_bridge_covariance(Env& env, const double* A, double* L, const int* n,
                                           const int* b);
void banded_cholesky_for_posterior_precision(Env& env, const double* A, double* L, const int* n,
                                             const int* b);

// x (n, written) solves L x = r for L (n x n lower, half-bandwidth b), r (n, read).
// A zero diagonal prints "Foward solve fail due to zero diagnonal.\n" and goes on.
void forward_solve(Env& env, const double* L, double* x, const double* r, const int* n,
                   const int* b);

// Ainv (n x n, written) = A^{-1} for A (n x n, read, symmetric positive definite) as Li^T Li with
// Li the inverse of A's banded Cholesky factor (bandwidth n). The same arithmetic three times;
// each factors with its own banded_cholesky member, so a bad pivot is reported under its use:
//   spd_inverse                         the end-point step's posterior precision
//   spd_inverse_of_bridge_covariance    a bridge step's prior covariance, to its precision
//   spd_inverse_of_posterior_precision  a bridge step's posterior precision, to its covariance
void spd_inverse(Env& env, const double* A, double* Ainv, int n);
void spd_inverse_of_bridge_covariance(Env& env, const double* A, double* Ainv, int n);
void spd_inverse_of_posterior_precision(Env& env, const double* A, double* Ainv, int n);

// out (n, written) ~ N(mean, S): S (n x n, read), L (n x n, written: factor of S), mean (n, read),
// out = mean + L z with n normal draws z in order from env_normal (gasdev on env.ran, or env.stream); b is the half-bandwidth (n).
void draw_mvnormal(Env& env, const double* S, double* L, const double* mean, int n, int b,
                   double* out);
// Normal log-density (logflag != 0) or density (logflag == 0) of x (n, read) without the
// (2 pi)^{-n/2}: L (n x n, read) lower factor of the covariance, mean (n, read); r, s (n each)
// scratch, overwritten.
double mvnormal_log_density(Env& env, const double* x, const double* L, const double* mean,
                            double* r, double* s, int n, int logflag);

}  // namespace mrb
