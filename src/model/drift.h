// The drift of the latent SDE, written once: where each coefficient lives in para, the linear
// predictors, one component's pull term with its signed power, the two terms' sum, which
// predictors the block moves keep non-negative, and how the pull transforms under a change of the
// latent scale. Everything that forms the drift or reasons about its form uses these pieces: the
// scalar pass and the path updates (model/model.cpp), the vector kernels of the Euler pass
// (model/vector_pull.cpp), the joint moves (params/joint_moves.cpp), the constraint rows and
// checks (params/adaptive.cpp, driver/inputs.cpp) and the simulator. tests/model/drift_test.cpp
// holds every user against these definitions.
//
// The model: with D_c = target_c - x, component c pulls the state by
//     term_c = rate_c * u_c * sgn(D_c) * |D_c|^(2 expo_c),
// and the drift is term_2 + term_1 (in that order). Exponent 0.5 is a linear (Ornstein-Uhlenbeck)
// pull, 0 a constant push toward the target, larger exponents pull harder far away. Each of
// rate_c, target_c, expo_c is a linear predictor of seven coefficients: the intercept, the
// component's own covariate X[c] and the shared covariates X[2] ... X[6].
//
// The term is formed as pow(D*D, expo) * (rate*u) * sgn(D): the power and the sign depend only
// on the state, so memos and vector kernels can keep them apart from the rate. The templates
// below are over a value type V (double, or a vector of doubles with elementwise * and -, as
// GCC's and clang's __m128d and __m256d are), so every kernel runs the same operations in the
// same order and gets the same bits lane by lane.
#pragma once

#include <cmath>

// The pieces a vector kernel shares take and give their values by reference and are always
// inlined: the AVX2 kernels are compiled for that target function by function, and a __m256d
// passed or returned by value to a function of the baseline target would cross an ABI boundary
// (the compilers refuse or warn). Scalar forms that return their value follow each.
#define MRB_DRIFT_INLINE inline __attribute__((always_inline))

