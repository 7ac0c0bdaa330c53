// Log-density kernels: Euler-Maruyama path likelihoods, the measurement kernel and the prior of para.
// Constants that cancel in Metropolis-Hastings comparisons are omitted.
#pragma once

namespace mrb {

// Euler log-density of one piece of K points of one subject: Y from the piece's first point
// (K*d values), tt from its first time (K), U from the row of its first step (K-1 rows of nU).
double EM_diagcov(const double* Y, const double* tt, const double* para, const double* X,
                  const double* U, int K, int d, int nU);
// Euler log-likelihood of all subjects over their observed spans; prints "DYN_sum1:%f\n".
double dyn_likelihood(const double* Y, const double* X, const double* U, const double* dt,
                      const double* para, int nsub, int npt, int* const* obsidx, const int* nseg,
                      int nX, int nU, int d);
// -sum_i (res[i] - sum_l Lamb[i + ny*l]*state[l])^2 / (2 SIG[i]); mu is not read.
double ME_loglik(const double* res, const double* mu, const double* Lamb, const double* state,
                 const double* SIG, int ny, int d);
// Euler log-kernel of arriving at z in component j from state y (d values) over a step of
// length h with input row U: -(z - y[j] - mu h)^2 / (2 sigma h) - log(sigma h) / 2.
double euler_log_kernel(double z, const double* y, const double* para, const double* X, int j,
                        const double* U, double h);
double log_norm_den_mc(double x, double m, double v);
double log_gamma_den_mc(double x, double a, double b);
// Sum over i of the normal (ptype 1) or gamma (ptype 2) kernel; other codes are flat.
double log_prior_density(const double* para, const double* prior1, const double* prior2,
                         const double* ptype, int npara);

}  // namespace mrb
