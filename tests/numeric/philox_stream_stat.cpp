// Distribution tests of the per-subject streams with fixed keys: the uniforms' frequencies in
// equal bins, and the normals' moments and frequencies in equal-probability bins.
//
// Tolerances: a chi-square statistic of k bins is referred to the chi-square law with k - 1
// degrees of freedom and must lie between its lower and upper 1e-5 quantiles (from GSL), so a
// correct stream fails either side with probability 2e-5; the moments allow 4.5 standard errors
// of their Monte Carlo estimates (two-sided tail probability about 7e-6).
#include <gtest/gtest.h>

#include <gsl/gsl_cdf.h>

#include <cmath>
#include <vector>

#include "numeric/philox_stream.h"

namespace {

using mrb::PhiloxStream;
using mrb::StreamKey;

constexpr double kTail = 1e-5;

void expect_chisq_fits(const std::vector<long>& counts, double expected) {
  double x2 = 0.0;
  for (long c : counts) x2 += (c - expected) * (c - expected) / expected;
  const double df = static_cast<double>(counts.size() - 1);
  EXPECT_GT(x2, gsl_cdf_chisq_Pinv(kTail, df));
  EXPECT_LT(x2, gsl_cdf_chisq_Qinv(kTail, df));
}

// Uniforms of many short streams (a path update of one subject takes few draws), 1000 bins.
TEST(PhiloxStat, UniformsFillEqualBinsEvenly) {
  const int bins = 1000, per_stream = 10, streams = 200000;
  std::vector<long> counts(bins, 0);
  double lo = 1.0, hi = 0.0;
  for (int s = 0; s < streams; ++s) {
    PhiloxStream st(StreamKey{2027, static_cast<std::uint32_t>(s % 3), static_cast<std::uint32_t>(s / 3), 7, 1});
    for (int j = 0; j < per_stream; ++j) {
      const double u = st.uniform();
      lo = std::min(lo, u);
      hi = std::max(hi, u);
      ++counts[static_cast<std::size_t>(u * bins)];
    }
  }
  EXPECT_GT(lo, 0.0);
  EXPECT_LT(hi, 1.0);
  expect_chisq_fits(counts, static_cast<double>(per_stream) * streams / bins);
}

// Subject streams side by side: the first uniform of every subject of one update (what the
// first test of each subject's update reads), 100 bins.
TEST(PhiloxStat, FirstUniformsAcrossSubjectsFillEqualBinsEvenly) {
  const int bins = 100, subjects = 1000000;
  std::vector<long> counts(bins, 0);
  for (int i = 0; i < subjects; ++i) {
    PhiloxStream st(StreamKey{5, 1, 42, static_cast<std::uint32_t>(i), 0});
    ++counts[static_cast<std::size_t>(st.uniform() * bins)];
  }
  expect_chisq_fits(counts, static_cast<double>(subjects) / bins);
}

TEST(PhiloxStat, NormalsHaveTheStandardMomentsAndDistribution) {
  const int n = 1000000, bins = 200;
  PhiloxStream st(StreamKey{99, 0, 0, 0, 0});
  double m1 = 0.0, m2 = 0.0;
  std::vector<long> counts(bins, 0);
  for (int k = 0; k < n; ++k) {
    const double z = st.normal();
    m1 += z;
    m2 += z * z;
    int b = static_cast<int>(gsl_cdf_ugaussian_P(z) * bins);
    if (b == bins) b = bins - 1;
    ++counts[static_cast<std::size_t>(b)];
  }
  m1 /= n;
  m2 /= n;
  EXPECT_LT(std::fabs(m1), 4.5 / std::sqrt(n));                  // sd of the mean: 1/sqrt(n)
  EXPECT_LT(std::fabs(m2 - 1.0), 4.5 * std::sqrt(2.0 / n));       // sd of the mean square: sqrt(2/n)
  expect_chisq_fits(counts, static_cast<double>(n) / bins);
}

}  // namespace
