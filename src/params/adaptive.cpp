// Adaptive direction-and-range block moves (Haario, Saksman and Tamminen 2001 for the shape,
// Andrieu and Thoms 2008 for the scale); the exact ratio is derived in docs/efficient-sampler.md.
#include "params/adaptive.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstddef>

#include "base/error.h"
#include "model/drift.h"
#include "numeric/chol.h"
#include "numeric/random.h"

namespace mrb {

// The gain starts at 0.3 and falls slowly: n = 50 gives 0.3 * 2^-0.6, about 0.198. With an
// exponent between 0.5 and 1 the gains sum to infinity while their squares do not, so the scale
// can still travel any distance as its noise dies out.
double adapt_gain(long long n) {
  return 0.3 * std::pow(1.0 + static_cast<double>(n) / 50.0, -0.6);
}

void ScaleAdapter::update(double accept_prob, double target) {
  scale *= std::exp(adapt_gain(n) * (accept_prob - target));
  // Written as a negated comparison so that a scale that has become NaN also lands on kMaxScale.
  if (!(scale <= kMaxScale)) scale = kMaxScale;
  ++n;
}

void AdaptiveKernel::start(int g_, double s) {
  g = g_;
  L.assign(static_cast<std::size_t>(g) * static_cast<std::size_t>(g), 0.0);
  for (int q = 0; q < g; ++q) L[static_cast<std::size_t>(q) * (g + 1)] = 0.05;
  sigma = ScaleAdapter{};
  // For s = 0.5 this is 2 / 0.05 = 40; multiplied by the 0.05 on L's diagonal it gives back a step
  // sd of 1/s = 2.
  sigma.scale = (1.0 / s) / 0.05;
  shaped = false;
}

// NaN is tested first because it would fail the comparison below and pass through exp. Returning 1
// for any non-negative ratio also keeps exp from overflowing.
double accept_probability(double log_ratio) {
  if (std::isnan(log_ratio)) return 0.0;
  return log_ratio >= 0.0 ? 1.0 : std::exp(log_ratio);
}

namespace {

// ln(Phi(hi/sigma) - Phi(lo/sigma)), from the tail on the side that keeps precision.
double log_mass(const double* range, double sigma) {
  const double a = range[0] / sigma, b = range[1] / sigma;
  // Far in the upper tail both P values round to 1 and their difference to 0, whereas the Q values
  // stay small and distinct.
  if (a > 0.0) return std::log(gsl_cdf_ugaussian_Q(a) - gsl_cdf_ugaussian_Q(b));
  return std::log(gsl_cdf_ugaussian_P(b) - gsl_cdf_ugaussian_P(a));
}

}  // namespace

MoveOutcome adaptive_block_move(Env& env, EulerPass& pass, AdaptiveScratch& sc,
                                const PathView& paths, const ParaPrior& prior, const ParaBlock& b,
                                const AdaptiveKernel& k, double* para) {
  const int g = b.g, npara = prior.npara;
  const std::size_t G = static_cast<std::size_t>(g > 0 ? g : 0);
  double* u = sc.u.get(G);
  double* e = sc.e.get(G);
  double* beta = sc.beta.get(G);
  double* y = sc.y.get(G);
  double* theta = sc.theta.get(static_cast<std::size_t>(npara));
  const double sigma = k.sigma.scale;
  const double tol = 1e-8;

  for (int q = 0; q < g; ++q) beta[q] = para[b.blk[q]];
  gsl_ran_dir_nd(env.gsl, static_cast<std::size_t>(g), u);
  for (int r = 0; r < g; ++r) {
    double s = 0.0;
    for (int q = 0; q <= r; ++q) s += k.L[r + G * q] * u[q];
    e[r] = s;
  }

  double range_x[2], range_y[2];
  feasible_step_range(env.host, b, beta, e, tol, range_x);
  // The truncated draw is for a unit normal, so the range is divided by sigma going in and the
  // result multiplied by it coming out.
  const double lambda = sigma * truncated_normal(env, range_x[0] / sigma, range_x[1] / sigma);
  for (int q = 0; q < g; ++q) y[q] = beta[q] + lambda * e[q];
  // The reverse move goes from y along the same e by -lambda, so its normaliser needs the range
  // seen from y.
  feasible_step_range(env.host, b, y, e, tol, range_y);

  // The proposal is assembled in a full copy; para stays untouched until the move is accepted.
  for (int p = 0; p < npara; ++p) theta[p] = para[p];
  for (int q = 0; q < g; ++q) theta[b.blk[q]] = y[q];
  const double log_target_y =
      pass.evaluate(paths, theta) +
      log_prior_density(theta, prior.prior1, prior.prior2, prior.ptype, npara);
  const double log_target_x =
      pass.evaluate(paths, para) +
      log_prior_density(para, prior.prior1, prior.prior2, prior.ptype, npara);
  sc.current_target_nan = std::isnan(log_target_x);
  // The step density phi(lambda/sigma)/sigma is the same both ways; the normalisers are not.
  const double log_ratio =
      log_target_y - log_target_x + log_mass(range_x, sigma) - log_mass(range_y, sigma);

  MoveOutcome out;
  out.accept_prob = accept_probability(log_ratio);
  // Drawn even when the outcome is already settled. The uniform lies in [0, 1), so probability 1
  // always accepts and 0 never does.
  const double v = gsl_rng_uniform(env.gsl);
  if (v < out.accept_prob) {
    for (int q = 0; q < g; ++q) para[b.blk[q]] = y[q];
    out.accepted = true;
  }
  return out;
}

// Everything is computed in work, laid out as C (g*g), mean (g) and diag (g); L is written only
// after the last check has passed.
bool covariance_factor(const double* draws, int stride, int first, int last, const int* idx,
                       int g, double* L, std::vector<double>& work) {
  const int n = last - first;
  if (g <= 0 || n < 2 * g + 2) return false;
  const std::size_t G = static_cast<std::size_t>(g);
  // The zero fill is needed on every call, since mean and C are accumulated with +=.
  work.assign(G * G + 2 * G, 0.0);
  double* C = work.data();
  double* mean = C + G * G;
  double* diag = mean + G;
  for (int r = first; r < last; ++r)
    for (int q = 0; q < g; ++q) mean[q] += draws[static_cast<std::size_t>(r) * stride + idx[q]];
  for (int q = 0; q < g; ++q) mean[q] /= n;
  for (int r = first; r < last; ++r) {
    const double* row = draws + static_cast<std::size_t>(r) * stride;
    for (int q = 0; q < g; ++q)
      for (int p = q; p < g; ++p) C[q + G * p] += (row[idx[q]] - mean[q]) * (row[idx[p]] - mean[p]);
  }
  for (int q = 0; q < g; ++q)
    for (int p = q; p < g; ++p) {
      C[q + G * p] /= (n - 1);
      if (!std::isfinite(C[q + G * p])) return false;
    }
  for (int q = 0; q < g; ++q) {
    if (!(C[q + G * q] > 0.0)) return false;
    // The ridge is relative, so it does not depend on a coordinate's units: a variance of 4
    // becomes 4.000004.
    C[q + G * q] *= 1.0 + 1e-6;
  }
  // choldc reads the upper triangle and leaves the strict lower factor in C, its diagonal apart.
  if (!choldc_checked(C, g, diag)) return false;
  for (int q = 0; q < g; ++q)
    for (int r = 0; r < g; ++r) L[r + G * q] = r > q ? C[r + G * q] : (r == q ? diag[q] : 0.0);
  return true;
}

// For nburn = 1000 the points are 250, 375, 500, 625, 750 and 875; the next, 1000, is not below
// nburn and ends the loop. A burn-in of 0 gives an empty list.
std::vector<int> shaping_points(int nburn) {
  std::vector<int> out;
  for (long long j = 0;; ++j) {
    const long long full = 500 + 250 * j;
    const long long at = nburn < 2000 ? full * nburn / 2000 : full;
    if (at >= nburn) break;
    if (at >= 1 && (out.empty() || at > out.back())) out.push_back(static_cast<int>(at));
  }
  return out;
}

// Before C++17 a static constexpr array whose address is taken, as move_block() does, needs this
// definition outside the class.
constexpr int InterceptBlock::kIndex[7];

namespace {
// The four constrained predictors (drift::kConstrained: rate 1, exponent 1, rate 2, exponent 2):
// their intercept's index in para and its column in the block (kIndex lists the intercepts in
// para's order, three per component).
constexpr int group_index(int j) {
  return drift::group_start(drift::kConstrained[j].component, drift::kConstrained[j].predictor);
}
constexpr int group_column(int j) {
  return drift::kConstrained[j].component * drift::kPredictorsPerComponent +
         drift::kConstrained[j].predictor;
}
}  // namespace

void InterceptBlock::build(int nsub_) {
  nsub = nsub_;
  ncon = 4 * nsub + 1;
  const std::size_t n = static_cast<std::size_t>(ncon);
  Xblk.assign(n * 7, 0.0);
  ctype.assign(n, 1);
  cbound.assign(n, 0.0);
  for (int i = 0; i < nsub; ++i)
    for (int j = 0; j < 4; ++j)
      Xblk[static_cast<std::size_t>(4 * i + j) + n * static_cast<std::size_t>(group_column(j))] =
          1.0;
  // Column 6 holds sigma2 (para 42), so this is the very last element of the column-major array.
  Xblk[(n - 1) + n * 6] = 1.0;
}

void InterceptBlock::set_bounds(const double* para, const double* X, int nX) {
  for (int i = 0; i < nsub; ++i) {
    const double* x = X + static_cast<std::size_t>(i) * static_cast<std::size_t>(nX);
    for (int j = 0; j < drift::kConstrainedCount; ++j) {
      const drift::Constrained& q = drift::kConstrained[j];
      const double pred = drift::predictor(para, x, q.component, q.predictor);
      // Taking the intercept out leaves the part the block holds fixed. With a predictor of 0.3
      // and an intercept of 0.5 that part is -0.2 and the bound 0.2, so the row's slack, 0.3, is
      // the predictor itself. Once any other drift coefficient changes, the bounds must be set
      // again.
      cbound[static_cast<std::size_t>(4 * i + j)] = -(pred - para[group_index(j)]);
    }
  }
  cbound[static_cast<std::size_t>(ncon - 1)] = 0.0;
}

// The block borrows this object's arrays: later set_bounds() calls show through it, but a build()
// for a larger nsub can reallocate them and leave its pointers dangling.
ParaBlock InterceptBlock::move_block(double s) const {
  ParaBlock b;
  b.blk = kIndex;
  b.g = 7;
  b.s = s;
  b.Xblk = Xblk.data();
  b.ncon = ncon;
  b.ctype = ctype.data();
  b.cbound = cbound.data();
  return b;
}

}  // namespace mrb
