// Drift and diffusion of the latent SDE: two attracting components with signed power pulls and
// a constant diffusion variance rate; these functions give every element of para its meaning.
// The pieces they are built from (where each coefficient lives, a pull's signed power and term)
// are defined once in model/drift.h.
#pragma once

namespace mrb {

class Host;

// Drift of state component 0 at state y (y[0] read) for para (>= 43), covariate row X (first 7
// read) and input row U (first 2 read).
double first_component_drift(const double* y, const double* para, const double* X, const double* U);
// The six linear predictors of the drift (rate, target and exponent of each component) depend
// only on para and the covariate row, so a pass over many steps of one subject forms them once.
struct DriftCoeffs {
  double rate1, target1, expo1, rate2, target2, expo2;
};
DriftCoeffs drift_coeffs(const double* para, const double* X);
// The drift at state x with input row U (first 2 read): first_component_drift with the predictors
// formed.
double drift_at(const DriftCoeffs& c, double x, const double* U);

// One component's pull, rate * u * sgn(D) * |D|^(2 expo) with D = target - x, is formed as
// pow(D*D, expo) * (rate*u) * sgn(D). The power and the sign depend only on the state, so the
// drift of one point for several input rows shares them: drift_from(c, point_pulls(c, x), U)
// is drift_at(c, x, U) bit for bit.
struct PointPulls {
  double pw1, sg1;  // component 1: pow(D1*D1, expo1) and sgn(D1)
  double pw2, sg2;  // component 2
};
PointPulls point_pulls(const DriftCoeffs& c, double x);
double drift_from(const DriftCoeffs& c, const PointPulls& p, const double* U);

// The three predictors of one component (comp 0 reads para[0 ... 20] with X[0], comp 1 reads
// para[21 ... 41] with X[1]; both read X[2 ... 6]).
struct PullCoeffs {
  double rate, target, expo;
};
PullCoeffs pull_coeffs(const double* para, const double* X, int comp);
// That component's term of the drift at state x with input u (U[comp] of the step's row): the
// drift is term(comp 1) + term(comp 0), in that order, bit for bit as drift_at forms it.
double pull_term(const PullCoeffs& c, double x, double u);

// Pulls of one subject's points memoised by the state value, for the path updates: within one
// update the predictors (para and the subject's covariates) stay fixed and the same points are
// visited by several bridge steps and Euler kernels. A fixed table of slots (no allocation);
// a slot's value is only ever the pulls of its key under the current predictors, so every
// result equals point_pulls bit for bit, whatever is kept.
class PullMemo {
 public:
  // Starts a subject: predictors from para (43 read) and X (7 read); forgets every point.
  void begin(const double* para, const double* X);
  const DriftCoeffs& coeffs() const { return c_; }
  // The pulls at state x (from the table, or computed and kept).
  const PointPulls& at(double x);
  // The drift at state x with input row U (first 2 read).
  double drift(double x, const double* U) { return drift_from(c_, at(x), U); }
  // Points computed and points found since construction (for benchmarks).
  unsigned long long computed() const { return computed_; }
  unsigned long long found() const { return found_; }

 private:
  static constexpr int kSlots = 256;
  struct Slot {
    unsigned long long key = 0;  // bits of x
    unsigned long long stamp = 0;  // the subject generation the slot belongs to
    PointPulls p{};
  };
  DriftCoeffs c_{};
  unsigned long long generation_ = 1;  // slots start at stamp 0: none is current
  unsigned long long computed_ = 0, found_ = 0;
  Slot slot_[kSlots];
};

// Diffusion variance rate para[42]; y is not read.
double diffusion_rate(const double* y, const double* para);
// The drift and diffusion of state component comp: comp 0 as above; the model defines no other
// component, so any other prints "Function Error\n" on the host's console and returns 0.
double component_drift(Host& host, const double* y, const double* para, const double* X, int comp,
                       const double* U);
double component_diffusion(Host& host, const double* y, const double* para, const double* X,
                           int comp, const double* U);

}  // namespace mrb
