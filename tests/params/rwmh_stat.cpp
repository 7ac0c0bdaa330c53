// Statistical tests of the block moves (the standard ones and the efficient sampler's adaptive
// form): the constrained prior is their invariant law.
#include <gtest/gtest.h>
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_rng.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "params/adaptive.h"
#include "params/blocks.h"
#include "params/rwmh.h"
#include "params_fixture.h"
#include "support/test_support.h"

// With no observed segment the Euler likelihood is 0, so the moves run in schedule order must
// leave the prior of para, restricted to the constraint set, invariant; long-run averages of the
// chain are compared with the exact laws.

namespace {

using paramst::ParamSet;
using paramst::PathData;
using paramst::block_of;

const double kPi = 3.14159265358979323846;

// Batch means: the recorded passes are cut into kBatches consecutive batches whose length (several
// thousand passes) is far above the chains' autocorrelation times (tens of passes), so the batch
// means are close to independent and their spread gives the Monte Carlo standard error of the
// overall mean, autocorrelation included. Every check allows 4.5 such standard errors (two-sided
// probability of a false alarm about 7e-6 per check under normality; the SE estimate itself from
// 100 batches is good to about 7%).
const int kBatches = 100;
const double kZ = 4.5;
const int kPassesPerBatch = 3000;

struct Statistic {
  std::string name;
  std::function<double(const double*)> f;  // of the parameter vector
  double exact;
  std::vector<double> batch;
};

void check(const Statistic& s) {
  const int B = static_cast<int>(s.batch.size());
  double mean = 0.0;
  for (double b : s.batch) mean += b;
  mean /= B;
  double var = 0.0;
  for (double b : s.batch) var += (b - mean) * (b - mean);
  var /= (B - 1);
  const double se = std::sqrt(var / B);
  EXPECT_LE(std::fabs(mean - s.exact), kZ * se)
      << s.name << ": mean " << mean << ", exact " << s.exact << ", standard error " << se;
}

// Normal N(m, sd^2) truncated to [lo, inf): mean, variance and interval probabilities.
struct TruncNormal {
  double m, sd, lo = 0.0;
  double a() const { return (lo - m) / sd; }
  double Z() const { return 1.0 - gsl_cdf_ugaussian_P(a()); }
  double mean() const {
    const double phi = std::exp(-0.5 * a() * a()) / std::sqrt(2 * kPi);
    return m + sd * phi / Z();
  }
  double var() const {
    const double phi = std::exp(-0.5 * a() * a()) / std::sqrt(2 * kPi), r = phi / Z();
    return sd * sd * (1.0 + a() * r - r * r);
  }
  double prob(double from, double to) const {
    return (gsl_cdf_ugaussian_P((to - m) / sd) - gsl_cdf_ugaussian_P((from - m) / sd)) / Z();
  }
};

// Two subjects with x(0, 0) = 1, x(1, 0) = -1 and every other covariate 0, and their tables
// (from host's allocator).
void wedge_problem(mrb::Host& host, PathData& pd, mrb::BlockTable t[7]) {
  for (double& x : pd.X) x = 0.0;
  pd.X[0] = 1.0;
  pd.X[pd.nX] = -1.0;
  mrb::build_block_tables(host, pd.X.data(), pd.nsub, pd.nX, t);
}

// The seven-block problem: two subjects with x(0, 0) = 1, x(1, 0) = -1, all other covariates 0.
// Moves 1 and 3 then keep theta_b + theta_{b+1} >= 0 and theta_b - theta_{b+1} >= 0 (a wedge of
// angle pi/2 around the positive first axis); moves 4 and 6 keep theta_21 >= 0 and
// theta_35 >= 0; move 7 keeps theta_42 >= 0. `pass` runs one pass of the seven moves (in
// schedule order) on para with the tables t; the chain's averages are checked against the exact
// laws of the constrained prior.
void check_seven_block_prior(
    unsigned long seed,
    const std::function<void(paramst::Mover&, const PathData&, const ParamSet&,
                             const mrb::BlockTable*, double*)>& pass_fn) {
  mrbt::SilentHost quiet;
  PathData pd(false, 2);
  mrb::BlockTable t[7];
  wedge_problem(quiet, pd, t);

  // Independent normal priors; step sd 2 (s = 0.5) suits unit prior sd, step sd 0.2 (s = 5)
  // suits prior sd 0.2 ... 0.3.
  ParamSet ps;
  for (int k = 0; k < 43; ++k) {
    ps.ptype[k] = 1.0;
    const double s = t[k / 7 < 6 ? k / 7 : 6].s;
    ps.prior1[k] = s == 0.5 ? 0.0 : 0.05 * (k % 7) - 0.15;
    ps.prior2[k] = s == 0.5 ? 1.0 : 0.04 + 0.01 * (k % 7);
  }
  ps.prior1[35] = 0.0;  // half normal under theta_35 >= 0
  ps.prior1[42] = 0.1;
  ps.prior2[42] = 0.09;
  for (int k = 0; k < 43; ++k) ps.para[k] = ps.prior1[k];
  ps.para[0] = ps.para[14] = 1.0;  // inside the wedges
  ps.para[21] = 0.5;
  ps.para[35] = 0.2;
  ps.para[42] = 0.3;

  // The wedge |theta_1| <= theta_0 under a standard bivariate normal: the angle is uniform on
  // (-pi/4, pi/4) and the radius Rayleigh, so E theta_0 = 2/sqrt(pi), E theta_0^2 = 1 + 2/pi,
  // E theta_1 = 0, E theta_1^2 = 1 - 2/pi. Half normals for theta_21 (sd 1) and theta_35 (sd of
  // its prior); a normal truncated at 0 for theta_42.
  const TruncNormal rate{0.1, 0.3};
  const double sd35 = std::sqrt(ps.prior2[35]);
  auto el = [](int k) { return [k](const double* p) { return p[k]; }; };
  auto sq = [](int k, double c) { return [k, c](const double* p) { return (p[k] - c) * (p[k] - c); }; };
  auto in = [](int k, double lo, double hi) {
    return [k, lo, hi](const double* p) { return p[k] >= lo && p[k] < hi ? 1.0 : 0.0; };
  };
  std::vector<Statistic> stats;
  for (int b : {0, 14}) {
    const std::string w = "wedge " + std::to_string(b);
    stats.push_back({w + " mean first", el(b), 2.0 / std::sqrt(kPi), {}});
    stats.push_back({w + " second moment first", sq(b, 0.0), 1.0 + 2.0 / kPi, {}});
    stats.push_back({w + " mean second", el(b + 1), 0.0, {}});
    stats.push_back({w + " second moment second", sq(b + 1, 0.0), 1.0 - 2.0 / kPi, {}});
  }
  for (int k : {2, 6, 20, 22, 27}) {  // free elements of the constrained blocks
    stats.push_back({"mean " + std::to_string(k), el(k), 0.0, {}});
    stats.push_back({"variance " + std::to_string(k), sq(k, 0.0), 1.0, {}});
  }
  for (int k : {7, 8, 9, 10, 11, 12, 13, 28, 31, 34, 36, 41}) {  // unconstrained (7, 28 in move 7 too)
    stats.push_back({"mean " + std::to_string(k), el(k), ps.prior1[k], {}});
    stats.push_back({"variance " + std::to_string(k), sq(k, ps.prior1[k]), ps.prior2[k], {}});
  }
  stats.push_back({"half normal 21 mean", el(21), std::sqrt(2.0 / kPi), {}});
  stats.push_back({"half normal 21 second moment", sq(21, 0.0), 1.0, {}});
  stats.push_back({"half normal 35 mean", el(35), sd35 * std::sqrt(2.0 / kPi), {}});
  stats.push_back({"half normal 35 second moment", sq(35, 0.0), sd35 * sd35, {}});
  stats.push_back({"rate mean", el(42), rate.mean(), {}});
  stats.push_back({"rate variance", sq(42, rate.mean()), rate.var(), {}});
  const double edges[] = {0.0, 0.1, 0.2, 0.4, 0.7, 1e300};
  for (int q = 0; q < 5; ++q)
    stats.push_back({"rate bin " + std::to_string(q), in(42, edges[q], edges[q + 1]),
                     rate.prob(edges[q], edges[q + 1]), {}});

  gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, seed);
  paramst::Mover mover(quiet, rng);
  auto pass = [&]() { pass_fn(mover, pd, ps, t, ps.para.data()); };
  const int burn = 2000, per_batch = kPassesPerBatch;
  for (int it = 0; it < burn; ++it) pass();
  int outside = 0;
  for (int b = 0; b < kBatches; ++b) {
    std::vector<double> sum(stats.size(), 0.0);
    for (int it = 0; it < per_batch; ++it) {
      pass();
      const double* p = ps.para.data();
      outside += !(p[0] >= std::fabs(p[1]) && p[14] >= std::fabs(p[15]) && p[21] >= 0.0 &&
                   p[35] >= 0.0 && p[42] >= 0.0);
      for (std::size_t k = 0; k < stats.size(); ++k) sum[k] += stats[k].f(p);
    }
    for (std::size_t k = 0; k < stats.size(); ++k) stats[k].batch.push_back(sum[k] / per_batch);
  }
  gsl_rng_free(rng);
  EXPECT_EQ(outside, 0) << "passes that left the constraint set";
  for (const Statistic& st : stats) check(st);
}

