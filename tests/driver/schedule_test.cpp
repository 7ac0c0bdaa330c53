// Tests of the sampling schedule: counters, update choices, draw order, intercepts, nrep = 0.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/crossres.h"
#include "driver/efficient.h"
#include "driver/grid.h"
#include "driver/run.h"
#include "driver/schedule.h"
#include "driver_test_support.h"
#include "numeric/random.h"
#include "numeric/seed.h"
#include "path/segment.h"
#include "support/test_support.h"

namespace {

using drvt::TestHost;
using mrbt::ExampleInputs;

TEST(Schedule, BlockCountersAndTheSharedCounterOfTheFourthMove) {
  struct Case {
    int acc[7];
    int rise[7];
  };
  const Case cases[] = {
      {{0, 0, 1, 0, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 0}},  // only the third move: its counter and the fourth
      {{0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0}},
      {{0, 0, 1, 1, 0, 0, 0}, {0, 0, 1, 1, 0, 0, 0}},  // both: the fourth counter rises once
      {{1, 1, 0, 0, 1, 1, 1}, {1, 1, 0, 0, 1, 1, 1}},
      {{1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1}},
      {{0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    int accRW[7] = {5, 6, 7, 8, 9, 10, 11};
    mrb::count_block_acceptances(c.acc, accRW);
    for (int k = 0; k < 7; ++k) EXPECT_EQ(accRW[k], 5 + k + c.rise[k]) << "counter " << k;
  }
}

int sum_of(const mrb::HostArray<int>& a) {
  int s = 0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k];
  return s;
}

// Default problem: 9 imputed points and 8 movable occasions (all but each subject's first).
constexpr int kImputed = 9;
constexpr int kMovableOccasions = 8;

TEST(Schedule, PathUpdateKindFollowsPBlockAndUseBound) {
  struct Case {
    int use_bound;
    double p_block;
  };
  const Case cases[] = {{0, 0.0}, {0, 1.0}, {1, 0.0}, {1, 1.0}, {0, -0.5}, {1, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("use_bound " + std::to_string(c.use_bound) + ", p_block " + std::to_string(c.p_block));
    TestHost th;
    ExampleInputs ex;
    ex.set_scalar(mrbt::kUseBound, c.use_bound).set_scalar(mrbt::kPBlock, c.p_block);
    auto a = drvt::make_analysis(ex, th);
    mrb::Workspace* ws = &a->ws;
    mrb::begin_resolution(*a, 0);
    const std::vector<double> eta_before(ws->eta.get(), ws->eta.get() + ws->eta.size());
    mrb::update_cycle(*a, 0);

    const bool segment_wise = c.p_block >= 1.0;
    if (segment_wise) {
      EXPECT_GT(sum_of(ws->ACCy_bs), 0) << "segment-wise updates are counted per segment";
    } else {
      EXPECT_EQ(sum_of(ws->ACCy_bs), 0);
      EXPECT_EQ(a->path.stats.tests, kImputed + (c.use_bound ? kMovableOccasions : 0))
          << "one test per imputed point, plus one per movable occasion with use_bound";
    }
    const int maxocc = ws->maxocc, npt = ws->npt;
    for (int i = 0; i < ws->nsub; ++i)
      for (int v = 0; v <= ws->nseg[i]; ++v) {
        const int row = i * maxocc + v, g = ws->obsidx[i][v];
        if (c.use_bound == 0 || v == 0) {
          EXPECT_EQ(ws->eta[row], eta_before[row]) << "unmoved occasion " << i << "," << v;
          EXPECT_EQ(ws->Y[i * npt + g], eta_before[row]);
          if (c.use_bound == 0) {
            EXPECT_EQ(ws->ACCy[i * npt + g], 0);
          }
        } else {
          EXPECT_EQ(ws->eta[row], ws->Y[i * npt + g]) << "eta follows the path " << i << "," << v;
        }
      }
    EXPECT_EQ(drvt::count_of(th.text(), "Parameters:\n"), 1);
    EXPECT_EQ(ws->passes, 5);
  }
}

TEST(Schedule, TheSecondUniformDecidesThePathUpdate) {
  TestHost th;
  // The first two uniforms of the stream the analysis is seeded with (a separate state from the
  // load-time state, as th.gen is).
  mrb::GeneratorState probe;
  const mrb::GslRng probe_gsl(mrb::seed_generators(th, probe));
  const double u1 = mrb::ran2(probe.ran);
  const double u2 = mrb::ran2(probe.ran);
  ASSERT_NE(u1, u2);

  // A p_block between the two uniforms: the two would choose differently.
  ExampleInputs ex;
  ex.set_scalar(mrbt::kPBlock, 0.5 * (u1 + u2));
  auto a = drvt::make_analysis(ex, th);
  mrb::begin_resolution(*a, 0);
  mrb::update_cycle(*a, 0);
  const bool segment_wise = sum_of(a->ws.ACCy_bs) > 0;
  EXPECT_EQ(segment_wise, u2 <= 0.5 * (u1 + u2));
}

// Every free intercept is drawn and kept, the first item's as well (it was once left at its
// start although free); a held one keeps its value. Both samplers.
TEST(Schedule, EveryFreeInterceptIsDrawnAndHeldOnesKeepTheirValues) {
  for (const mrb::Sampler sampler : {mrb::Sampler::Standard, mrb::Sampler::Efficient}) {
    SCOPED_TRACE(sampler == mrb::Sampler::Standard ? "standard" : "efficient");
    TestHost th;
    ExampleInputs ex;
    ex.set_data(mrbt::kMuFree, {1.0, 0.0, 1.0});
    mrb::RunOptions opt;
    opt.sampler = sampler;
    auto a = drvt::make_analysis(ex, th, opt);
    const mrb::Workspace* ws = &a->ws;
    mrb::begin_resolution(*a, 0);
    double last0 = ws->mu[0], last2 = ws->mu[2];
    for (int c = 0; c < 3; ++c) {
      if (sampler == mrb::Sampler::Standard) mrb::update_cycle(*a, 0);
      else mrb::efficient_cycle(*a, 0);
      EXPECT_NE(ws->mu[0], last0) << "item 0 is free and drawn";
      EXPECT_EQ(ws->mu[1], 0.1) << "item 1 is held";
      EXPECT_NE(ws->mu[2], last2) << "item 2 is free and drawn";
      last0 = ws->mu[0];
      last2 = ws->mu[2];
    }
  }
}

// The first uniform of a cycle chooses the cross-resolution move from the second resolution on
// when it exceeds p_within (always when p_within is not a number).
TEST(Schedule, TheCrossResolutionChoiceFollowsPWithinFromTheSecondResolution) {
  struct Case {
    double p_within;
    int r;
    bool cross;
  };
  const double nan = std::nan("");
  const Case cases[] = {{0.0, 0, false}, {nan, 0, false}, {0.0, 1, true},
                        {nan, 1, true},  {1.0, 1, false}, {2.0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("p_within " + std::to_string(c.p_within) + " at resolution " + std::to_string(c.r));
    TestHost th;
    const drvt::TempDir tmp("pwithin");
    const std::string& dir = tmp.path;
    drvt::InDir in(dir);
    ExampleInputs ex;
    // The input checks refuse a NaN probability; the schedule's own reading of one is set here.
    if (!std::isnan(c.p_within)) ex.set_scalar(mrbt::kPWithin, c.p_within);
    auto a = drvt::make_analysis(ex, th);
    a->ws.in.p_within = c.p_within;
    mrb::begin_resolution(*a, 0);
    if (c.r == 1) {
      for (int s = 0; s < a->ws.nsave; ++s) mrb::store_draws(*a, 0, s);
      mrb::end_resolution(*a, 0);
      mrb::begin_resolution(*a, 1);
    }
    th.clear();
    for (int k = 0; k < 3; ++k) mrb::update_cycle(*a, c.r);
    EXPECT_EQ(drvt::count_of(th.text(), "CR ration:"), c.cross ? 3 : 0);
    EXPECT_EQ(drvt::count_of(th.text(), "Parameters:\n"), c.cross ? 0 : 3);
    EXPECT_EQ(a->ws.cr_tests, c.cross ? 3 : 0);
  }
}

// With nrep = 0 an iteration only prints its number and stores: every stored draw is the
// starting state, and the path store holds the input path point for point.
TEST(Schedule, IterationsWithoutCyclesOnlyPrintAndStore) {
  TestHost th;
  ExampleInputs ex;
  ex.set_scalar(mrbt::kNrep, 0).set_scalar(mrbt::kNres, 1);
  const drvt::TempDir tmp("nrep0");
  const std::string& dir = tmp.path;
  drvt::InDir in(dir);
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen);
  const std::string& text = th.text();
  EXPECT_EQ(drvt::count_of(text, "Parameters:"), 0);
  EXPECT_EQ(drvt::count_of(text, "DYN_sum1"), 0);
  const std::size_t at = text.find("Number of parameters: 436,0,3\n0\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(text.find("\n1\n2\nResolution 0 finished!!\n"), std::string::npos);

  const std::vector<double>& p0 = ex.data_cell(mrbt::kPara0).values;
  std::string row;
  char buf[64];
  for (double v : p0) {
    std::snprintf(buf, sizeof buf, "%8.5f ", v);
    row += buf;
  }
  EXPECT_EQ(mrbt::read_file("Epara0.txt"), row + "\n" + row + "\n");

  const std::vector<double>& y0 = ex.data_cell(mrbt::kY0).values;
  const int n[3] = {7, 6, 7};
  std::string path;
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < n[i]; ++k) {
      std::snprintf(buf, sizeof buf, "%f ", y0[i * 7 + k]);
      path += buf;
    }
  EXPECT_EQ(mrbt::read_file("EY/EY_0_0.txt"), path);
  EXPECT_EQ(mrbt::read_file("EY/EY_0_1.txt"), path);
  EXPECT_FALSE(mrbt::file_exists("EY/EY_0_2.txt"));
}

}  // namespace
