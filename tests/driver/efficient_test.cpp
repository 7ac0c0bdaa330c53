// Whole runs of the efficient sampler and its adaptation: shaping from the second half of the
// burn-in, the kernels freeze at nburn and a later resolution starts from the frozen values,
// the same seed gives the same files for every thread count, each block counts its own
// acceptances, and inputs it cannot take are refused before anything is written.

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "posterior/results.h"
#include "driver/efficient.h"
#include "driver/run.h"
#include "driver/sampler.h"
#include "driver_test_support.h"
#include "support/test_support.h"

namespace {

using drvt::TestHost;
using mrbt::ExampleInputs;

// The example problem with the occasions' values in the state (every joint move can run) and
// covariates common to all subjects (so the scale move applies too).
ExampleInputs efficient_example(int niter, int nburn, int nres) {
  ExampleInputs ex(4);
  ex.set_scalar(mrbt::kNiter, niter).set_scalar(mrbt::kNburn, nburn).set_scalar(mrbt::kNres, nres);
  ex.set_scalar(mrbt::kUseBound, 1);
  std::vector<double> X(4 * 7, 0.0);
  ex.set_data(mrbt::kX, X, 4, 7);
  return ex;
}

mrb::RunOptions efficient_options(int threads = 1) {
  mrb::RunOptions o;
  o.sampler = mrb::Sampler::Efficient;
  o.threads = threads;
  return o;
}

// "factor ..." and move lines of an adapt file without the counts (name, scale, available).
std::string kernels_of(const std::string& adapt_text) {
  std::string out;
  bool moves = false;
  for (const std::string& line : drvt::split_lines(adapt_text)) {
    if (line.rfind("factor ", 0) == 0) {
      out += line + "\n";
      moves = false;
    } else if (line.rfind("move ", 0) == 0) {
      moves = true;
    } else if (moves) {
      std::istringstream w(line);
      std::string name, att, acc, scale, avail;
      w >> name >> att >> acc >> scale >> avail;
      out += name + " " + scale + " " + avail + "\n";
    }
  }
  return out;
}

TEST(EfficientRun, KernelsFreezeAtNburnAndTheNextResolutionStartsFromThem) {
  const int niter = 500, nburn = 250;
  const ExampleInputs ex = efficient_example(niter, nburn, 2);
  const drvt::TempDir tmp("efffreeze");
  drvt::InDir in(tmp.path);
  TestHost th;
  struct Seen {
    bool adapting;
    std::vector<double> scales;
  };
  std::map<std::pair<int, int>, Seen> seen;              // (resolution, iterations done)
  std::map<std::pair<int, int>, std::string> snapshots;  // kernels in adapt<r>.txt
  th.on_progress = [&](const mrb::Progress& p) {
    ASSERT_TRUE(p.efficient);
    Seen s{p.adapting, {}};
    for (const mrb::MoveReport& m : p.moves) s.scales.push_back(m.scale);
    seen[{p.resolution, p.iteration}] = s;
    if (p.iteration % 100 == 1)
      snapshots[{p.resolution, p.iteration}] =
          kernels_of(mrbt::read_file("adapt" + std::to_string(p.resolution) + ".txt"));
  };
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen, efficient_options());
  EXPECT_EQ(th.live, 0);
  ASSERT_EQ(seen.size(), 2u * niter);

  for (int r = 0; r < 2; ++r) {
    const Seen& frozen = seen.at({r, nburn});
    EXPECT_FALSE(frozen.adapting) << "resolution " << r;
    EXPECT_TRUE(seen.at({r, nburn - 1}).adapting) << "resolution " << r;
    // Every scale after nburn is the one at nburn, to the last bit.
    for (int it = nburn + 1; it <= niter; ++it) {
      const Seen& s = seen.at({r, it});
      EXPECT_FALSE(s.adapting);
      EXPECT_EQ(s.scales, frozen.scales) << "resolution " << r << ", iteration " << it;
    }
    // The recorded factors and scales after nburn never change, up to the last file.
    const std::string last = kernels_of(mrbt::read_file("adapt" + std::to_string(r) + ".txt"));
    for (int it : {301, 401}) EXPECT_EQ(snapshots.at({r, it}), last) << "resolution " << r << ", iteration " << it;
    EXPECT_NE(snapshots.at({r, 201}), last) << "the kernels did adapt before nburn";
    EXPECT_NE(mrbt::read_file("adapt" + std::to_string(r) + ".txt").find("frozen_at 250\n"), std::string::npos);
  }

