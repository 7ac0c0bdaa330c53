// The predictive checks' pieces: the statistics against values worked out by hand on a small
// table with missing cells, the p-value's ties, the replicates' cells (missing stays missing,
// each cell measures the path at its own grid point) and the forward path on the refined grid.
#include <gtest/gtest.h>

#include <gsl/gsl_rng.h>

#include <cmath>
#include <memory>
#include <set>

#include "mat/simulate.h"
#include "posterior/ppc.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

const double kNaN = std::nan("");

// Two subjects, 4 occasion slots, 2 items; subject 1 has 3 intervals, subject 2 has 2 (its slot 4
// is beyond its last occasion). The first occasion (v = 0) is never part of a statistic.
//   item 1: subject 1: 100 | 1 3 2        subject 2: -50 | 4 NaN (99 beyond)
//   item 2: subject 1:   7 | 2 NaN 6      subject 2:   8 | 1 2   (98 beyond)
struct SmallTable {
  int nseg[2] = {3, 2};
  double y[2 * 4 * 2] = {100, 7, 1, 2, 3, kNaN, 2, 6,  // subject 1, occasions 1 ... 4, items 1, 2
                         -50, 8, 4, 1, kNaN, 2, 99, 98};
  mrb::PpcCells cells() const { return mrb::PpcCells{2, 4, 2, nseg}; }
};

TEST(PpcStatistics, AgreeWithHandComputedValuesOnATableWithMissingCells) {
  SmallTable t;
  mrb::PpcStatScratch s;
  struct Case {
    int item;
    double want[mrb::kPpcStatistics];
  };
  // Item 1: cells {1, 3, 2, 4}: mean 2.5, sd sqrt(5/3). Lag 1: subject 1's deviations from its
  // mean 2 are -1, 1, 0 (sum of squares 2, adjacent products -1 + 0), subject 2 has one cell
  // (deviation 0): -1/2. Differences: subject 1's 2 and -1 (subject 2's pair has a NaN): mean
  // 0.5, sd sqrt(4.5), mean absolute 1.5. Min 1, max 4.
  // Item 2: cells {2, 6, 1, 2}: mean 2.75, sd sqrt(14.75/3). Subject 1's cells are not adjacent
  // (deviations -2, 2: squares 8, no pair), subject 2's deviations -0.5, 0.5 (squares 0.5, product
  // -0.25): -0.25/8.5. One difference (subject 2's 1): mean 1, sd NaN, mean absolute 1.
  const Case cases[] = {
      {0, {2.5, std::sqrt(5.0 / 3.0), -0.5, 0.5, std::sqrt(4.5), 1.5, 1.0, 4.0}},
      {1, {2.75, std::sqrt(14.75 / 3.0), -0.25 / 8.5, 1.0, kNaN, 1.0, 1.0, 6.0}},
  };
  for (const Case& c : cases) {
    double out[mrb::kPpcStatistics];
    mrb::ppc_statistics(t.cells(), t.y, c.item, s, out);
    for (int k = 0; k < mrb::kPpcStatistics; ++k) {
      SCOPED_TRACE(std::string("item ") + std::to_string(c.item + 1) + ", " + mrb::ppc_statistic_name(k));
      if (std::isnan(c.want[k])) EXPECT_TRUE(std::isnan(out[k])) << out[k];
      else EXPECT_REL_NEAR(out[k], c.want[k], 1e-14);
    }
  }
}

TEST(PpcStatistics, AnItemWithoutObservedCellsHasNoStatistic) {
  SmallTable t;
  for (int i = 0; i < 2; ++i)
    for (int v = 1; v < 4; ++v) t.y[(i * 4 + v) * 2 + 1] = kNaN;
  mrb::PpcStatScratch s;
  double out[mrb::kPpcStatistics];
  mrb::ppc_statistics(t.cells(), t.y, 1, s, out);
  for (int k = 0; k < mrb::kPpcStatistics; ++k) EXPECT_TRUE(std::isnan(out[k])) << mrb::ppc_statistic_name(k);
}

TEST(PpcPValue, CountsTiesHalfAndLeavesOutReplicatesWithoutAValue) {
  struct Case {
    double observed;
    std::vector<double> reps;
    double want;
  };
  const Case cases[] = {
      {1.0, {0, 1, 2, 3}, 2.5 / 4},     // two above, one tie
      {1.0, {kNaN, 2}, 1.0},            // the NaN replicate does not count
      {5.0, {0, 1, 2, 3}, 0.0},         // all below
      {-1.0, {0, 1, 2, 3}, 1.0},        // all above
      {2.0, {2, 2}, 0.5},               // all tied
      {kNaN, {0, 1}, kNaN},             // no observed statistic
      {1.0, {kNaN, kNaN}, kNaN},        // no replicate with one
  };
  for (const Case& c : cases) {
    const double p = mrb::ppc_p_value(c.observed, c.reps.data(), c.reps.size());
    if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(p)) << c.observed;
    else EXPECT_DOUBLE_EQ(p, c.want) << c.observed;
  }
  const mrb::PpcSummary s = mrb::summarise_replicates(1.0, {3, kNaN, 0, 2, 1, 4});
  EXPECT_EQ(s.n, 5u);
  EXPECT_DOUBLE_EQ(s.mean, 2.0);
  EXPECT_DOUBLE_EQ(s.q05, 0.2);  // (n - 1) * 0.05 = 0.2 of the way from 0 to 1
  EXPECT_DOUBLE_EQ(s.q95, 3.8);
  EXPECT_DOUBLE_EQ(s.p, 3.5 / 5);
}