TEST(BlockMovesStat, SevenMovesKeepTheConstrainedPrior) {
  check_seven_block_prior(20240611, [](paramst::Mover& mover, const PathData& pd, const ParamSet& ps,
                                       const mrb::BlockTable* t, double* para) {
    for (int m = 0; m < 7; ++m) mover.move(pd, ps, block_of(t[m]), para, 1);
  });
}

// The efficient sampler's adaptive form of the same seven moves, frozen at kernels that are far
// from the standard one: direction factors with correlations and unequal diagonals (so the
// directions e = L u are not unit vectors) and step scales large enough that the truncation to
// the wedges and half-lines is active in most moves, where the normalisers Z(x)/Z(y) of the ratio
// matter. Same invariant law, same tolerances.
TEST(BlockMovesStat, AdaptiveMovesKeepTheConstrainedPrior) {
  std::vector<mrb::AdaptiveKernel> kernels(7);
  mrb::AdaptiveScratch scratch;
  long long accepted = 0, tried = 0;
  check_seven_block_prior(55117, [&](paramst::Mover& mover, const PathData& pd, const ParamSet& ps,
                                     const mrb::BlockTable* t, double* para) {
    if (kernels[0].g == 0) {
      for (int m = 0; m < 7; ++m) {
        mrb::AdaptiveKernel& k = kernels[static_cast<std::size_t>(m)];
        const int g = t[m].g;
        k.start(g, t[m].s);
        // L: diagonal 0.4 ... 1.0 times the block's prior scale, 0.3 of it below the diagonal.
        const double scale = t[m].s == 0.5 ? 1.0 : 0.25;
        for (int c = 0; c < g; ++c)
          for (int r = c; r < g; ++r)
            k.L[static_cast<std::size_t>(r + g * c)] =
                scale * (r == c ? 0.4 + 0.6 * ((c * 3) % g) / std::max(1, g - 1) : 0.3);
        k.sigma.scale = m == 6 ? 1.2 : 2.5;
      }
    }
    for (int m = 0; m < 7; ++m) {
      const mrb::MoveOutcome o =
          mrb::adaptive_block_move(mover.env, mover.pass, scratch, pd.view(), ps.prior(),
                                   block_of(t[m]), kernels[static_cast<std::size_t>(m)], para);
      ++tried;
      accepted += o.accepted;
      EXPECT_GE(o.accept_prob, 0.0);
      EXPECT_LE(o.accept_prob, 1.0);
    }
  });
  const double rate = static_cast<double>(accepted) / static_cast<double>(tried);
  EXPECT_GT(rate, 0.1) << "too few accepted moves for the test to have power";
  EXPECT_LT(rate, 0.9) << "the moves hardly move";
}