  // The scales adapted during burn-in (the test could not see a freeze otherwise), and the
  // second resolution went on from the first one's frozen values: after one iteration they are
  // within the few small adaptation steps it allows (gain below 0.05 after 1000 steps, at most
  // kPasses passes, |accept - target| <= 0.7), far from the starting values.
  const Seen& start0 = seen.at({0, 1});
  const Seen& frozen0 = seen.at({0, nburn});
  const Seen& start1 = seen.at({1, 1});
  int changed = 0;
  for (int k = 0; k < mrb::kEfficientMoves; ++k) {
    changed += frozen0.scales[k] != start0.scales[k];
    EXPECT_LE(std::fabs(std::log(start1.scales[k] / frozen0.scales[k])), mrb::EfficientSampler::kPasses * 0.05 * 0.7 + 1e-12)
        << mrb::kEfficientMoveNames[k];
  }
  EXPECT_GE(changed, 8);
  // The block factors of the second resolution's first file are shaped ones, not 0.05 I.
  const std::string first1 = snapshots.at({1, 1});
  EXPECT_EQ(first1.find("factor rate1 7 0.05 0 0.05 "), std::string::npos) << first1;
}

TEST(EfficientRun, SameSeedGivesTheSameFilesForEveryThreadCount) {
  const ExampleInputs ex = efficient_example(300, 120, 2);
  const drvt::TempDir a("effthr1"), b("effthr3");
  std::string console[2];
  int k = 0;
  for (const drvt::TempDir* d : {&a, &b}) {
    TestHost th;
    drvt::InDir in(d->path);
    mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen, efficient_options(k == 0 ? 1 : 3));
    console[k++] = th.text();
  }
  EXPECT_EQ(console[0], console[1]);
  const auto fa = drvt::files_under(a.path), fb = drvt::files_under(b.path);
  EXPECT_GT(fa.size(), 10u);
  EXPECT_TRUE(fa.count("adapt0.txt") && fa.count("adapt1.txt"));
  ASSERT_EQ(fa.size(), fb.size());
  for (const auto& kv : fa) {
    auto it = fb.find(kv.first);
    ASSERT_NE(it, fb.end()) << kv.first;
    EXPECT_EQ(kv.second, it->second) << kv.first;
  }
}

// The acceptance file's seven counters are the blocks' own counts (adapt<r>.txt), without the
// standard cycle's "third or fourth" rule for the fourth.
TEST(EfficientRun, EveryBlockCountsItsOwnAcceptances) {
  const ExampleInputs ex = efficient_example(200, 100, 1);
  const drvt::TempDir tmp("effacc");
  drvt::InDir in(tmp.path);
  TestHost th;
  mrb::Progress last;
  th.on_progress = [&](const mrb::Progress& p) { last = p; };
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen, efficient_options());
  const auto mh = drvt::split_lines(mrbt::read_file("ACC_bet_mh.txt"));
  ASSERT_FALSE(mh.empty());
  std::string s = mh.back().substr(std::string("NR=0, ACC=").size());
  for (char& ch : s)
    if (ch == ',') ch = ' ';
  const std::vector<double> acc = drvt::numbers(s);
  ASSERT_EQ(acc.size(), 7u);
  std::istringstream adapt(mrbt::read_file("adapt0.txt"));
  std::string line;
  while (std::getline(adapt, line) && line.rfind("move ", 0) != 0) {
  }
  for (int k = 0; k < 7; ++k) {
    ASSERT_TRUE(std::getline(adapt, line));
    std::istringstream w(line);
    std::string name;
    long long attempts = 0, accepted = 0;
    w >> name >> attempts >> accepted;
    EXPECT_EQ(name, mrb::kEfficientMoveNames[k]);
    EXPECT_EQ(attempts, 200 * mrb::EfficientSampler::kPasses);
    EXPECT_EQ(accepted, static_cast<long long>(acc[k])) << name;
    EXPECT_EQ(accepted, last.moves[k].accepted) << name;
    EXPECT_EQ(accepted, last.acc_own[k]) << name;
    EXPECT_GT(accepted, 0) << name;
  }
  // The joint moves ran, each once per pass, the intercepts with the bridge innovations
  // kBridgeMovesPerPass times.
  for (int k = 7; k < mrb::kEfficientMoves; ++k) {
    const int per_pass = k == mrb::EfficientSampler::kInterceptsBridge ? mrb::EfficientSampler::kBridgeMovesPerPass : 1;
    EXPECT_TRUE(last.moves[k].available) << mrb::kEfficientMoveNames[k];
    EXPECT_EQ(last.moves[k].attempts, 200 * mrb::EfficientSampler::kPasses * per_pass) << mrb::kEfficientMoveNames[k];
    EXPECT_GT(last.moves[k].accepted, 0) << mrb::kEfficientMoveNames[k];
  }
}

