// Drift (two attracting components with signed power pulls) and diffusion of the latent SDE.
#include "model/model.h"

#include <cmath>

#include "base/host.h"

namespace mrb {

namespace {

// Linear predictor of the group of seven coefficients starting at para[b], with the
// component's own covariate c in place of X[0] / X[1].
inline double eta(const double* para, int b, double c, const double* X) {
  return para[b] + para[b + 1] * c + para[b + 2] * X[2] + para[b + 3] * X[3] + para[b + 4] * X[4] +
         para[b + 5] * X[5] + para[b + 6] * X[6];
}

inline double sgn(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

// Pull of one component: rate*u*sgn(D)*|D|^(2e) with D = target - x.
inline double pull(double rate, double target, double expo, double x, double u) {
  const double D = target - x;
  return std::pow(D * D, expo) * (rate * u) * sgn(D);
}

}  // namespace

DriftCoeffs drift_coeffs(const double* para, const double* X) {
  return DriftCoeffs{eta(para, 0, X[0], X),  eta(para, 7, X[0], X),  eta(para, 14, X[0], X),
                     eta(para, 21, X[1], X), eta(para, 28, X[1], X), eta(para, 35, X[1], X)};
}

double drift_at(const DriftCoeffs& c, double x, const double* U) {
  const double term1 = pull(c.rate1, c.target1, c.expo1, x, U[0]);
  const double term2 = pull(c.rate2, c.target2, c.expo2, x, U[1]);
  return term2 + term1;
}

double drift1(const double* y, const double* para, const double* X, const double* U) {
  return drift_at(drift_coeffs(para, X), y[0], U);
}

double diffu1(const double* /*y*/, const double* para) { return para[42]; }

double drift_funa(Host& host, const double* y, const double* para, const double* X, int comp,
                  const double* U) {
  if (comp == 0) return drift1(y, para, X, U);
  host.printf("Function Error\n");
  return 0.0;
}

double diffu_funa(Host& host, const double* y, const double* para, const double* /*X*/, int comp,
                  const double* /*U*/) {
  if (comp == 0) return diffu1(y, para);
  host.printf("Function Error\n");
  return 0.0;
}

}  // namespace mrb
