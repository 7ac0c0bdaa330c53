// Drift and diffusion of the latent SDE: two attracting components with signed power pulls and
// a constant diffusion variance rate; these functions give every element of para its meaning.
#pragma once

namespace mrb {

class Host;

// Drift of state component 0 at state y (y[0] read) for para (>= 43), covariate row X (first 7
// read) and input row U (first 2 read).
double drift1(const double* y, const double* para, const double* X, const double* U);
// The six linear predictors of the drift (rate, target and exponent of each component) depend
// only on para and the covariate row, so a pass over many steps of one subject forms them once.
struct DriftCoeffs {
  double rate1, target1, expo1, rate2, target2, expo2;
};
DriftCoeffs drift_coeffs(const double* para, const double* X);
// The drift at state x with input row U (first 2 read): drift1 with the predictors formed.
double drift_at(const DriftCoeffs& c, double x, const double* U);

// Diffusion variance rate para[42]; y is not read.
double diffu1(const double* y, const double* para);
// Component dispatchers: comp 0 as above; any other prints "Function Error\n" on the host's
// console and returns 0.
double drift_funa(Host& host, const double* y, const double* para, const double* X, int comp,
                  const double* U);
double diffu_funa(Host& host, const double* y, const double* para, const double* X, int comp,
                  const double* U);

}  // namespace mrb
