// Drift (two attracting components with signed power pulls) and diffusion of the latent SDE.
#include "model/model.h"

#include <cmath>
#include <cstring>

#include "base/host.h"
#include "model/drift.h"

namespace mrb {

// Evaluates the latent drift as the sum of two pulls, each built from linear predictors of para
// and the covariate row. Callers form the predictors once per subject, then either evaluate a
// state directly or split the work into state-only pulls and a cheap combination with the inputs.
// PullMemo caches those pulls between calls to begin, which must come before the first lookup. The
// per-component entry points at the end serve state component 0 and report an error for others.
DriftCoeffs drift_coeffs(const double* para, const double* X) {
  using namespace drift;
  // Initialisation is positional, so this order must match the field order of DriftCoeffs.
  return DriftCoeffs{predictor(para, X, 0, kRate),     predictor(para, X, 0, kTarget),
                     predictor(para, X, 0, kExponent), predictor(para, X, 1, kRate),
                     predictor(para, X, 1, kTarget),   predictor(para, X, 1, kExponent)};
}

double drift_at(const DriftCoeffs& c, double x, const double* U) {
  const double term1 = drift::term(c.rate1, c.target1, c.expo1, x, U[0]);
  const double term2 = drift::term(c.rate2, c.target2, c.expo2, x, U[1]);
  return drift::sum(term1, term2);
}

PointPulls point_pulls(const DriftCoeffs& c, double x) {
  const double D1 = drift::distance(c.target1, x), D2 = drift::distance(c.target2, x);
  return PointPulls{drift::power(D1, c.expo1), drift::sign(D1), drift::power(D2, c.expo2),
                    drift::sign(D2)};
}

double drift_from(const DriftCoeffs& c, const PointPulls& p, const double* U) {
  // With target 1, x 3, expo 0.5, rate 2 and input 1, D is -2, the power is 2 and the term is -4.
  const double term1 = drift::term_from_power(p.pw1, c.rate1, U[0], p.sg1);
  const double term2 = drift::term_from_power(p.pw2, c.rate2, U[1], p.sg2);
  return drift::sum(term1, term2);
}

PullCoeffs pull_coeffs(const double* para, const double* X, int comp) {
  using namespace drift;
  return PullCoeffs{predictor(para, X, comp, kRate), predictor(para, X, comp, kTarget),
                    predictor(para, X, comp, kExponent)};
}

double pull_term(const PullCoeffs& c, double x, double u) {
  return drift::term(c.rate, c.target, c.expo, x, u);
}

void PullMemo::begin(const double* para, const double* X) {
  c_ = drift_coeffs(para, X);
  // Outdates all slots at once without clearing them, since their stamps no longer match.
  ++generation_;
}

// The reference points into the table, so a later call that lands on the same slot overwrites it.
const PointPulls& PullMemo::at(double x) {
  unsigned long long key;
  // Keys compare as bits, so 0.0 and -0.0 are separate entries.
  std::memcpy(&key, &x, sizeof key);
  // Mix the bits so that nearby values spread over the table.
  unsigned long long h = key * 0x9E3779B97F4A7C15ull;
  // The top eight bits give 0 to 255, exactly covering 256 slots; a larger table would need a
  // smaller shift.
  Slot& s = slot_[(h >> 56) & (kSlots - 1)];
  if (s.stamp == generation_ && s.key == key) {
    ++found_;
    return s.p;
  }
  // A colliding point is simply replaced, which costs a recomputation but never changes a result.
  s.key = key;
  s.stamp = generation_;
  s.p = point_pulls(c_, x);
  ++computed_;
  return s.p;
}

double first_component_drift(const double* y, const double* para, const double* X,
                             const double* U) {
  return drift_at(drift_coeffs(para, X), y[0], U);
}

double diffusion_rate(const double* /*y*/, const double* para) {
  return para[drift::kDiffusionIndex];
}

double component_drift(Host& host, const double* y, const double* para, const double* X, int comp,
                       const double* U) {
  if (comp == 0) return first_component_drift(y, para, X, U);
  host.printf("Function Error\n");
  return 0.0;
}

double component_diffusion(Host& host, const double* y, const double* para, const double* /*X*/,
                           int comp, const double* /*U*/) {
  if (comp == 0) return diffusion_rate(y, para);
  host.printf("Function Error\n");
  return 0.0;
}

}  // namespace mrb