// A cycle updates the paths kRounds times: with every path update of one kind (p_block 0 or 1)
// each update makes the same number of path tests, so the efficient run makes kRounds times the
// standard run's in every iteration after the warm-up's held ones (which make none), and its
// adapt files say so.
TEST(EfficientRun, EveryCycleUpdatesThePathsOncePerRound) {
  for (double p_block : {0.0, 1.0}) {
    ExampleInputs ex = efficient_example(30, 10, 1);
    ex.set_scalar(mrbt::kPBlock, p_block);
    long long tests[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const drvt::TempDir tmp(k == 0 ? "effpath-std" : "effpath-eff");
      drvt::InDir in(tmp.path);
      TestHost th;
      th.on_progress = [&](const mrb::Progress& p) { tests[k] = p.path_tests; };
      mrb::RunOptions o = efficient_options();
      if (k == 0) o.sampler = mrb::Sampler::Standard;
      mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen, o);
      if (k == 1) {
        EXPECT_EQ(mrb::read_adapt("adapt0.txt").path_updates, mrb::EfficientSampler::kRounds);
      }
    }
    EXPECT_GT(tests[0], 0) << "p_block " << p_block;
    const int held = mrb::EfficientSampler::held_iterations(10);
    EXPECT_EQ(held, 1);
    EXPECT_EQ(tests[1] * 30, mrb::EfficientSampler::kRounds * tests[0] * (30 - held)) << "p_block " << p_block;
  }
}

// Which joint moves a run can use: the ones that move the occasions' values need them in the
// state (use_bound), the scale move also covariates shared by every subject.
TEST(EfficientRun, JointMovesAvailableWhereTheInputsAllowThem) {
  struct Case {
    int use_bound;
    bool common_covariates;
    bool path_moves, scale;
  };
  for (const Case& c : {Case{1, true, true, true}, Case{1, false, true, false}, Case{0, true, false, false}}) {
    ExampleInputs ex = efficient_example(20, 10, 1);
    ex.set_scalar(mrbt::kUseBound, c.use_bound);
    if (!c.common_covariates) ex = ExampleInputs(4).set_scalar(mrbt::kNiter, 20).set_scalar(mrbt::kNburn, 10)
                                       .set_scalar(mrbt::kNres, 1).set_scalar(mrbt::kUseBound, c.use_bound);
    const drvt::TempDir tmp("effavail");
    drvt::InDir in(tmp.path);
    TestHost th;
    mrb::Progress last;
    th.on_progress = [&](const mrb::Progress& p) { last = p; };
    mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen, efficient_options());
    EXPECT_TRUE(last.moves[8].available) << "sigma2+path keeps the occasions and always runs";
    EXPECT_EQ(last.moves[9].available, c.path_moves) << c.use_bound;
    EXPECT_EQ(last.moves[10].available, c.path_moves) << c.use_bound;
    EXPECT_EQ(last.moves[11].available, c.scale) << c.use_bound << " " << c.common_covariates;
    EXPECT_EQ(last.moves[11].attempts, c.scale ? 20 * mrb::EfficientSampler::kPasses : 0);
    EXPECT_EQ(last.moves[12].available, c.path_moves) << "intercepts+bridge " << c.use_bound;
    EXPECT_EQ(last.moves[12].attempts,
              c.path_moves ? 20 * mrb::EfficientSampler::kPasses * mrb::EfficientSampler::kBridgeMovesPerPass : 0);
  }
}

