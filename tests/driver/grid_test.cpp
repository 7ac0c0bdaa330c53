// Tests of the resolutions' fine grids: doubling, refinement, restarts and carried draws.
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "driver/grid.h"
#include "driver/workspace.h"
#include "driver_test_support.h"
#include "support/test_support.h"

namespace {

using drvt::TestHost;
using mrbt::ExampleInputs;

// Two subjects observed at consecutive grid indices (no imputed point): 0 1 2 3 and 0 1 2.
ExampleInputs consecutive_inputs() {
  const int nsub = 2, maxocc = 4, npt0 = 4, nU = 2;
  ExampleInputs ex(nsub);
  // nseg counts the intervals between occasions, so subject 0 has 4 occasions and subject 1 has 3.
  ex.set_data(mrbt::kNseg, {3, 2});
  std::vector<double> obs(nsub * maxocc, 0.0);
  // Subject 1's fourth slot lies beyond its nseg of 2; the 0 there only pads the row to maxocc.
  const int idx[2][4] = {{0, 1, 2, 3}, {0, 1, 2, 0}};
  // obsidx is column-major, entry (i, v) at i + v * nsub, whereas y0 and eta0 below keep each
  // subject's values together.
  for (int i = 0; i < nsub; ++i)
    for (int v = 0; v < maxocc; ++v) obs[i + v * nsub] = idx[i][v];
  ex.set_data(mrbt::kObsidx, obs, nsub, maxocc);
  std::vector<double> y0(nsub * npt0), eta0(nsub * maxocc, 0.0);
  for (int i = 0; i < nsub; ++i)
    for (int k = 0; k < npt0; ++k) y0[i * npt0 + k] = 1.0 + 0.25 * k + 0.5 * i;
  // Each occasion value is taken from the path at that occasion's grid index, so the two starting
  // inputs agree where they overlap.
  for (int i = 0; i < nsub; ++i)
    for (int v = 0; v < maxocc; ++v) eta0[i * maxocc + v] = y0[i * npt0 + idx[i][v]];
  ex.set_data(mrbt::kY0, y0);
  ex.set_data(mrbt::kEta0, eta0);
  ex.set_data(mrbt::kDt0, std::vector<double>(nsub * (npt0 - 1), 0.5));
  ex.set_data(mrbt::kU, std::vector<double>(nsub * (npt0 - 1) * nU, 1.0));
  return ex;
}

TEST(Grid, ConsecutiveOccasionsGainOneThenThreeImputedPoints) {
  TestHost th;
  ExampleInputs ex = consecutive_inputs();
  ex.set_scalar(mrbt::kNres, 3);
  auto a = drvt::make_analysis(ex, th);
  mrb::Workspace* ws = &a->ws;
  th.clear();  // the seeding lines
  // Each doubling puts a point inside every step, so the gap is 2^r - 1 and the longer subject's 3
  // steps give 3 * 2^r + 1 points.
  const int expected_gap[3] = {0, 1, 3};
  const int expected_npt[3] = {4, 7, 13};
  for (int r = 0; r < 3; ++r) {
    mrb::begin_resolution(*a, r);
    EXPECT_EQ(ws->npt, expected_npt[r]);
    for (int i = 0; i < ws->nsub; ++i) {
      for (int v = 0; v < ws->nseg[i]; ++v)
        EXPECT_EQ(ws->obsidx[i][v + 1] - ws->obsidx[i][v] - 1, expected_gap[r]) << r << "," << i;
      // Old point k moves to 2k at each refinement, so occasion v sits at v * 2^r: at r = 2
      // occasion 3 is at index 12, the last of 13 points.
      for (int v = 0; v <= ws->nseg[i]; ++v) EXPECT_EQ(ws->obsidx[i][v], v << r);
    }
    // Subject 1 ends at original index 2, so it has 3, 5 and then 9 points of its own, while npt
    // follows the longer subject.
    EXPECT_EQ(ws->points(1), (2 << r) + 1) << "the shorter subject";
    mrb::end_resolution(*a, r);
  }
  EXPECT_EQ(th.text(), "3,0,3\nResolution 0 finished!!\nResolution 1 finished!!\nResolution 2 finished!!\n");
}

TEST(Grid, RefinementKeepsOldPointsAveragesNewOnesAndHalvesSteps) {
  TestHost th;
  const int nsub = 3, npt0 = 7, nU = 2, maxocc = 4;
  ExampleInputs ex(nsub);
  // Subject 0 passes 0 (occasion 0) and 1 (the imputed point 1) on neighbouring points.
  std::vector<double> y0 = ex.data_cell(mrbt::kY0).values;
  std::vector<double> eta0 = ex.data_cell(mrbt::kEta0).values;
  y0[0] = 0.0;
  y0[1] = 1.0;
  // The occasion value has to be changed along with y0[0]: occasions restart from eta0, so the
  // path value alone would not keep the 0 in place.
  eta0[0] = 0.0;
  ex.set_data(mrbt::kY0, y0);
  ex.set_data(mrbt::kEta0, eta0);
  // Distinct steps and inputs so that every copy can be traced.
  std::vector<double> dt(nsub * (npt0 - 1)), u(nsub * (npt0 - 1) * nU);
  for (int i = 0; i < nsub; ++i)
    for (int k = 0; k < npt0 - 1; ++k) {
      // For example, subject 2, step 3 gets dt 0.42 and, for q = 1, the input 232, so a value
      // copied from a wrong subject, step or column shows up.
      dt[i * (npt0 - 1) + k] = 0.1 * (k + 1) + 0.01 * i;
      for (int q = 0; q < nU; ++q) u[(i * (npt0 - 1) + k) * nU + q] = 100 * i + 10 * k + q + 1;
    }
  ex.set_data(mrbt::kDt0, dt);
  ex.set_data(mrbt::kU, u);
  auto a = drvt::make_analysis(ex, th);
  mrb::Workspace* ws = &a->ws;
  th.clear();  // the seeding lines

  mrb::begin_resolution(*a, 0);
  EXPECT_EQ(th.text(), "6,0,3\n");
  // What sampling might leave: every point moved.
  for (std::size_t k = 0; k < ws->Y.size(); ++k) ws->Y[k] += 0.375;
  ws->Y[1] = 1.0;  // subject 0's imputed point 1 keeps the value 1
  // Copies are needed because the next resolution lays Y and tt out again with a stride of 13
  // instead of 7. They are taken before end_resolution, so they hold exactly what sampling left.
  std::vector<double> old_y(ws->Y.get(), ws->Y.get() + ws->Y.size());
  std::vector<double> old_t(ws->tt.get(), ws->tt.get() + ws->tt.size());
  // The occasions restart from the input latent values.
  for (int i = 0; i < nsub; ++i)
    for (int v = 0; v <= ws->nseg[i]; ++v) old_y[i * npt0 + ws->obsidx[i][v]] = eta0[i * maxocc + v];
  mrb::end_resolution(*a, 0);
  th.clear();
  mrb::begin_resolution(*a, 1);
  EXPECT_EQ(th.text(), "") << "the grid line belongs to the first resolution only";

  const int npt = ws->npt;
  ASSERT_EQ(npt, 13);
  // This also fixes the order of work: occasions must be reset before midpoints are formed.
  // Averaging the moved occasion value 0.375 with 1 would give 0.6875 instead of 0.5.
  EXPECT_EQ(ws->Y[1], 0.5) << "the new point between 0 and 1";
  EXPECT_EQ(ws->Y[0], 0.0);
  EXPECT_EQ(ws->Y[2], 1.0);
  for (int i = 0; i < nsub; ++i) {
    // m and n are the subject's own point counts, not the block strides: 7 points become 13, and a
    // subject with 6 gets 11.
    const int m = ws->points_prev(i), n = ws->points(i);
    ASSERT_EQ(n, 2 * m - 1);
    double dt_sum = 0.0;
    for (int e = 0; e + 1 < m; ++e) dt_sum += dt[i * (npt0 - 1) + e];
    for (int k = 0; k < m; ++k) {
      EXPECT_EQ(ws->Y[i * npt + 2 * k], old_y[i * npt0 + k]) << i << "," << k;
      // Times are compared with a tolerance, since summing halved steps can round differently from
      // summing whole ones; path values are carried over unchanged and must match exactly.
      EXPECT_REL_NEAR(ws->tt[i * npt + 2 * k], old_t[i * npt0 + k], 16 * DBL_EPSILON);
    }
    for (int k = 0; k + 1 < m; ++k) {
      EXPECT_EQ(ws->Y[i * npt + 2 * k + 1], (old_y[i * npt0 + k] + old_y[i * npt0 + k + 1]) * 0.5);
      const double h = dt[i * (npt0 - 1) + k];
      // Halving a double of this size is exact, so strict equality holds and the two halves add up
      // to the parent step.
      EXPECT_EQ(ws->dt[i * (npt - 1) + 2 * k], h * 0.5);
      EXPECT_EQ(ws->dt[i * (npt - 1) + 2 * k + 1], h * 0.5);
      for (int q = 0; q < nU; ++q) {
        // Inputs are not divided like the step length: both halves carry the parent step's full
        // value.
        const double parent = u[(i * (npt0 - 1) + k) * nU + q];
        EXPECT_EQ(ws->U[(i * (npt - 1) + 2 * k) * nU + q], parent);
        EXPECT_EQ(ws->U[(i * (npt - 1) + 2 * k + 1) * nU + q], parent);
      }
    }
    EXPECT_EQ(ws->tt[i * npt], 0.0);
    EXPECT_REL_NEAR(ws->tt[i * npt + n - 1], dt_sum, n * DBL_EPSILON);
  }
}

TEST(Grid, OccasionsRestartFromTheInputAtEveryLaterResolution) {
  TestHost th;
  ExampleInputs ex;
  ex.set_scalar(mrbt::kNres, 3);
  auto a = drvt::make_analysis(ex, th);
  mrb::Workspace* ws = &a->ws;
  const std::vector<double>& eta0 = ex.data_cell(mrbt::kEta0).values;
  const int maxocc = ws->maxocc, nobs = ws->nsub * maxocc;
  for (int r = 0; r < 3; ++r) {
    mrb::begin_resolution(*a, r);
    for (int i = 0; i < ws->nsub; ++i)
      for (int v = 0; v <= ws->nseg[i]; ++v) {
        // The first pass checks the initial load; the later ones check that the changes made at
        // the end of this loop body have been undone.
        EXPECT_EQ(ws->eta[i * maxocc + v], eta0[i * maxocc + v]) << r;
        // The same occasion value must also be in the path, at an index that moves with each
        // refinement.
        EXPECT_EQ(ws->Y[i * ws->npt + ws->obsidx[i][v]], eta0[i * maxocc + v]) << r;
      }
    const std::vector<double>& p0 = ex.data_cell(mrbt::kPara0).values;
    for (int p = 0; p < ws->npara; ++p) EXPECT_EQ(ws->para[p], p0[p]);
    // Lamb holds ny * d loadings; d is 1 in the default problem, so indexing by m alone covers
    // them.
    for (int m = 0; m < ws->ny; ++m) {
      EXPECT_EQ(ws->mu[m], ex.data_cell(mrbt::kMu0).values[m]);
      EXPECT_EQ(ws->SIG[m], ex.data_cell(mrbt::kSig0).values[m]);
      EXPECT_EQ(ws->Lamb[m], ex.data_cell(mrbt::kLamb0).values[m]);
    }
    // What a resolution's sampling leaves behind.
    for (std::size_t k = 0; k < ws->Y.size(); ++k) ws->Y[k] -= 0.25;
    // Y and eta are shifted by different amounts, so a leftover from either one fails the checks
    // above and can be told apart.
    for (int k = 0; k < nobs; ++k) ws->eta[k] += 1.5;
    for (int p = 0; p < ws->npara; ++p) ws->para[p] += 0.125;
    for (int m = 0; m < ws->ny; ++m) {
      ws->mu[m] += 1;
      ws->SIG[m] += 1;
      ws->Lamb[m] += 1;
    }
    mrb::end_resolution(*a, r);
  }
}

TEST(Grid, StoredDrawsMoveToThePreviousStores) {
  TestHost th;
  ExampleInputs ex;
  auto a = drvt::make_analysis(ex, th);
  mrb::Workspace* ws = &a->ws;
  th.clear();  // the seeding lines
  mrb::begin_resolution(*a, 0);
  // Each store gets its own base, so swapped stores are noticed as well as lost values: with 2
  // saved draws of 43 parameters this one runs from 1000 to 1085, clear of the next base.
  for (std::size_t k = 0; k < ws->para_draws.size(); ++k) ws->para_draws[k] = 1000 + k;
  for (std::size_t k = 0; k < ws->Lamb_draws.size(); ++k) ws->Lamb_draws[k] = 2000 + k;
  for (std::size_t k = 0; k < ws->mu_draws.size(); ++k) ws->mu_draws[k] = 3000 + k;
  for (std::size_t k = 0; k < ws->SIG_draws.size(); ++k) ws->SIG_draws[k] = 4000 + k;
  mrb::end_resolution(*a, 0);
  mrb::begin_resolution(*a, 1);
  // The comparison below runs up to the previous store's size, so without this check an empty
  // store would pass unnoticed.
  ASSERT_EQ(ws->para_draws_prev.size(), static_cast<std::size_t>(ws->nsave * ws->npara));
  ASSERT_EQ(ws->para_draws.size(), ws->para_draws_prev.size());
  for (std::size_t k = 0; k < ws->para_draws_prev.size(); ++k) EXPECT_EQ(ws->para_draws_prev[k], 1000.0 + k);
  for (std::size_t k = 0; k < ws->Lamb_draws_prev.size(); ++k) EXPECT_EQ(ws->Lamb_draws_prev[k], 2000.0 + k);
  for (std::size_t k = 0; k < ws->mu_draws_prev.size(); ++k) EXPECT_EQ(ws->mu_draws_prev[k], 3000.0 + k);
  for (std::size_t k = 0; k < ws->SIG_draws_prev.size(); ++k) EXPECT_EQ(ws->SIG_draws_prev[k], 4000.0 + k);
}

TEST(Grid, TheShorterSubjectsBlockTailIsLeftAlone) {
  TestHost th;
  ExampleInputs ex;  // subject 1 ends at grid index 5 of 6
  auto a = drvt::make_analysis(ex, th);
  mrb::Workspace* ws = &a->ws;
  th.clear();  // the seeding lines
  mrb::begin_resolution(*a, 0);
  mrb::end_resolution(*a, 0);
  mrb::begin_resolution(*a, 1);
  const int npt = ws->npt, n = ws->points(1), nU = ws->nU;
  ASSERT_EQ(npt, 13);
  ASSERT_EQ(n, 11);
  // Subject 1's block starts at 13 and its own points take offsets 0 to 10, which leaves 11 and 12
  // as the tail.
  for (int k = n; k < npt; ++k) {
    EXPECT_EQ(ws->Y[1 * npt + k], 0.0) << k;
    EXPECT_EQ(ws->tt[1 * npt + k], 0.0) << k;
  }
  // Steps number one fewer than points, so the subject uses offsets 0 to 9 of a 12-step block and
  // the tail begins at n - 1 = 10.
  for (int k = n - 1; k < npt - 1; ++k) {
    EXPECT_EQ(ws->dt[1 * (npt - 1) + k], 0.0) << k;
    for (int q = 0; q < nU; ++q) EXPECT_EQ(ws->U[(1 * (npt - 1) + k) * nU + q], 0.0) << k;
  }
}

}  // namespace