// A simulated design with missing measurements, written to a file and read back as the command
// reads it.
struct Design {
  clit::TempDir dir{"ppc-design"};
  mrb::Simulation sim;
  std::unique_ptr<mrb::PpcDesign> d;
  explicit Design(double missing) {
    mrb::SimConfig c;
    c.subjects = 5;
    c.occasions = 5;
    c.steps = 3;
    c.resolutions = 2;
    c.seed = 4;
    c.missing = missing;
    sim = mrb::simulate(c);
    const std::string path = dir.path + "/in.mat";
    mrb::write_simulation("simulate", path, sim, mrb::MatFormat::V7);
    d = mrb::load_ppc_design("ppc", path);
  }
  mrb::PpcParams params(double sigma2, double sig) const {
    mrb::PpcParams p;
    for (const auto& f : sim.truth)
      if (f.first == "para") p.para = f.second.values;
    p.para[42] = sigma2;
    p.mu = {0.5, -1.0, 2.0};
    p.lamb = {1.0, 0.5, -2.0};
    p.sig = {sig, sig, sig};
    return p;
  }
};

TEST(PpcReplicates, ConditionalMeasuresEachOccasionsGridPointAndKeepsMissingCellsMissing) {
  Design des(0.3);
  const mrb::PpcDesign& d = *des.d;
  const int r = 1;  // the second resolution: every first-resolution index doubled
  std::vector<double> path;
  for (int i = 0; i < d.in.nsub; ++i)
    for (int k = 0; k < d.points(i, r); ++k) path.push_back(1000.0 * i + k);
  const mrb::PpcParams p = des.params(0.25, 0.0);  // no measurement error: y = mu + lamb eta
  std::unique_ptr<gsl_rng, void (*)(gsl_rng*)> g(gsl_rng_alloc(gsl_rng_mt19937), gsl_rng_free);
  std::vector<double> y(d.cell_count());
  mrb::conditional_replicate(d, r, p, path.data(), g.get(), y.data());
  const double* yobs = d.in.cell[15];
  int missing = 0, observed = 0;
  for (int i = 0; i < d.in.nsub; ++i)
    for (int v = 0; v < d.in.maxocc; ++v)
      for (int m = 0; m < d.in.ny; ++m) {
        const std::size_t at = (static_cast<std::size_t>(i) * d.in.maxocc + v) * d.in.ny + m;
        SCOPED_TRACE("subject " + std::to_string(i + 1) + " occasion " + std::to_string(v + 1) + " item " +
                     std::to_string(m + 1));
        if (v == 0 || v > d.nseg[i] || std::isnan(yobs[at])) {
          EXPECT_TRUE(std::isnan(y[at])) << y[at];
          missing += v > 0 && std::isnan(yobs[at]);
        } else {
          EXPECT_DOUBLE_EQ(y[at], p.mu[m] + p.lamb[m] * (1000.0 * i + 2 * d.obsidx[i][v]));
          ++observed;
        }
      }
  EXPECT_GT(missing, 5);  // the fixture has missing cells to keep
  EXPECT_GT(observed, 20);
}

TEST(PpcReplicates, ForwardFollowsTheEulerRecursionOnTheRefinedGridWithEachStepsInputs) {
  Design des(0.0);
  const mrb::PpcDesign& d = *des.d;
  const int r = 1;
  // No diffusion and no measurement error: the forward replicate is the deterministic Euler
  // recursion, which the test writes out for the two linear pulls (exponents 0.5, covariates 0):
  // x += h (rate1 u1 (target1 - x) + rate2 u2 (target2 - x)), h half a first-resolution step, u
  // that step's inputs (the design switches the pulls on in alternate intervals).
  const mrb::PpcParams p = des.params(0.0, 0.0);
  std::vector<double> x0;
  for (int i = 0; i < d.in.nsub; ++i) x0.push_back(0.3 * i - 0.5);
  std::unique_ptr<gsl_rng, void (*)(gsl_rng*)> g(gsl_rng_alloc(gsl_rng_mt19937), gsl_rng_free);
  mrb::ForwardScratch s;
  std::vector<double> y(d.cell_count());
  mrb::forward_replicate(d, r, p, x0.data(), g.get(), s, y.data());
  const int nU = d.in.nU;
  for (int i = 0; i < d.in.nsub; ++i) {
    double x = x0[i];
    int point = 0;
    for (int v = 1; v <= d.nseg[i]; ++v) {
      for (; point < 2 * d.obsidx[i][v]; ++point) {
        const int parent = point / 2;
        const double h = d.in.cell[2][static_cast<std::size_t>(i) * (d.in.npt0 - 1) + parent] / 2;
        const double* u = d.in.cell[25] + (static_cast<std::size_t>(i) * (d.in.npt0 - 1) + parent) * nU;
        x += h * (p.para[0] * u[0] * (p.para[7] - x) + p.para[21] * u[1] * (p.para[28] - x));
      }
      for (int m = 0; m < d.in.ny; ++m)
        EXPECT_REL_NEAR(y[(static_cast<std::size_t>(i) * d.in.maxocc + v) * d.in.ny + m], p.mu[m] + p.lamb[m] * x, 1e-12)
            << "subject " << i + 1 << " occasion " << v + 1 << " item " << m + 1;
    }
  }
}

TEST(PpcReplicates, StreamSeedsDifferBySeedChainAndDraw) {
  std::set<unsigned long> seen;
  for (unsigned long seed : {1UL, 2UL})
    for (long k = 0; k < 4; ++k)
      for (long s = 0; s < 50; ++s) {
        const unsigned long v = mrb::ppc_stream_seed(seed, k, s);
        EXPECT_GE(v, 1UL);
        EXPECT_LE(v, 4294967295UL);
        seen.insert(v);
      }
  EXPECT_EQ(seen.size(), 2u * 4u * 50u);
}

}  // namespace
