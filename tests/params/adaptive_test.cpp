// Unit tests of the efficient sampler's adaptation pieces: the shaping schedule, the covariance
// factor, the gain and the log-scale adapter, the kernel's starting point, and the constraint rows
// of the eighth block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/model.h"
#include "params/adaptive.h"

namespace {

TEST(AdaptiveSchedule, ShapingPointsFollowTheBurnIn) {
  struct Case {
    int nburn;
    std::vector<int> points;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {1, {}},
      {499, {124, 187, 249, 311, 374, 436}},  // scaled by 499/2000: 124.75, 187.1, ...
      {1000, {250, 375, 500, 625, 750, 875}},
      {2000, {500, 750, 1000, 1250, 1500, 1750}},
      {2001, {500, 750, 1000, 1250, 1500, 1750, 2000}},
      {5000, {500, 750, 1000, 1250, 1500, 1750, 2000, 2250, 2500, 2750, 3000, 3250, 3500, 3750,
              4000, 4250, 4500, 4750}},
      {8, {2, 3, 4, 5, 6, 7}},
      {4, {1, 2, 3}},  // 1, 1.5, 2, 2.5, 3, 3.5 rounded down, repeats dropped
  };
  for (const Case& c : cases) EXPECT_EQ(mrb::shaping_points(c.nburn), c.points) << "nburn " << c.nburn;
}

TEST(AdaptiveGain, GainAndScaleAdapterFollowTheRobbinsMonroSteps) {
  EXPECT_DOUBLE_EQ(mrb::adapt_gain(0), 0.3);
  EXPECT_DOUBLE_EQ(mrb::adapt_gain(50), 0.3 * std::pow(2.0, -0.6));
  EXPECT_DOUBLE_EQ(mrb::adapt_gain(450), 0.3 * std::pow(10.0, -0.6));
  mrb::ScaleAdapter a;
  a.scale = 2.0;
  a.update(1.0, 0.3);  // accepted for sure: scale grows by exp(0.3 * 0.7)
  EXPECT_DOUBLE_EQ(a.scale, 2.0 * std::exp(0.21));
  EXPECT_EQ(a.n, 1);
  a.update(0.0, 0.3);  // never: shrinks by exp(-gain(1) * 0.3)
  EXPECT_DOUBLE_EQ(a.scale, 2.0 * std::exp(0.21) * std::exp(-mrb::adapt_gain(1) * 0.3));
  EXPECT_EQ(a.n, 2);
  // At the target the scale stays.
  const double before = a.scale;
  a.update(0.3, 0.3);
  EXPECT_DOUBLE_EQ(a.scale, before);
}

// A move whose acceptance stays above the target however large its scale (a block whose
// constraints bound it on both sides, with no data) would drive the scale past every bound:
// 10^5 accepted steps add about 550 to log(scale), which overflows. The scale stops at
// kMaxScale, stays there, and comes down again from it when moves are refused.
TEST(AdaptiveGain, ScaleStopsAtItsBound) {
  for (const double target : {0.3, 0.44}) {
    mrb::ScaleAdapter a;
    a.scale = 2.4;
    double highest = 0.0;
    for (int k = 0; k < 100000; ++k) {
      a.update(1.0, target);
      highest = std::max(highest, a.scale);
    }
    EXPECT_EQ(a.n, 100000);
    EXPECT_EQ(highest, mrb::ScaleAdapter::kMaxScale) << target;
    EXPECT_EQ(a.scale, mrb::ScaleAdapter::kMaxScale) << target;
    a.update(0.0, target);
    EXPECT_LT(a.scale, mrb::ScaleAdapter::kMaxScale) << target;
    EXPECT_GT(a.scale, 0.99 * mrb::ScaleAdapter::kMaxScale) << target;
  }
}

TEST(AdaptiveKernelStart, StartsAtTheStandardKernelsStep) {
  mrb::AdaptiveKernel k;
  k.start(3, 0.5);
  ASSERT_EQ(k.L.size(), 9u);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(k.L[r + 3 * c], r == c ? 0.05 : 0.0);
  // lambda * 0.05 has sd 1/s = 2, the standard step sd along a unit direction.
  EXPECT_DOUBLE_EQ(k.sigma.scale * 0.05, 2.0);
  EXPECT_EQ(k.sigma.n, 0);
  EXPECT_FALSE(k.shaped);
  EXPECT_EQ(mrb::accept_probability(0.5), 1.0);
  EXPECT_DOUBLE_EQ(mrb::accept_probability(-1.0), std::exp(-1.0));
  EXPECT_EQ(mrb::accept_probability(std::nan("")), 0.0);
}

// Rows r of a draws table with stride 4 whose columns 1 and 3 have a known sample covariance.
TEST(AdaptiveCovariance, FactorOfTheWindowsSampleCovariance) {
  const int stride = 4, n = 400;
  std::vector<double> draws(static_cast<std::size_t>(n) * stride, 7.0);
  for (int r = 0; r < n; ++r) {
    const double a = std::sin(0.37 * r), b = std::cos(1.13 * r);
    draws[r * stride + 1] = 2.0 * a + 1.0;
    draws[r * stride + 3] = 0.5 * a + 0.3 * b - 2.0;
  }
  const int idx[2] = {1, 3};
  const int first = 100, last = 400;
  // The covariance of rows first ... last-1, computed directly.
  double m1 = 0, m3 = 0;
  for (int r = first; r < last; ++r) {
    m1 += draws[r * stride + 1];
    m3 += draws[r * stride + 3];
  }
  m1 /= last - first;
  m3 /= last - first;
  double c11 = 0, c13 = 0, c33 = 0;
  for (int r = first; r < last; ++r) {
    const double d1 = draws[r * stride + 1] - m1, d3 = draws[r * stride + 3] - m3;
    c11 += d1 * d1;
    c13 += d1 * d3;
    c33 += d3 * d3;
  }
  c11 /= last - first - 1;
  c13 /= last - first - 1;
  c33 /= last - first - 1;
  c11 *= 1 + 1e-6;
  c33 *= 1 + 1e-6;
  double L[4] = {-1, -1, -1, -1};
  std::vector<double> work;
  ASSERT_TRUE(mrb::covariance_factor(draws.data(), stride, first, last, idx, 2, L, work));
  EXPECT_NEAR(L[0], std::sqrt(c11), 1e-12);
  EXPECT_NEAR(L[1], c13 / std::sqrt(c11), 1e-12);
  EXPECT_EQ(L[2], 0.0);  // above the diagonal
  EXPECT_NEAR(L[3], std::sqrt(c33 - c13 * c13 / c11), 1e-12);

  // Refusals leave L as it was: too few rows, a coordinate that did not vary, a value that is
  // not finite.
  double kept[4] = {9, 9, 9, 9};
  EXPECT_FALSE(mrb::covariance_factor(draws.data(), stride, 100, 105, idx, 2, kept, work));
  const int constant[2] = {1, 0};  // column 0 is 7 everywhere
  EXPECT_FALSE(mrb::covariance_factor(draws.data(), stride, first, last, constant, 2, kept, work));
  draws[200 * stride + 3] = std::nan("");
  EXPECT_FALSE(mrb::covariance_factor(draws.data(), stride, first, last, idx, 2, kept, work));
  for (double v : kept) EXPECT_EQ(v, 9.0);
}

// Row 4i + j of the eighth block, applied to the block's coordinates, minus its bound is subject
// i's predictor j (rate 1, exponent 1, rate 2, exponent 2) at any para whose non-intercept
// coefficients are the ones the bounds were set at; the last row is sigma2 >= 0. Three subjects
// with different covariates, so every row has its own bound, including X[0] (group 1 only) and
// X[1] (group 2 only).
TEST(InterceptBlockRows, EachRowIsOneSubjectsPredictor) {
  const int nsub = 3, nX = 7;
  const std::vector<double> X = {1.0,  -0.5, 0.3,  0.2, -0.1, 0.0, 0.4,   // subject 1
                                 -1.0, 0.8,  -0.2, 0.0, 0.5,  0.1, -0.3,  // subject 2
                                 0.4,  0.1,  0.9,  -0.6, 0.0, 0.2, 0.0};  // subject 3
  std::vector<double> para(43);
  for (int k = 0; k < 43; ++k) para[k] = 0.1 * ((k * 5) % 11) - 0.45;
  mrb::InterceptBlock b;
  b.build(nsub);
  ASSERT_EQ(b.ncon, 4 * nsub + 1);
  b.set_bounds(para.data(), X.data(), nX);
  const mrb::ParaBlock blk = b.move_block(5.0);
  EXPECT_EQ(blk.g, 7);
  EXPECT_EQ(blk.s, 5.0);
  EXPECT_EQ(blk.ncon, b.ncon);
  const int want_index[7] = {0, 7, 14, 21, 28, 35, 42};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(blk.blk[c], want_index[c]);

  // Move the block's coordinates anywhere (the rest held): every row still gives the predictor.
  for (double shift : {0.0, 0.7, -1.3}) {
    std::vector<double> p = para;
    for (int c = 0; c < 7; ++c) p[want_index[c]] += shift * (c + 1) * 0.3;
    for (int i = 0; i < nsub; ++i) {
      const mrb::DriftCoeffs dc = mrb::drift_coeffs(p.data(), X.data() + i * nX);
      const double pred[4] = {dc.rate1, dc.expo1, dc.rate2, dc.expo2};
      for (int j = 0; j < 4; ++j) {
        const int row = 4 * i + j;
        double lhs = 0.0;
        for (int c = 0; c < 7; ++c) lhs += blk.Xblk[row + blk.ncon * c] * p[want_index[c]];
        EXPECT_EQ(blk.ctype[row], 1);
        EXPECT_NEAR(lhs - blk.cbound[row], pred[j], 1e-12) << "subject " << i << ", group " << j;
      }
    }
    const int last = blk.ncon - 1;
    double lhs = 0.0;
    for (int c = 0; c < 7; ++c) lhs += blk.Xblk[last + blk.ncon * c] * p[want_index[c]];
    EXPECT_EQ(lhs, p[42]);
    EXPECT_EQ(blk.cbound[last], 0.0);
  }
}

}  // namespace