// The multiple-try form (K = 3 trials with two reference points) on the wedge block of move 1 and
// the rate block of move 7: same invariant law, same batch-means tolerances.
TEST(BlockMovesStat, MultipleTryMovesKeepTheConstrainedPrior) {
  mrbt::SilentHost quiet;
  PathData pd(false, 2);
  mrb::BlockTable t[7];
  wedge_problem(quiet, pd, t);
  ParamSet ps;
  for (int k = 0; k < 43; ++k) {
    ps.ptype[k] = 1.0;
    ps.prior1[k] = 0.0;
    ps.prior2[k] = 1.0;
  }
  ps.prior1[7] = -0.2;
  ps.prior2[7] = 0.05;
  ps.prior1[28] = 0.3;
  ps.prior2[28] = 0.08;
  ps.prior1[42] = 0.1;
  ps.prior2[42] = 0.09;
  for (int k = 0; k < 43; ++k) ps.para[k] = ps.prior1[k];
  ps.para[0] = 1.0;
  ps.para[42] = 0.3;

  const TruncNormal rate{0.1, 0.3};
  auto el = [](int k) { return [k](const double* p) { return p[k]; }; };
  auto sq = [](int k, double c) { return [k, c](const double* p) { return (p[k] - c) * (p[k] - c); }; };
  std::vector<Statistic> stats = {
      {"wedge mean first", el(0), 2.0 / std::sqrt(kPi), {}},
      {"wedge second moment first", sq(0, 0.0), 1.0 + 2.0 / kPi, {}},
      {"wedge mean second", el(1), 0.0, {}},
      {"wedge second moment second", sq(1, 0.0), 1.0 - 2.0 / kPi, {}},
      {"mean 4", el(4), 0.0, {}},
      {"variance 4", sq(4, 0.0), 1.0, {}},
      {"mean 7", el(7), -0.2, {}},
      {"variance 7", sq(7, -0.2), 0.05, {}},
      {"mean 28", el(28), 0.3, {}},
      {"variance 28", sq(28, 0.3), 0.08, {}},
      {"rate mean", el(42), rate.mean(), {}},
      {"rate variance", sq(42, rate.mean()), rate.var(), {}},
  };

  gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, 99173);
  paramst::Mover mover(quiet, rng);
  auto pass = [&]() {
    for (int m : {0, 6}) mover.move(pd, ps, block_of(t[m]), ps.para.data(), 3);
  };
  const int per_batch = 1500;
  for (int it = 0; it < 2000; ++it) pass();
  int outside = 0;
  for (int b = 0; b < kBatches; ++b) {
    std::vector<double> sum(stats.size(), 0.0);
    for (int it = 0; it < per_batch; ++it) {
      pass();
      const double* p = ps.para.data();
      outside += !(p[0] >= std::fabs(p[1]) && p[42] >= 0.0);
      for (std::size_t k = 0; k < stats.size(); ++k) sum[k] += stats[k].f(p);
    }
    for (std::size_t k = 0; k < stats.size(); ++k) stats[k].batch.push_back(sum[k] / per_batch);
  }
  gsl_rng_free(rng);
  EXPECT_EQ(outside, 0);
  for (const Statistic& st : stats) check(st);
}

