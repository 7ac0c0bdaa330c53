// Statistical tests of R-hat and ESS against closed forms: independent draws, stationary
// Gaussian AR(1) chains (ESS of the mean S (1 - phi) / (1 + phi)), chains with shifted means or
// scales, all with fixed seeds.
#include <gtest/gtest.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <functional>
#include <vector>

#include "posterior/diagnostics.h"
#include "support/test_support.h"

namespace {

// A fixed-seed generator for one test.
struct Rng {
  explicit Rng(unsigned long seed) : r(gsl_rng_alloc(gsl_rng_mt19937)) { gsl_rng_set(r, seed); }
  ~Rng() { gsl_rng_free(r); }
  Rng(const Rng&) = delete;
  Rng& operator=(const Rng&) = delete;
  gsl_rng* r;
};

// m stationary AR(1) chains x_t = phi x_{t-1} + e_t, e_t ~ N(0, 1 - phi^2), so x_t ~ N(0, 1).
mrb::Chains ar1(Rng& g, std::size_t m, std::size_t n, double phi) {
  mrb::Chains c(m, std::vector<double>(n));
  const double e_sd = std::sqrt(1.0 - phi * phi);
  for (auto& ch : c) {
    double x = gsl_ran_gaussian(g.r, 1.0);
    for (std::size_t t = 0; t < n; ++t) {
      if (t > 0) x = phi * x + gsl_ran_gaussian(g.r, e_sd);
      ch[t] = x;
    }
  }
  return c;
}

// Mean and standard error of a statistic over independent replicates.
struct Replicates {
  double mean = 0, sd = 0, se = 0;
};
Replicates replicate(int reps, const std::function<double()>& stat) {
  double s = 0, s2 = 0;
  for (int k = 0; k < reps; ++k) {
    const double v = stat();
    s += v;
    s2 += v * v;
  }
  Replicates out;
  out.mean = s / reps;
  out.sd = std::sqrt((s2 - reps * out.mean * out.mean) / (reps - 1));
  out.se = out.sd / std::sqrt(static_cast<double>(reps));
  return out;
}

// Integrated autocorrelation time of the indicator I(X_t <= q) for a stationary Gaussian AR(1):
// corr_t = (Phi2(q, q; phi^t) - p^2) / (p (1 - p)), with Plackett's identity
// Phi2(q, q; rho) - p^2 = int_0^rho exp(-q^2 / (1 + r)) / (2 pi sqrt(1 - r^2)) dr.
double indicator_tau(double phi, double p) {
  const double q = gsl_cdf_ugaussian_Pinv(p);
  gsl_integration_workspace* w = gsl_integration_workspace_alloc(200);
  struct Par { double q; } par{q};
  gsl_function f;
  f.function = [](double r, void* v) {
    const double qq = static_cast<Par*>(v)->q;
    return std::exp(-qq * qq / (1.0 + r)) / (2.0 * M_PI * std::sqrt(1.0 - r * r));
  };
  f.params = &par;
  double tau = 1.0;
  double rho = phi;
  for (int t = 1; t < 10000 && std::fabs(rho) > 1e-14; ++t, rho *= phi) {
    double val, err;
    gsl_integration_qags(&f, 0.0, rho, 1e-14, 1e-12, 200, w, &val, &err);
    tau += 2.0 * val / (p * (1.0 - p));
  }
  gsl_integration_workspace_free(w);
  return tau;
}

// ESS estimates of AR(1) chains over replicates. Tolerance: 4.5 standard errors of the replicate
// mean (from the replicates' own spread) plus the estimator's small-sample bias. That bias comes
// from Geyer's truncation, which keeps pair sums beyond the true window while their noise is
// positive: each lagged autocorrelation estimate has Bartlett's sd sqrt(tau2 / S), with
// tau2 = (1 + phi^2) / (1 - phi^2), and tau-hat is off by about that much; twice it is allowed,
// relative to tau.
double truncation_bias(double phi, double tau, double s) {
  const double tau2 = (1.0 + phi * phi) / (1.0 - phi * phi);
  return 2.0 * std::sqrt(tau2 / s) / tau;
}

struct Ar1Case {
  double phi;
  std::size_t chains, draws;
};

TEST(DiagnosticsStat, Ar1EssMatchesClosedForm) {
  const Ar1Case cases[] = {{0.0, 4, 1000}, {0.5, 4, 2000}, {0.9, 4, 4000}, {-0.3, 4, 1000}, {0.5, 1, 8000}};
  unsigned long seed = 1201;
  for (const auto& c : cases) {
    Rng g(seed++);
    const double s = static_cast<double>(c.chains * c.draws);
    const double tau = (1.0 + c.phi) / (1.0 - c.phi);
    const int reps = 30;
    Replicates rb = replicate(reps, [&] { return mrb::ess_bulk(ar1(g, c.chains, c.draws, c.phi)) / s; });
    Replicates rm = replicate(reps, [&] { return mrb::ess_mean(ar1(g, c.chains, c.draws, c.phi)) / s; });
    const double expect = 1.0 / tau;
    const double bias = expect * truncation_bias(c.phi, tau, s);
    EXPECT_NEAR(rm.mean, expect, 4.5 * rm.se + bias) << "phi=" << c.phi << " chains=" << c.chains;
    EXPECT_NEAR(rb.mean, expect, 4.5 * rb.se + bias) << "phi=" << c.phi << " chains=" << c.chains;
  }
}

TEST(DiagnosticsStat, TailEssMatchesIndicatorAutocorrelation) {
  // Both tails of a symmetric process have the same indicator correlation time.
  const Ar1Case cases[] = {{0.0, 4, 1000}, {0.5, 4, 2000}, {0.8, 4, 4000}};
  unsigned long seed = 2301;
  for (const auto& c : cases) {
    Rng g(seed++);
    const double s = static_cast<double>(c.chains * c.draws);
    const double tau = indicator_tau(c.phi, 0.05);
    Replicates rt = replicate(30, [&] { return mrb::ess_tail(ar1(g, c.chains, c.draws, c.phi)) / s; });
    const double expect = 1.0 / tau;
    // Truncation bias as above (the indicator's own tau2 is below its tau, so tau is used), and
    // the tail ESS is the smaller of two exchangeable estimates, which lowers its mean by
    // sd / sqrt(pi) (the expected minimum of two normals), the sd being the replicates' spread.
    const double bias = expect * 2.0 * std::sqrt(tau / s) / tau + rt.sd / std::sqrt(M_PI);
    EXPECT_NEAR(rt.mean, expect, 4.5 * rt.se + bias) << "phi=" << c.phi << " tau=" << tau;
    if (c.phi == 0.0) {
      EXPECT_NEAR(tau, 1.0, 1e-12);  // independent indicators
    }
  }
}

TEST(DiagnosticsStat, RhatOfIndependentDrawsIsNearOne) {
  // For M' split chains of n independent draws, R-hat^2 = (n-1)/n + F/n with F the ratio of
  // between- to within-chain mean squares (mean 1, sd sqrt(2/(M'-1))), so R-hat - 1 has sd
  // sqrt(2/(M'-1)) / (2n). Rank normalisation keeps independent draws independent.
  Rng g(3401);
  const std::size_t m = 4, n = 1000;  // split: 8 chains of 500
  const double sd = std::sqrt(2.0 / 7.0) / (2.0 * 500.0);
  for (int k = 0; k < 5; ++k) {
    mrb::Chains c = ar1(g, m, n, 0.0);
    EXPECT_NEAR(mrb::rhat_bulk(c), 1.0, 4.5 * sd);
    EXPECT_NEAR(mrb::rhat_tail(c), 1.0, 4.5 * sd);
    EXPECT_LT(mrb::summarise_draws(c).rhat, 1.01);
  }
}

TEST(DiagnosticsStat, RhatFlagsShiftedMeans) {
  // Four chains of 4000 independent N(0,1) draws, one shifted by delta = 1. Split: 8 chains of
  // 2000, two of them shifted. The chain means' variance (denominator 7) is
  // (6 (delta/4)^2 + 2 (3 delta/4)^2) / 7 = 1.5 delta^2 / 7, W = 1, so without normalisation
  // R-hat -> sqrt((n-1)/n + 1.5/7). Sampling sd: the cross term 2 sqrt(1.5) / sqrt(2000) of the
  // means' sum of squares, divided by 7 and by 2 R-hat, about 0.0035.
  Rng g(4501);
  mrb::Chains c = ar1(g, 4, 4000, 0.0);
  for (double& x : c[3]) x += 1.0;
  const double expect = std::sqrt(1999.0 / 2000.0 + 1.5 / 7.0 + 7.0 / (7.0 * 2000.0));
  EXPECT_NEAR(mrb::rhat_basic(mrb::split_chains(c)), expect, 4.5 * 0.0035);
  EXPECT_GT(mrb::rhat_bulk(c), 1.05);
  EXPECT_GT(mrb::summarise_draws(c).rhat, 1.05);

  // A chain whose second half drifts away is caught by splitting even with one chain.
  mrb::Chains one = ar1(g, 1, 4000, 0.0);
  for (std::size_t t = 2000; t < 4000; ++t) one[0][t] += 1.0;
  EXPECT_GT(mrb::summarise_draws(one).rhat, 1.05);
}

TEST(DiagnosticsStat, FoldedRhatFlagsUnequalScales) {
  // Equal means, one chain with three times the spread: the bulk R-hat stays close to one
  // (the ranks' chain means agree), the folded (tail) R-hat does not.
  Rng g(5601);
  mrb::Chains c = ar1(g, 4, 2000, 0.0);
  for (double& x : c[0]) x *= 3.0;
  const double sd = std::sqrt(2.0 / 7.0) / (2.0 * 1000.0);
  EXPECT_NEAR(mrb::rhat_bulk(c), 1.0, 4.5 * sd);
  EXPECT_GT(mrb::rhat_tail(c), 1.05);
  EXPECT_GT(mrb::summarise_draws(c).rhat, 1.05);
}

TEST(DiagnosticsStat, McseOfTheMeanMatchesTheAr1Variance) {
  // Var(mean) of S AR(1) draws with unit variance is tau / S (to O(1/S^2)).
  const double phi = 0.7;
  const double tau = (1.0 + phi) / (1.0 - phi);
  const std::size_t m = 4, n = 4000;
  const double s = static_cast<double>(m * n);
  Rng g(6701);
  Replicates r = replicate(30, [&] { return mrb::summarise_draws(ar1(g, m, n, phi)).mcse_mean; });
  const double expect = std::sqrt(tau / s);
  // The MCSE estimate inherits the ESS truncation bias, halved by the square root.
  EXPECT_NEAR(r.mean, expect, 4.5 * r.se + expect * 0.5 * truncation_bias(phi, tau, s));
}

}  // namespace
