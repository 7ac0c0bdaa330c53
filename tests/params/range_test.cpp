// Tests of the step interval along a direction under linear constraint rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "params/rwmh.h"
#include "support/test_support.h"

namespace {

const double kTol = 1e-8;
const double kWide = 2e8;

struct RowCase {
  const char* name;
  int code;
  double bound;
  double dir;  // first component of e; the point is (2, 0), the row (1, 0)
  double lo, hi;  // expected interval before the tol shrink
};

// One row (1, 0) through the point (2, 0) along (dir, 0.5): den = dir, num = 2,
// lambda = (bound - 2)/dir.
TEST(RangeSol2, EachCodeAndSignOfTheProduct) {
  const RowCase cases[] = {
      {"code 1, positive product: lower limit", 1, 0.0, 1.0, -2.0, kWide},
      {"code 1, negative product: upper limit", 1, 0.0, -1.0, -kWide, 2.0},
      {"code 1, scaled direction", 1, 1.0, 4.0, -0.25, kWide},
      {"code -1, positive product: upper limit", -1, 5.0, 1.0, -kWide, 3.0},
      {"code -1, negative product: lower limit", -1, 5.0, -1.0, -3.0, kWide},
      {"code 0: row switched off", 0, 100.0, 1.0, -kWide, kWide},
      {"code 2, positive product: upper limit", 2, 0.0, 1.0, -kWide, -2.0},
      {"code 2, negative product: still upper", 2, 0.0, -1.0, -kWide, 2.0},
      {"code -3, negative product: upper", -3, 0.0, -2.0, -kWide, 1.0},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double X[2] = {1.0, 0.0};
    const double beta[2] = {2.0, 0.0};
    const double e[2] = {c.dir, 0.5};
    const int blk[2] = {3, 4};
    double out[2] = {0.0, 0.0};
    mrbt::ConsoleCapture con;
    mrb::feasible_step_range(con, mrb::ParaBlock{blk, 2, 0.0, X, 1, &c.code, &c.bound}, beta, e,
                             kTol, out);
    EXPECT_EQ(out[0], c.lo + kTol);
    EXPECT_EQ(out[1], c.hi - kTol);
    EXPECT_EQ(con.text(), "");
  }
}

TEST(RangeSol2, NoRowsAndTolShrink) {
  mrbt::ConsoleCapture con;
  double out[2] = {1.0, 1.0};
  const double beta[1] = {0.0}, e[1] = {1.0};
  const int blk[1] = {0};
  mrb::feasible_step_range(con, mrb::ParaBlock{blk, 1, 0.0, nullptr, 0, nullptr, nullptr}, beta, e,
                           1e-8, out);
  EXPECT_EQ(out[0], -2e8 + 1e-8);
  EXPECT_EQ(out[1], 2e8 - 1e-8);

  // The margin is taken off both ends of whatever the rows give.
  const double X[1] = {1.0};
  const double bound[1] = {-1.0};
  const int code[1] = {1};
  mrb::feasible_step_range(con, mrb::ParaBlock{blk, 1, 0.0, X, 1, code, bound}, beta, e, 0.25, out);
  EXPECT_EQ(out[0], -0.75);
  EXPECT_EQ(out[1], 2e8 - 0.25);
  EXPECT_EQ(con.text(), "");
}

// Several rows: the interval is the intersection, and it is exactly the set of feasible steps.
TEST(RangeSol2, IntervalIsTheFeasibleSetOfRandomPolytopes) {
  std::mt19937 gen(2024);
  std::normal_distribution<double> nd;
  const int g = 4, ncon = 6;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<double> X(ncon * g), beta(g), e(g), bound(ncon);
    std::vector<int> code(ncon);
    for (double& x : X) x = nd(gen);
    for (double& b : beta) b = nd(gen);
    for (double& v : e) v = nd(gen);
    for (int r = 0; r < ncon; ++r) {
      code[r] = (r % 3 == 0) ? -1 : 1;
      double row_beta = 0.0;
      for (int q = 0; q < g; ++q) row_beta += X[r + ncon * q] * beta[q];
      // beta meets every row strictly (slack 0.1 ... 1.1).
      const double slack = 0.1 + std::uniform_real_distribution<double>(0, 1)(gen);
      bound[r] = code[r] == 1 ? row_beta - slack : row_beta + slack;
    }
    const int blk[4] = {0, 1, 2, 3};
    double out[2];
    mrbt::SilentHost quiet;
    mrb::feasible_step_range(quiet,
                             mrb::ParaBlock{blk, g, 0.0, X.data(), ncon, code.data(), bound.data()},
                             beta.data(), e.data(), kTol, out);
    ASSERT_LT(out[0], 0.0);
    ASSERT_GT(out[1], 0.0);
    auto worst = [&](double lambda) {  // smallest signed slack over the rows at beta + lambda e
      double w = std::numeric_limits<double>::infinity();
      for (int r = 0; r < ncon; ++r) {
        double v = 0.0;
        for (int q = 0; q < g; ++q) v += X[r + ncon * q] * (beta[q] + lambda * e[q]);
        w = std::min(w, code[r] == 1 ? v - bound[r] : bound[r] - v);
      }
      return w;
    };
    const double lo = out[0] - kTol, hi = out[1] + kTol;  // unshrunk ends
    const bool lo_bounded = lo > -kWide, hi_bounded = hi < kWide;
    // Inside: every row holds; at an unshrunk end one row is tight; beyond it one is broken.
    // Rounding of the row products is a few ulps of |lambda| times the row sizes (< 10).
    auto eps = [](double lambda) { return 1e-13 * (1.0 + std::fabs(lambda)); };
    EXPECT_GE(worst(0.5 * (out[0] + out[1])), 0.0);
    if (lo_bounded) {
      EXPECT_GE(worst(out[0]), 0.0);
      EXPECT_NEAR(worst(lo), 0.0, eps(lo));
      EXPECT_LT(worst(lo - 1e-3), 0.0);
    }
    if (hi_bounded) {
      EXPECT_GE(worst(out[1]), 0.0);
      EXPECT_NEAR(worst(hi), 0.0, eps(hi));
      EXPECT_LT(worst(hi + 1e-3), 0.0);
    }
  }
}

