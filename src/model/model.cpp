// Drift (two attracting components with signed power pulls) and diffusion of the latent SDE.
#include "model/model.h"

#include <cmath>
#include <cstring>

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

PointPulls point_pulls(const DriftCoeffs& c, double x) {
  const double D1 = c.target1 - x, D2 = c.target2 - x;
  return PointPulls{std::pow(D1 * D1, c.expo1), sgn(D1), std::pow(D2 * D2, c.expo2), sgn(D2)};
}

double drift_from(const DriftCoeffs& c, const PointPulls& p, const double* U) {
  const double term1 = p.pw1 * (c.rate1 * U[0]) * p.sg1;
  const double term2 = p.pw2 * (c.rate2 * U[1]) * p.sg2;
  return term2 + term1;
}

PullCoeffs pull_coeffs(const double* para, const double* X, int comp) {
  const int b = comp == 0 ? 0 : 21;
  const double own = comp == 0 ? X[0] : X[1];
  return PullCoeffs{eta(para, b, own, X), eta(para, b + 7, own, X), eta(para, b + 14, own, X)};
}

double pull_term(const PullCoeffs& c, double x, double u) { return pull(c.rate, c.target, c.expo, x, u); }

void PullMemo::begin(const double* para, const double* X) {
  c_ = drift_coeffs(para, X);
  ++generation_;
}

const PointPulls& PullMemo::at(double x) {
  unsigned long long key;
  std::memcpy(&key, &x, sizeof key);
  // Mix the bits so that nearby values spread over the table.
  unsigned long long h = key * 0x9E3779B97F4A7C15ull;
  Slot& s = slot_[(h >> 56) & (kSlots - 1)];
  if (s.stamp == generation_ && s.key == key) {
    ++found_;
    return s.p;
  }
  s.key = key;
  s.stamp = generation_;
  s.p = point_pulls(c_, x);
  ++computed_;
  return s.p;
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
