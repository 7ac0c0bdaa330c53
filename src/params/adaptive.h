// Adaptive direction-and-range block moves of para: the proposal direction shaped by the block's
// sample covariance during burn-in (Haario, Saksman and Tamminen 2001), the step scale tuned by
// stochastic approximation toward a target acceptance rate (Andrieu and Thoms 2008), both frozen
// at the end of burn-in. Derivations: docs/efficient-sampler.md.
#pragma once

#include <vector>

#include "base/scratch.h"
#include "model/likelihood.h"
#include "numeric/env.h"
#include "params/rwmh.h"

namespace mrb {

// Gain of the n-th stochastic-approximation step (n = 0, 1, ...): 0.3 * (1 + n/50)^-0.6.
double adapt_gain(long long n);

// A scale tuned on the log scale: after each move of the burn-in,
// log(scale) += adapt_gain(n) * (accept_prob - target), then n is raised; the scale never rises
// above kMaxScale. The bound matters where the data say little: a block whose constraints bound
// most directions on both sides keeps an acceptance near its target however large the step
// scale (the step becomes uniform on the chord), so the scale can grow without end; beyond about
// 1e15 the truncation masses Phi(hi/sigma) - Phi(lo/sigma) lose every digit and the move is no
// longer the kernel its ratio assumes. At kMaxScale the arithmetic is still exact to many digits.
struct ScaleAdapter {
  static constexpr double kMaxScale = 1e6;
  double scale = 1.0;
  long long n = 0;  // steps taken
  void update(double accept_prob, double target);
};

// The proposal of one block of g coordinates: direction e = L u with u uniform on the unit
// sphere of R^g (e is not renormalised), step lambda ~ N(0, sigma^2) truncated to the range the
// block's constraints leave along e. L is g x g lower triangular, column-major (entries above
// the diagonal are 0). With L = 0.05 I and sigma = (1/s)/0.05 the step lambda*e has the law of
// constrained_block_move's step for precision s.
struct AdaptiveKernel {
  int g = 0;
  std::vector<double> L;   // g*g
  ScaleAdapter sigma;      // sigma.scale is the step sd in lambda units
  bool shaped = false;     // L has been set from a sample covariance at least once

  // L = 0.05 I and sigma = (1/s)/0.05, no adaptation step taken yet.
  void start(int g_, double s);
};

// Work arrays of the block move, grown on first use.
struct AdaptiveScratch {
  Scratch<double> u, e, beta, y, theta;
  // Set by every move: the current point's target was not a number (the move then rejects:
  // its acceptance probability is 0); the caller decides what else.
  bool current_target_nan = false;
};

// What one move did: whether it was accepted and min(1, R) of its Metropolis-Hastings ratio
// (0 when the ratio is not a number), the quantity the scale adaptation reads.
struct MoveOutcome {
  bool accepted = false;
  double accept_prob = 0.0;
};

// min(1, exp(log_ratio)), 0 when log_ratio is not a number.
double accept_probability(double log_ratio);

// One move of the block b of para (npara, in/out; b.s is not read) with kernel k, against the
// Euler log-likelihood of the paths (through pass, nothing printed) plus the prior. Draws, all
// from env.gsl: u (gsl_ran_dir_nd), the truncated-normal step (truncated_normal), the uniform of
// the test. The ratio is exact: target ratio times Z(x)/Z(y) with Z = Phi(hi/sigma) - Phi(lo/sigma)
// of the ranges at the current point x and at the proposal y.
MoveOutcome adaptive_block_move(Env& env, EulerPass& pass, AdaptiveScratch& sc,
                                const PathView& paths, const ParaPrior& prior, const ParaBlock& b,
                                const AdaptiveKernel& k, double* para);

// The efficient sampler's eighth block: the six drift intercepts and sigma2 (para 0, 7, 14, 21,
// 28, 35, 42, in that column order). Its constraints are 4*nsub + 1 rows "row . beta >= bound":
// row 4i + j (j = rate 1, exponent 1, rate 2, exponent 2) has 1 in that group's intercept column
// and the bound -(p_ij - intercept_j), p_ij subject i's predictor, so the row says p_ij >= 0; the
// last row is sigma2 >= 0. Only the intercepts move in the block, so the rows are exact for a
// move from the para the bounds were set at. build() sizes and fills the fixed part once;
// set_bounds() rewrites the bounds in place (nothing allocated).
struct InterceptBlock {
  static constexpr int kIndex[7] = {0, 7, 14, 21, 28, 35, 42};
  int nsub = 0, ncon = 0;
  std::vector<double> Xblk;  // ncon x 7, column-major
  std::vector<int> ctype;    // ncon, all 1 (lower bounds)
  std::vector<double> cbound;  // ncon

  void build(int nsub_);
  // para: npara >= 43 values; X: nsub rows of nX covariates (row i at X + i*nX).
  void set_bounds(const double* para, const double* X, int nX);
  // The block for the moves (s: the precision its kernel starts from); valid while *this lives.
  ParaBlock move_block(double s) const;
};

// The covariance factor of a window of draws: rows first ... last-1 of draws (row r at
// draws + r*stride), columns idx[0 .. g-1]. The sample covariance C gets a ridge of 1e-6 on its
// correlation scale, C + 1e-6 diag(C), and L (g*g, written, lower triangular column-major) is its
// Cholesky factor. Returns false, leaving L untouched, when the window holds fewer than 2g + 2
// rows, a coordinate did not vary in it, or a value is not finite.
bool covariance_factor(const double* draws, int stride, int first, int last, const int* idx,
                       int g, double* L, std::vector<double>& work);

// The iterations (counted from 1) after which the kernels are shaped in a burn-in of nburn:
// 500, 750, 1000, ... below nburn; for nburn < 2000 every point scaled by nburn/2000 (rounded
// down, repeats and zeros dropped).
std::vector<int> shaping_points(int nburn);

}  // namespace mrb