// Rows 0 and 2 would limit the step; row 1 is orthogonal to the direction and stops the scan.
TEST(RangeSol2, ZeroDenominatorStopsTheScanWithDiagnostics) {
  const int ncon = 3, g = 2;
  // Rows (1, 0), (0, 1), (1, 0) column-major.
  const double X[6] = {1.0, 0.0, 1.0, 0.0, 1.0, 0.0};
  const double beta[2] = {2.0, -1.5};
  const double bound[3] = {0.0, 0.0, 3.0};
  const int code[3] = {1, 1, -1};
  const int blk[2] = {42, 7};
  const std::string tail =
      "\nX:\n"
      "1.000000 0.000000 \n"
      "0.000000 1.000000 \n"
      "1.000000 0.000000 \n"
      "\nCurrent beta and direction vector:\n";
  {
    const double e[2] = {1.0, 0.0};
    double out[2];
    mrbt::ConsoleCapture con;
    mrb::feasible_step_range(con, mrb::ParaBlock{blk, g, 0.0, X, ncon, code, bound}, beta, e, kTol,
                             out);
    EXPECT_EQ(out[0], -2.0 + kTol);  // row 0 only
    EXPECT_EQ(out[1], kWide - kTol);  // row 2 (which would give 1) never read
    EXPECT_EQ(con.text(), "range_sol2 error: denominator 0!\n42 7 " + tail +
                              "2.000000 1.000000\n-1.500000 0.000000\n");
  }
  {
    // A direction that is not a number stops at the first active row.
    const double e[2] = {std::nan(""), 0.0};
    double out[2];
    mrbt::ConsoleCapture con;
    mrb::feasible_step_range(con, mrb::ParaBlock{blk, g, 0.0, X, ncon, code, bound}, beta, e, kTol,
                             out);
    EXPECT_EQ(out[0], -kWide + kTol);
    EXPECT_EQ(out[1], kWide - kTol);
    EXPECT_EQ(con.text(), "range_sol2 error: denominator 0!\n42 7 " + tail +
                              "2.000000 nan\n-1.500000 0.000000\n");
  }
}

TEST(RangeSol2, EmptyBlockWithAnActiveRow) {
  const int code[3] = {0, 1, 1};
  const double bound[3] = {0.0, 0.0, 0.0};
  double out[2];
  {
    mrbt::ConsoleCapture con;
    mrb::feasible_step_range(con, mrb::ParaBlock{nullptr, 0, 0.0, nullptr, 3, code, bound}, nullptr,
                             nullptr, kTol, out);
    // No index list; three empty rows; no beta lines.
    EXPECT_EQ(con.text(),
              "range_sol2 error: denominator 0!\n\nX:\n\n\n\n\nCurrent beta and direction vector:\n");
    EXPECT_EQ(out[0], -kWide + kTol);
    EXPECT_EQ(out[1], kWide - kTol);
  }
  {
    // Only switched-off rows: nothing to report.
    mrbt::ConsoleCapture con;
    mrb::feasible_step_range(con, mrb::ParaBlock{nullptr, 0, 0.0, nullptr, 1, code, bound}, nullptr,
                             nullptr, kTol, out);
    EXPECT_EQ(con.text(), "");
  }
}

}  // namespace
