// The efficient sampler's path updates on per-subject streams: whole runs over two resolutions
// (cross-resolution moves among them), with an uneven number of subjects per thread and missing
// measurements, give the same console and files for 1, 2 and 7 threads; a subject's update is
// the same whether other subjects are in the run or not, and the same as its update alone on the
// stream of its key.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/efficient.h"
#include "driver/grid.h"
#include "driver/run.h"
#include "driver/sampler.h"
#include "driver/schedule.h"
#include "driver_test_support.h"
#include "numeric/philox_stream.h"
#include "path/segment.h"
#include "path/sweeps.h"
#include "support/test_support.h"

namespace {

using drvt::TestHost;
using mrbt::ExampleInputs;

// nsub subjects with the occasions' values in the state (every path update moves them) and
// common covariates; with `missing`, one item of every other occasion is not observed.
ExampleInputs streams_example(int nsub, bool missing, int niter = 3, int nburn = 1) {
  ExampleInputs ex(nsub);
  ex.set_scalar(mrbt::kNiter, niter).set_scalar(mrbt::kNburn, nburn).set_scalar(mrbt::kNres, 2);
  ex.set_scalar(mrbt::kUseBound, 1);
  std::vector<double> X(static_cast<std::size_t>(nsub) * 7, 0.0);
  ex.set_data(mrbt::kX, X, static_cast<std::size_t>(nsub), 7);
  // Measurements of subject i that depend on i alone, item m of occasion row r at r*ny + m (the
  // example's layout of the cell, a column).
  const int maxocc = 4, ny = 3;
  const double mu[3] = {0.0, 0.1, -0.1}, lamb[3] = {1.0, 0.8, 1.2};
  const std::vector<double>& eta = ex.data_cell(mrbt::kEta0).values;
  std::vector<double>& y = ex.data_cell(mrbt::kYobs).values;
  const std::size_t rows = static_cast<std::size_t>(nsub) * maxocc;
  for (std::size_t r = 0; r < rows; ++r)
    for (int m = 0; m < ny; ++m) {
      const int i = static_cast<int>(r) / maxocc, v = static_cast<int>(r) % maxocc;
      double& cell = y[r * ny + m];
      cell = mu[m] + lamb[m] * eta[r] + 0.03 * ((i + 2 * v + m) % 3 - 1);
      if (missing && v >= 1 && (i + v) % 2 == 0 && (i + v) % ny == m) cell = NAN;
    }
  return ex;
}

mrb::RunOptions efficient_options(int threads) {
  mrb::RunOptions o;
  o.sampler = mrb::Sampler::Efficient;
  o.threads = threads;
  return o;
}

struct WholeRun {
  std::string console;
  std::map<std::string, std::string> files;
};

WholeRun run_in(const ExampleInputs& ex, int threads, const std::string& tag) {
  const drvt::TempDir d(tag);
  TestHost th;
  {
    drvt::InDir in(d.path);
    mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen, efficient_options(threads));
  }
  return {th.text(), drvt::files_under(d.path)};
}

TEST(SubjectStreams, WholeRunsAreTheSameForOneTwoAndSevenThreads) {
  const struct {
    const char* what;
    int nsub;
    bool missing;
  } cases[] = {{"5 subjects (uneven on 2 threads), missing items", 5, true},
               {"9 subjects, every item observed", 9, false},
               {"2 subjects (fewer than threads)", 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ExampleInputs ex = streams_example(c.nsub, c.missing, 80, 30);
    int nan = 0;
    for (double y : ex.data()[mrbt::kYobs].values) nan += std::isnan(y) ? 1 : 0;
    EXPECT_EQ(nan > 0, c.missing);
    const WholeRun one = run_in(ex, 1, "strm1");
    EXPECT_GT(one.files.size(), 10u);
    ASSERT_TRUE(one.files.count("adapt1.txt") && one.files.count("ACC_CR.txt"));
    // The cross-resolution move was tried and taken in the second resolution.
    EXPECT_NE(one.files.at("ACC_CR.txt").find("NR=1"), std::string::npos) << one.files.at("ACC_CR.txt");
    for (int threads : {2, 7}) {
      SCOPED_TRACE(threads);
      const WholeRun t = run_in(ex, threads, "strmT");
      EXPECT_EQ(t.console, one.console);
      ASSERT_EQ(t.files.size(), one.files.size());
      for (const auto& kv : one.files) {
        auto it = t.files.find(kv.first);
        ASSERT_NE(it, t.files.end()) << kv.first;
        EXPECT_TRUE(kv.second == it->second) << kv.first << " differs";
      }
    }
  }
}

// The paths, occasion values and acceptance counts of subjects 0 ... n-1 of an analysis.
struct SubjectRows {
  std::vector<double> Y, eta;
  std::vector<int> ACCy;
};

SubjectRows rows_of(const mrb::Workspace& ws, int n) {
  SubjectRows s;
  const std::size_t row = static_cast<std::size_t>(ws.npt) * ws.d;
  s.Y.assign(ws.Y.get(), ws.Y.get() + n * row);
  s.ACCy.assign(ws.ACCy.get(), ws.ACCy.get() + n * row);
  for (int i = 0; i < n; ++i)
    for (int v = 0; v < ws.maxocc; ++v) s.eta.push_back(ws.eta[static_cast<std::size_t>(i * ws.maxocc + v)]);
  return s;
}

// Two path updates of iteration 3 at the first resolution, all blocks (p_block 1) or all point
// sweeps (p_block 0), on `threads` threads; the first n subjects' rows afterwards.
SubjectRows after_updates(int nsub, double p_block, int threads, int n) {
  ExampleInputs ex = streams_example(nsub, true);
  ex.set_scalar(mrbt::kPBlock, p_block);
  TestHost th;
  auto a = drvt::make_analysis(ex, th, efficient_options(threads));
  EXPECT_EQ(a->efficient->subject_paths.seed(), static_cast<std::uint64_t>(drvt::kSeed));
  mrb::begin_resolution(*a, 0);
  a->position.iteration = 3;
  mrb::efficient_path_update(*a, 0);
  mrb::efficient_path_update(*a, 0);
  return rows_of(a->ws, n);
}

TEST(SubjectStreams, ASubjectsUpdateDoesNotChangeWhenOtherSubjectsAreAddedOrRemoved) {
  for (double p_block : {1.0, 0.0}) {
    SCOPED_TRACE(p_block == 1.0 ? "blocks" : "point sweeps");
    const SubjectRows three = after_updates(3, p_block, 1, 3);
    const SubjectRows start = [&] {
      ExampleInputs ex = streams_example(3, true);
      TestHost th;
      auto a = drvt::make_analysis(ex, th, efficient_options(1));
      mrb::begin_resolution(*a, 0);
      return rows_of(a->ws, 3);
    }();
    EXPECT_NE(three.Y, start.Y) << "the updates moved nothing";
    for (int nsub : {4, 8}) {
      for (int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(nsub) + " subjects, " + std::to_string(threads) + " threads");
        const SubjectRows more = after_updates(nsub, p_block, threads, 3);
        EXPECT_EQ(more.Y, three.Y);
        EXPECT_EQ(more.eta, three.eta);
        EXPECT_EQ(more.ACCy, three.ACCy);
      }
    }
  }
}