// The efficient sampler's eighth block (the six drift intercepts with sigma2, its rows rebuilt
// from para before every move) alone, every other coefficient held. Three subjects with
// different covariates: each constrained intercept's rows then bind at a different subject, and
// its exact conditional law is its normal prior truncated below at the largest of
// -(rest of the predictor) over the subjects; the two target intercepts keep their normal priors
// and sigma2 its normal prior truncated at 0, all independent. The kernel is frozen far from the
// standard one (correlated, unequal directions e = L u, steps large enough that the truncation
// is active in most moves). Same batch-means tolerances as above.
void check_intercept_block(double sigma) {
  SCOPED_TRACE("step scale " + std::to_string(sigma));
  mrbt::SilentHost quiet;
  PathData pd(false, 3);
  const double X[3][7] = {{1.0, -0.5, 0.3, 0.2, -0.1, 0.0, 0.4},
                          {-1.0, 0.8, -0.2, 0.0, 0.5, 0.1, -0.3},
                          {0.4, 0.1, 0.9, -0.6, 0.0, 0.2, 0.0}};
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 7; ++c) pd.X[static_cast<std::size_t>(i * pd.nX + c)] = X[i][c];
  ParamSet ps;
  for (int k = 0; k < 43; ++k) {
    ps.ptype[k] = 1.0;
    ps.prior1[k] = 0.0;
    ps.prior2[k] = 1.0;
    ps.para[k] = 0.1 * ((k * 3) % 7) - 0.3;  // the held coefficients
  }
  const int idx[7] = {0, 7, 14, 21, 28, 35, 42};
  const double m[7] = {0.2, 1.0, -0.1, 0.3, -1.0, 0.0, 0.1}, v[7] = {1.0, 0.5, 0.8, 1.2, 0.6, 0.4, 0.09};
  for (int c = 0; c < 7; ++c) {
    ps.prior1[idx[c]] = m[c];
    ps.prior2[idx[c]] = v[c];
  }
  // Exact conditional laws: lower bounds of the constrained intercepts from the held rest.
  std::vector<TruncNormal> law;
  const int group_base[4] = {0, 14, 21, 35};
  double lower[7] = {-1e300, -1e300, -1e300, -1e300, -1e300, -1e300, 0.0};
  for (int j = 0; j < 4; ++j) {
    const int col = j == 0 ? 0 : j == 1 ? 2 : j == 2 ? 3 : 5;
    const int b = group_base[j];
    for (int i = 0; i < 3; ++i) {
      const double own = X[i][j < 2 ? 0 : 1];
      double rest = ps.para[b + 1] * own;
      for (int q = 2; q < 7; ++q) rest += ps.para[b + q] * X[i][q];
      lower[col] = std::max(lower[col], -rest);
    }
  }
  for (int c = 0; c < 7; ++c) {
    law.push_back(TruncNormal{m[c], std::sqrt(v[c]), lower[c] > -1e299 ? lower[c] : -1e300});
    ps.para[idx[c]] = std::max(m[c], lower[c] + 0.1);  // start inside
  }
  // The bounds must cut the priors for the test to reach the truncation.
  int cut = 0;
  for (int c : {0, 2, 3, 5}) cut += law[static_cast<std::size_t>(c)].Z() < 0.8;
  ASSERT_GE(cut, 3);

  std::vector<Statistic> stats;
  for (int c = 0; c < 7; ++c) {
    const TruncNormal& t = law[static_cast<std::size_t>(c)];
    const int k = idx[c];
    const double mean = t.mean(), sd = std::sqrt(t.var());
    stats.push_back({"mean " + std::to_string(k), [k](const double* p) { return p[k]; }, mean, {}});
    stats.push_back({"variance " + std::to_string(k),
                     [k, mean](const double* p) { return (p[k] - mean) * (p[k] - mean); }, t.var(), {}});
    const double from = std::max(t.lo, mean - 3 * sd), edges[4] = {from, mean - 0.5 * sd, mean + 0.5 * sd, 1e300};
    for (int q = 0; q < 3; ++q)
      stats.push_back({"bin " + std::to_string(q) + " of " + std::to_string(k),
                       [k, lo = edges[q], hi = edges[q + 1]](const double* p) { return p[k] >= lo && p[k] < hi ? 1.0 : 0.0; },
                       t.prob(edges[q], edges[q + 1]), {}});
  }

  mrb::InterceptBlock block;
  block.build(pd.nsub);
  mrb::AdaptiveKernel kernel;
  kernel.start(7, 5.0);
  for (int c = 0; c < 7; ++c)
    for (int r = c; r < 7; ++r)
      kernel.L[static_cast<std::size_t>(r + 7 * c)] =
          (c == 6 || r == 6) ? (r == c ? 0.3 : 0.05) : (r == c ? 0.5 + 0.1 * c : 0.25);
  kernel.sigma.scale = sigma;
  mrb::AdaptiveScratch scratch;

  gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, 80331);
  paramst::Mover mover(quiet, rng);
  const std::vector<double> held = ps.para;
  long long accepted = 0, tried = 0;
  int outside = 0, changed = 0;
  double* p = ps.para.data();
  auto pass = [&]() {
    block.set_bounds(p, pd.X.data(), pd.nX);
    const mrb::MoveOutcome o = mrb::adaptive_block_move(mover.env, mover.pass, scratch, pd.view(), ps.prior(),
                                                        block.move_block(5.0), kernel, p);
    ++tried;
    accepted += o.accepted;
  };
  for (int it = 0; it < 2000; ++it) pass();
  for (int b = 0; b < kBatches; ++b) {
    std::vector<double> sum(stats.size(), 0.0);
    for (int it = 0; it < kPassesPerBatch; ++it) {
      pass();
      for (int c = 0; c < 7; ++c) outside += p[idx[c]] < lower[c];
      for (std::size_t k = 0; k < stats.size(); ++k) sum[k] += stats[k].f(p);
    }
    for (std::size_t k = 0; k < stats.size(); ++k) stats[k].batch.push_back(sum[k] / kPassesPerBatch);
  }
  gsl_rng_free(rng);
  for (int k = 0; k < 43; ++k)
    if (std::find(std::begin(idx), std::end(idx), k) == std::end(idx)) changed += p[k] != held[static_cast<std::size_t>(k)];
  EXPECT_EQ(outside, 0) << "moves that left the constraint set";
  EXPECT_EQ(changed, 0) << "coefficients outside the block moved";
  const double rate = static_cast<double>(accepted) / static_cast<double>(tried);
  EXPECT_GT(rate, 0.1) << "too few accepted moves for the test to have power";
  EXPECT_LT(rate, 0.9) << "the moves hardly move";
  for (const Statistic& st : stats) check(st);
}

// The scale as adapted (2) and at the adapter's bound, where the step is uniform on the chord
// in all but name: the truncation masses must still be exact there (beyond about 1e15 they are
// not, and the data-free efficient sampler drifted there before the bound).
TEST(BlockMovesStat, InterceptBlockKeepsItsConditionalLaw) {
  for (const double sigma : {2.0, mrb::ScaleAdapter::kMaxScale}) check_intercept_block(sigma);
}

}  // namespace