namespace mrb {
namespace drift {

// ---- Where the drift's coefficients live in para --------------------------------------------

constexpr int kComponents = 2;
// The predictors of one component, in the order of their coefficient groups.
enum Predictor { kRate = 0, kTarget = 1, kExponent = 2 };
constexpr int kPredictorsPerComponent = 3;
constexpr int kGroupSize = 7;                                         // coefficients per predictor
constexpr int kComponentSize = kPredictorsPerComponent * kGroupSize;  // 21 per component
constexpr int kDiffusionIndex = kComponents * kComponentSize;         // para[42]
constexpr int kParaRead = kDiffusionIndex + 1;                        // para[0 ... 42]
constexpr int kCovariatesRead = 7;  // X[0 ... 6] of a subject's covariate row
constexpr int kInputsRead = 2;      // U[0 ... 1] of a step's input row, one per component

// Index in para of the intercept of predictor p of component c (c = 0, 1): 0, 7, 14, 21, 28, 35.
constexpr int group_start(int c, int p) { return c * kComponentSize + p * kGroupSize; }
// The covariate that takes the second coefficient of every predictor of component c: X[c].
constexpr int own_covariate(int c) { return c; }
// The block moves keep the rates and the exponents non-negative; the targets are free.
constexpr bool kept_non_negative(int p) { return p != kTarget; }

// The predictors the block moves keep at or above 0, in the order of their constraint rows:
// rate 1, exponent 1, rate 2, exponent 2.
struct Constrained {
  int component, predictor;
};
constexpr Constrained kConstrained[4] = {{0, kRate}, {0, kExponent}, {1, kRate}, {1, kExponent}};
constexpr int kConstrainedCount = 4;

// True for the para elements a sampler must keep positive when every covariate is 0: the
// intercepts of the constrained predictors (0, 14, 21, 35) and the diffusion rate (42).
constexpr bool positive_with_zero_covariates(int k) {
  return k == group_start(0, kRate) || k == group_start(0, kExponent) ||
         k == group_start(1, kRate) || k == group_start(1, kExponent) || k == kDiffusionIndex;
}

// The linear predictor whose seven coefficients start at para[b], with the component's own
// covariate `own` in place of X[0] / X[1]: para[b] + para[b+1]*own + sum_{q=2..6} para[b+q]*X[q],
// added from the left.
inline double linear_predictor(const double* para, int b, double own, const double* X) {
  return para[b] + para[b + 1] * own + para[b + 2] * X[2] + para[b + 3] * X[3] +
         para[b + 4] * X[4] + para[b + 5] * X[5] + para[b + 6] * X[6];
}
// Predictor p of component c for the covariate row X (7 read).
inline double predictor(const double* para, const double* X, int c, int p) {
  return linear_predictor(para, group_start(c, p), X[own_covariate(c)], X);
}

// True when every constrained predictor of the covariate row X is at or above 0 (a predictor
// that is not a number fails): the region the block moves keep.
inline bool within_constraints(const double* para, const double* X) {
  for (const Constrained& q : kConstrained)
    if (!(predictor(para, X, q.component, q.predictor) >= 0.0)) return false;
  return true;
}

// ---- One component's pull ------------------------------------------------------------------

// The signed distance to the target, D = target - x.
template <class V>
MRB_DRIFT_INLINE void distance(const V& target, const V& x, V& D) {
  D = target - x;
}
inline double distance(double target, double x) {
  double D;
  distance<double>(target, x, D);
  return D;
}

// D*D, whose power the pull takes.
template <class V>
MRB_DRIFT_INLINE void squared(const V& D, V& D2) {
  D2 = D * D;
}
inline double squared(double D) {
  double D2;
  squared<double>(D, D2);
  return D2;
}

// sgn(D): 1, -1, or 0 (also for a D that is not a number). The SIMD kernels form the same values
// from lane masks (D > 0 gives 1, D < 0 gives -1, anything else 0).
inline double sign(double D) { return D > 0.0 ? 1.0 : (D < 0.0 ? -1.0 : 0.0); }

// The power |D|^(2 expo), by pow on D*D (exactly 1 for expo 0, as pow is for any D).
inline double power(double D, double expo) { return std::pow(squared(D), expo); }

// The power in the vector form, exp(expo * log(D*D)): it agrees with pow to about 1e-15
// relative, not bit for bit, and is made exactly 1 where expo == 0 or D*D == 1, as pow is for
// any D (also not-a-number) and any exponent. This is the form one value at a time with the C
// library's exp and log; the SIMD kernels run the same formula with libmvec's on whole vectors.
inline double power_exp_log(double D, double expo) {
  const double D2 = squared(D);
  return (expo == 0.0 || D2 == 1.0) ? 1.0 : std::exp(expo * std::log(D2));
}

// The term from its power P and sign sg: P * (rate*u) * sg, multiplied in that order.
template <class V>
MRB_DRIFT_INLINE void term_from_power(const V& P, const V& rate, const V& u, const V& sg, V& T) {
  T = P * (rate * u) * sg;
}
inline double term_from_power(double P, double rate, double u, double sg) {
  double T;
  term_from_power<double>(P, rate, u, sg, T);
  return T;
}

// The whole term of one component at state x with input u, by pow.
inline double term(double rate, double target, double expo, double x, double u) {
  const double D = distance(target, x);
  return term_from_power(power(D, expo), rate, u, sign(D));
}

// The drift from the two components' terms: term 2 plus term 1.
inline double sum(double term1, double term2) { return term2 + term1; }

// ---- The pull under a change of scale ------------------------------------------------------
//
// Map the latent state and both targets by x -> a x. Then D -> a D and the power |D|^(2e) gains
// a^(2e); for the drift to scale like the state (by a), the rate must gain a^(1 - 2e). The
// exponent of that factor, d log(rate) / d log(a) = 1 - 2e, is the derivative the scale move
// reads, both for the rate's new value and for the map's Jacobian (docs/efficient-sampler.md).
inline double rate_scale_exponent(double expo) { return 1.0 - 2.0 * expo; }

// The stationary law of the drift with linear pulls (exponents 0.5) and both inputs 1: the
// drift is r1 (m1 - x) + r2 (m2 - x), an Ornstein-Uhlenbeck process with mean
// (r1 m1 + r2 m2) / (r1 + r2) and variance sigma2 / (2 (r1 + r2)).
struct StationaryLaw {
  double mean, sd;
};
inline StationaryLaw linear_stationary_law(double rate1, double target1, double rate2,
                                           double target2, double sigma2) {
  const double rate = rate1 + rate2;
  return StationaryLaw{(rate1 * target1 + rate2 * target2) / rate,
                       std::sqrt(sigma2 / (2.0 * rate))};
}

}  // namespace drift
}  // namespace mrb
