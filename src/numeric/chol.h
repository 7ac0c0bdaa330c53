// Cholesky factorisations (dense and banded), triangular solves, inverses, and Gaussian kernels.
//
// All matrices are n x n column-major doubles. Console messages go to env.host, work arrays come
// from env.num. The banded routines take the order n and the
// half-bandwidth b by address; every caller in the system passes b = n. Members of the banded
// family differ only in what they do on a pivot that is not positive.
#pragma once

#include "numeric/env.h"

namespace mrb {

// Dense factorisation in place: a (n x n, read upper triangle + diagonal, written strictly lower
// triangle with L), p (n, written diagonal of L). A non-positive pivot throws
// Error("mrbridge:choldc", " choldc failed", kExitCholesky); the host shows the message.
void choldc(double* a, int n, double* p);
// The same factorisation, returning false at the first pivot that is not positive (a and p are
// then partly written) instead of throwing.
bool choldc_checked(double* a, int n, double* p);
// x (n, written; may be b) = A^{-1} b using a, p as left by choldc.
void cholsl(const double* a, int n, const double* p, const double* b, double* x);

// L (n x n, written) = lower Cholesky factor of A (n x n, lower triangle within the band read).
// On a non-positive pivot: prints "choldc failed\n" and stops (column i zero, later columns untouched).
void band_choldc_c(Env& env, const double* A, double* L, const int* n, const int* b);
// Prints "choldc mvrnorm failed\n" and goes on with the bad pivot.
void band_choldc_c_mvrnorm(Env& env, const double* A, double* L, const int* n, const int* b);
// Print "choldc ivv failed\n" (ivv1, ivv2 likewise), then A with printmatrix, and go on.
void band_choldc_c_ivv(Env& env, const double* A, double* L, const int* n, const int* b);
void band_choldc_c_ivv1(Env& env, const double* A, double* L, const int* n, const int* b);
void band_choldc_c_ivv2(Env& env, const double* A, double* L, const int* n, const int* b);

// x (n, written) solves L x = r for L (n x n lower, half-bandwidth b), r (n, read).
// A zero diagonal prints "Foward solve fail due to zero diagnonal.\n" and goes on.
void forward_sol_c(Env& env, const double* L, double* x, const double* r, const int* n, const int* b);

// Ainv (n x n, written) = A^{-1} for A (n x n, read, symmetric positive definite), through the
// banded factorisation of the same suffix with bandwidth n.
void ivv(Env& env, const double* A, double* Ainv, int n);
void ivv1(Env& env, const double* A, double* Ainv, int n);
void ivv2(Env& env, const double* A, double* Ainv, int n);

// out (n, written) ~ N(mean, S): S (n x n, read), L (n x n, written: factor of S), mean (n, read),
// n gasdev draws in order from env.ran.
void mvrnorm(Env& env, const double* S, double* L, const double* mean, int n, int b, double* out);
// Normal log-density (logflag != 0) or density (logflag == 0) of x without (2 pi)^{-n/2};
// L (n x n, read) lower factor of the covariance; r, s (n each) scratch, overwritten.
double dmvnorm_L(Env& env, const double* x, const double* L, const double* mean, double* r, double* s, int n,
                 int logflag);

}  // namespace mrb