// Subject i's block update in a run of five subjects is its update alone by the path room's
// function on a stream keyed (seed, resolution 0, iteration 3, subject i, update 0).
TEST(SubjectStreams, ASubjectsUpdateInTheRunIsItsUpdateAloneOnTheStreamOfItsKey) {
  ExampleInputs ex = streams_example(5, true);
  ex.set_scalar(mrbt::kPBlock, 1.0);
  TestHost th;
  auto a = drvt::make_analysis(ex, th, efficient_options(2));
  mrb::begin_resolution(*a, 0);
  mrb::Workspace& ws = a->ws;
  const std::size_t n = static_cast<std::size_t>(ws.nsub) * ws.npt * ws.d;
  const std::size_t nocc = static_cast<std::size_t>(ws.nsub) * ws.maxocc * ws.d;
  const std::vector<double> Y0(ws.Y.get(), ws.Y.get() + n), eta0(ws.eta.get(), ws.eta.get() + nocc);
  a->position.iteration = 3;
  mrb::efficient_path_update(*a, 0);

  for (int i = 0; i < ws.nsub; ++i) {
    SCOPED_TRACE(i);
    std::vector<double> Y = Y0, Yprop = Y0, eta = eta0;
    std::vector<int> ACCy(n, 0), ACCy_bs(static_cast<std::size_t>(ws.nsub) * ws.maxocc, 0);
    // The workspace's views, pointed at this test's own copies of the paths and latent values.
    mrb::LatentPaths p = mrb::latent_paths(ws);
    p.Y = Y.data();
    p.Yprop = Yprop.data();
    mrb::Occasions o = mrb::occasions(ws);
    o.eta = eta.data();
    mrb::PhiloxStream s(mrb::StreamKey{static_cast<std::uint64_t>(drvt::kSeed), 0, 3, static_cast<std::uint32_t>(i), 0});
    mrb::Ran2 unused;
    mrb::Env env(th, unused, s.gsl());
    env.stream = &s;
    mrb::PathWork pw(th, ws.d);
    mrb::bridge_update_with_observed_subject(env, pw, p, o, ws.para.get(), ws.in.reg,
                                             mrb::PathCounts{ACCy.data(), ACCy_bs.data()}, i);
    const std::size_t row = static_cast<std::size_t>(ws.npt) * ws.d;
    for (std::size_t k = i * row; k < (i + 1) * row; ++k) {
      EXPECT_EQ(Y[k], ws.Y[k]) << "point " << k - i * row;
      EXPECT_EQ(ACCy[k], ws.ACCy[k]) << "point " << k - i * row;
    }
    EXPECT_GT(pw.stats.tests, 0);
  }
}

// Inputs the streams cannot number are refused by name before the run starts.
TEST(SubjectStreams, MorePathUpdatesPerIterationThanTheStreamsNumberAreRefused) {
  ExampleInputs ex = streams_example(3, false);
  ex.set_scalar(mrbt::kNrep, 13108);
  const mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
  try {
    mrb::check_sampler_inputs(mrb::Sampler::Efficient, in);
    ADD_FAILURE() << "accepted";
  } catch (const mrb::Error& e) {
    EXPECT_EQ(e.id(), "mrbridge:input:tooLarge");
    EXPECT_NE(std::string(e.what()).find("the scalar nrep is 13108, at most 13107 for this sampler"), std::string::npos)
        << e.what();
  }
  ex.set_scalar(mrbt::kNrep, 13107);
  EXPECT_NO_THROW(mrb::check_sampler_inputs(mrb::Sampler::Efficient, mrb::read_inputs(ex.scalars_view(), ex.data_view())));
  EXPECT_NO_THROW(mrb::check_sampler_inputs(mrb::Sampler::Standard, mrb::read_inputs(ex.scalars_view(), ex.data_view())));
}

}  // namespace