TEST(EfficientInputs, TwoStateComponentsAreRefusedByName) {
  mrb::RunInputs in;
  in.d = 2;
  try {
    mrb::check_sampler_inputs(mrb::Sampler::Efficient, in);
    ADD_FAILURE() << "d = 2 was accepted";
  } catch (const mrb::Error& e) {
    EXPECT_EQ(e.id(), "mrbridge:input:samplerDimension");
    EXPECT_NE(std::string(e.what()).find("d must be 1, got 2"), std::string::npos) << e.what();
  }
  EXPECT_NO_THROW(mrb::check_sampler_inputs(mrb::Sampler::Standard, in));
  in.d = 1;
  EXPECT_NO_THROW(mrb::check_sampler_inputs(mrb::Sampler::Efficient, in));

  // The burn-in rows the adaptation keeps, nburn * npara doubles, stay within the workspace
  // limit (16 GiB: 49 941 480 rows of 43 values fit, one more does not).
  const struct {
    int nburn;
    bool ok;
  } burn_cases[] = {{0, true}, {10000000, true}, {49941480, true}, {49941481, false}, {2000000000, false}};
  in.npara = 43;
  for (const auto& c : burn_cases) {
    in.nburn = c.nburn;
    EXPECT_NO_THROW(mrb::check_sampler_inputs(mrb::Sampler::Standard, in)) << c.nburn;
    if (c.ok) {
      EXPECT_NO_THROW(mrb::check_sampler_inputs(mrb::Sampler::Efficient, in)) << c.nburn;
      continue;
    }
    try {
      mrb::check_sampler_inputs(mrb::Sampler::Efficient, in);
      ADD_FAILURE() << "nburn " << c.nburn << " was accepted";
    } catch (const mrb::Error& e) {
      EXPECT_EQ(e.id(), "mrbridge:input:tooLarge");
      EXPECT_NE(std::string(e.what()).find("nburn = " + std::to_string(c.nburn) + " rows of npara = 43"),
                std::string::npos)
          << e.what();
    }
  }

  struct Name {
    const char* text;
    bool ok;
    mrb::Sampler s;
  };
  for (const Name& n : {Name{"standard", true, mrb::Sampler::Standard}, Name{"efficient", true, mrb::Sampler::Efficient},
                        Name{"Efficient", false, mrb::Sampler::Standard}, Name{"", false, mrb::Sampler::Standard},
                        Name{"fast", false, mrb::Sampler::Standard}}) {
    mrb::Sampler got = mrb::Sampler::Standard;
    EXPECT_EQ(mrb::sampler_from_name(n.text, &got), n.ok) << n.text;
    EXPECT_EQ(got, n.s) << n.text;
    if (n.ok) {
      EXPECT_STREQ(mrb::sampler_name(got), n.text);
    }
  }
}

