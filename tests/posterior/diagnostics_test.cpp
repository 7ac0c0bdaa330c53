// Deterministic tests of the diagnostics' building blocks: autocovariance, ranks, splitting,
// the R-hat formula on hand-computed cases, and constant or degenerate draws.
#include <gtest/gtest.h>

#include <gsl/gsl_cdf.h>

#include <cmath>
#include <limits>

#include "posterior/diagnostics.h"
#include "support/test_support.h"

namespace {

TEST(DiagnosticsAutocovariance, MatchesDirectSumsForManyLengths) {
  // Direct sums: gamma_t = (1/n) sum_{i < n-t} (x_i - m)(x_{i+t} - m).
  for (std::size_t n : {1u, 2u, 3u, 7u, 8u, 33u, 100u, 257u}) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = std::sin(1.7 * static_cast<double>(i)) + 0.01 * static_cast<double>(i * i % 13);
    double m = 0;
    for (double v : x) m += v;
    m /= static_cast<double>(n);
    std::vector<double> got = mrb::autocovariance(x);
    ASSERT_EQ(got.size(), n);
    for (std::size_t t = 0; t < n; ++t) {
      double s = 0;
      for (std::size_t i = 0; i + t < n; ++i) s += (x[i] - m) * (x[i + t] - m);
      s /= static_cast<double>(n);
      // FFT round-off grows with log(n) and the series' scale (values below 3).
      EXPECT_NEAR(got[t], s, 1e-13 * 9.0 * std::log2(4.0 * static_cast<double>(n))) << "n=" << n << " t=" << t;
    }
  }
}

TEST(DiagnosticsRanks, TiesShareTheirAverageRank) {
  mrb::Chains c = {{3.0, 1.0, 2.0}, {2.0, 5.0, 2.0}};
  mrb::Chains r = mrb::pooled_ranks(c);
  // Sorted: 1 (rank 1), 2, 2, 2 (ranks 2..4, average 3), 3 (5), 5 (6).
  EXPECT_EQ(r[0], (std::vector<double>{5.0, 1.0, 3.0}));
  EXPECT_EQ(r[1], (std::vector<double>{3.0, 6.0, 3.0}));
  mrb::Chains z = mrb::rank_normalise(c);
  EXPECT_REL_NEAR(z[0][1], gsl_cdf_ugaussian_Pinv((1.0 - 0.375) / 6.25), 1e-15);
  EXPECT_REL_NEAR(z[1][1], gsl_cdf_ugaussian_Pinv((6.0 - 0.375) / 6.25), 1e-15);
  // Normal scores of symmetric ranks are symmetric.
  EXPECT_REL_NEAR(z[0][1], -z[1][1], 1e-15);
}

TEST(DiagnosticsSplit, HalvesDropTheMiddleOfOddChainsAndCutToShortest) {
  mrb::Chains c = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11, 12}};
  mrb::Chains s = mrb::split_chains(c);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0], (std::vector<double>{1, 2}));
  EXPECT_EQ(s[1], (std::vector<double>{4, 5}));
  EXPECT_EQ(s[2], (std::vector<double>{6, 7}));
  EXPECT_EQ(s[3], (std::vector<double>{9, 10}));
  mrb::Chains f = mrb::fold({{1, 2, 3}, {4, 5, 6}});  // pooled median 3.5
  EXPECT_EQ(f[0], (std::vector<double>{2.5, 1.5, 0.5}));
  EXPECT_EQ(f[1], (std::vector<double>{0.5, 1.5, 2.5}));
}

TEST(DiagnosticsRhat, HandComputedCase) {
  // Chains (0, 2) and (4, 6): W = 2, chain means 1 and 5 have variance 8, n = 2:
  // var+ = 1/2 * 2 + 8 = 9, R-hat = sqrt(9 / 2).
  EXPECT_REL_NEAR(mrb::rhat_basic({{0, 2}, {4, 6}}), std::sqrt(4.5), 1e-15);
  // Identical chains: B = 0, R-hat = sqrt((n-1)/n).
  EXPECT_REL_NEAR(mrb::rhat_basic({{1, 2, 3, 4}, {1, 2, 3, 4}}), std::sqrt(0.75), 1e-15);
}

TEST(DiagnosticsDegenerate, ConstantAndShortDraws) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each chain constant at a different value: the chains disagree without any spread.
  EXPECT_EQ(mrb::rhat_basic({{1, 1, 1}, {2, 2, 2}}), inf);
  EXPECT_TRUE(std::isnan(mrb::rhat_basic({{1, 1, 1}, {1, 1, 1}})));
  EXPECT_TRUE(std::isnan(mrb::ess_basic({{1, 1, 1}, {1, 1, 1}})));
  EXPECT_TRUE(std::isnan(mrb::rhat_basic({{1, 2, 3}})));  // one chain: no between-chain term

  mrb::DrawSummary fixed = mrb::summarise_draws({{0.25, 0.25, 0.25, 0.25, 0.25}, {0.25, 0.25, 0.25, 0.25, 0.25}});
  EXPECT_TRUE(fixed.constant);
  EXPECT_EQ(fixed.mean, 0.25);
  EXPECT_EQ(fixed.sd, 0.0);
  EXPECT_EQ(fixed.q05, 0.25);
  EXPECT_EQ(fixed.q95, 0.25);
  EXPECT_TRUE(std::isnan(fixed.rhat) && std::isnan(fixed.ess_bulk));

  mrb::DrawSummary stuck = mrb::summarise_draws({{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}});
  EXPECT_FALSE(stuck.constant);
  EXPECT_GT(stuck.rhat, 1.01);  // two chains stuck at different values must be flagged

  mrb::DrawSummary empty = mrb::summarise_draws({});
  EXPECT_TRUE(std::isnan(empty.mean));
  mrb::DrawSummary with_nan = mrb::summarise_draws({{1, 2, std::nan(""), 4, 5}});
  EXPECT_TRUE(std::isnan(with_nan.mean) && std::isnan(with_nan.rhat));
  mrb::DrawSummary short_chain = mrb::summarise_draws({{1, 2, 3}});
  EXPECT_DOUBLE_EQ(short_chain.mean, 2.0);
  EXPECT_TRUE(std::isnan(short_chain.ess_bulk));
}

TEST(DiagnosticsQuantiles, LinearInterpolationBetweenOrderStatistics) {
  std::vector<double> s = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_DOUBLE_EQ(mrb::sorted_quantile(s, 0.05), 0.5);
  EXPECT_DOUBLE_EQ(mrb::sorted_quantile(s, 0.5), 5.0);
  EXPECT_DOUBLE_EQ(mrb::sorted_quantile(s, 0.95), 9.5);
  mrb::DrawSummary d = mrb::summarise_draws({{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}});
  EXPECT_DOUBLE_EQ(d.q05, 0.45);  // the longer chain is cut to 5 draws: pooled 0..4, 6..10
  EXPECT_EQ(d.draws_per_chain, 5u);
  EXPECT_DOUBLE_EQ(d.mean, (0 + 1 + 2 + 3 + 4 + 6 + 7 + 8 + 9 + 10) / 10.0);
}

}  // namespace