// Through the whole run: an input with two state components and sampler = efficient is refused
// with the sampler's own identifier after the input checks and before anything is written or
// printed; the same input runs with the standard sampler.
TEST(EfficientInputs, ARunWithTwoStateComponentsStopsBeforeWritingAnything) {
  const ExampleInputs ex = mrbt::with_components(2);
  {
    const drvt::TempDir tmp("effd2");
    drvt::InDir in(tmp.path);
    TestHost th;
    try {
      mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen, efficient_options());
      ADD_FAILURE() << "d = 2 ran with the efficient sampler";
    } catch (const mrb::Error& e) {
      EXPECT_EQ(e.id(), "mrbridge:input:samplerDimension");
      EXPECT_NE(std::string(e.what()).find("d must be 1, got 2"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(drvt::files_under(tmp.path).empty());
    EXPECT_EQ(th.text(), "");
    EXPECT_EQ(th.live, 0);
  }
  const drvt::TempDir tmp("effd2std");
  drvt::InDir in(tmp.path);
  TestHost th;
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen, mrb::RunOptions{});
  EXPECT_TRUE(drvt::files_under(tmp.path).count("Epara0.txt"));
}

// The shaping rule at work in the run's own bookkeeping: burn-in rows of para with a drifting
// mean and a covariance that changes over the burn-in are fed to the after-iteration step; at
// every shaping point each block's factor is the covariance factor of the second half of the
// rows so far (not of all of them), the step scale becomes 2.4 at a block's first shaping only,
// the intercepts-with-path factor follows the same window, and at nburn all of it freezes.
TEST(EfficientAdaptation, ShapesFromTheSecondHalfOfTheBurnInAndFreezesAtNburn) {
  const int nburn = 1000;  // shaping after 250, 375, 500, 625, 750, 875
  const ExampleInputs ex = efficient_example(1200, nburn, 1);
  TestHost th;
  auto a = drvt::make_analysis(ex, th, efficient_options());
  ASSERT_TRUE(a->efficient);
  mrb::EfficientSampler& e = *a->efficient;
  mrb::efficient_begin_resolution(*a, 0);
  ASSERT_EQ(e.shaping, (std::vector<int>{250, 375, 500, 625, 750, 875}));
  const int npara = a->ws.npara;

  // Row it: a deterministic pseudo-random vector whose spread grows with it and whose mean
  // drifts, so that windows of different rows have different covariances.
  std::vector<double> rows(static_cast<std::size_t>(nburn) * npara);
  unsigned long long state = 88172645463325252ull;
  auto uniform = [&]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
  };
  for (int it = 0; it < nburn; ++it) {
    const double spread = 0.2 + it / 400.0;
    double shared = uniform();
    for (int p = 0; p < npara; ++p)
      rows[static_cast<std::size_t>(it) * npara + p] = 0.001 * it * (p % 3) + spread * (uniform() + 0.5 * shared);
  }

  const int* block_idx[mrb::kEfficientBlocks];
  int block_g[mrb::kEfficientBlocks];
  for (int k = 0; k < 7; ++k) {
    block_idx[k] = a->ws.blocks[k].blk;
    block_g[k] = a->ws.blocks[k].g;
  }
  block_idx[7] = mrb::InterceptBlock::kIndex;
  block_g[7] = 7;
  std::vector<double> work, want(49), all(49);
  const double set_scale[mrb::kEfficientBlocks] = {1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8};
  int points_seen = 0;
  std::vector<double> frozen_L[mrb::kEfficientBlocks];
  for (int it = 0; it < nburn; ++it) {
    for (int p = 0; p < npara; ++p) a->ws.para[p] = rows[static_cast<std::size_t>(it) * npara + p];
    mrb::efficient_after_iteration(*a, 0, it);
    const int n = it + 1;
    if (std::find(e.shaping.begin(), e.shaping.end(), n) == e.shaping.end()) continue;
    ++points_seen;
    SCOPED_TRACE("shaping after " + std::to_string(n));
    for (int k = 0; k < mrb::kEfficientBlocks; ++k) {
      const int g = block_g[k];
      ASSERT_TRUE(mrb::covariance_factor(rows.data(), npara, n / 2, n, block_idx[k], g, want.data(), work));
      ASSERT_TRUE(mrb::covariance_factor(rows.data(), npara, 0, n, block_idx[k], g, all.data(), work));
      ASSERT_EQ(e.block[k].L.size(), static_cast<std::size_t>(g * g));
      double off = 0.0;
      for (int q = 0; q < g * g; ++q) {
        EXPECT_EQ(e.block[k].L[static_cast<std::size_t>(q)], want[static_cast<std::size_t>(q)]) << "block " << k << ", entry " << q;
        off = std::max(off, std::fabs(all[static_cast<std::size_t>(q)] - want[static_cast<std::size_t>(q)]));
      }
      EXPECT_GT(off, 1e-3) << "the whole burn-in so far would give the same factor: the test cannot see the window";
      EXPECT_TRUE(e.block[k].shaped);
      // 2.4 at the first shaping; afterwards the scale the adaptation reached stays.
      EXPECT_EQ(e.block[k].sigma.scale, points_seen == 1 ? 2.4 : set_scale[k]) << "block " << k;
      e.block[k].sigma.scale = set_scale[k];  // as if the scale adaptation had moved it
    }
    ASSERT_TRUE(mrb::covariance_factor(rows.data(), npara, n / 2, n, mrb::kInterceptIndex, 6, want.data(), work));
    for (int q = 0; q < 36; ++q)
      EXPECT_EQ(e.intercepts.L[static_cast<std::size_t>(q)], want[static_cast<std::size_t>(q)]) << "intercepts, entry " << q;
    EXPECT_TRUE(e.adapting);
  }
  EXPECT_EQ(points_seen, 6);
  EXPECT_FALSE(e.adapting);
  EXPECT_EQ(e.frozen_at, nburn);
  EXPECT_NE(th.text().find("Adaptation frozen after 1000 burn-in iterations of resolution 0\n"), std::string::npos);

  // After nburn nothing changes, whatever para holds.
  for (int k = 0; k < mrb::kEfficientBlocks; ++k) frozen_L[k] = e.block[k].L;
  const std::vector<double> frozen_f = e.intercepts.L;
  for (int it = nburn; it < 1200; ++it) {
    for (int p = 0; p < npara; ++p) a->ws.para[p] = 5.0 * uniform();
    mrb::efficient_after_iteration(*a, 0, it);
  }
  for (int k = 0; k < mrb::kEfficientBlocks; ++k) {
    EXPECT_EQ(e.block[k].L, frozen_L[k]) << "block " << k;
    EXPECT_EQ(e.block[k].sigma.scale, set_scale[k]) << "block " << k;
  }
  EXPECT_EQ(e.intercepts.L, frozen_f);
  EXPECT_EQ(e.frozen_at, nburn);
}

}  // namespace
