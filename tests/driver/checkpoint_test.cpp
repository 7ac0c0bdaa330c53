// Checkpoints restored into an analysis: the efficient sampler's adaptation state comes back
// exactly, and a checkpoint is refused, by a message naming both sides, when the analysis runs
// with other options than the run that saved it.
#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "driver/checkpoint.h"
#include "driver/efficient.h"
#include "driver_test_support.h"
#include "support/test_support.h"

namespace {

using drvt::TestHost;
using mrbt::ExampleInputs;

// The example problem in a form the efficient sampler takes (occasions in the state).
ExampleInputs example() {
  ExampleInputs ex(4);
  ex.set_scalar(mrbt::kNiter, 40).set_scalar(mrbt::kNburn, 20).set_scalar(mrbt::kNres, 2);
  ex.set_scalar(mrbt::kUseBound, 1);
  return ex;
}

// Saves the checkpoint of a fresh analysis with options `opt` in dir and reads it back.
mrb::Checkpoint saved(const ExampleInputs& ex, mrb::RunOptions opt, const std::string& dir,
                      void (*change)(mrb::Analysis&) = nullptr) {
  TestHost host;
  opt.dir = dir;
  auto a = drvt::make_analysis(ex, host, opt);
  if (change) change(*a);
  mrb::CheckpointMeta m;
  m.sampler = mrb::sampler_name(opt.sampler);
  m.path_store = opt.path_store == mrb::RunOptions::PathStore::Binary ? "binary" : "text";
  m.vector_pass = opt.vector_pass;
  m.draws_csv = opt.draws_csv;
  mrb::DrawsLog log;
  mrb::save_checkpoint(*a, m, "{}", dir + "/checkpoint.bin", false, log);
  return mrb::Checkpoint::read(dir + "/checkpoint.bin");
}

TEST(CheckpointRestore, TheEfficientSamplersAdaptationStateComesBackExactly) {
  const ExampleInputs ex = example();
  drvt::TempDir t("ckpt-eff");
  mrb::RunOptions opt;
  opt.sampler = mrb::Sampler::Efficient;
  // A state unlike the fresh one in every kind of field.
  const mrb::Checkpoint c = saved(ex, opt, t.path, [](mrb::Analysis& a) {
    mrb::efficient_begin_resolution(a, 0);  // the burn-in store of the resolution
    mrb::EfficientSampler& e = *a.efficient;
    e.block[3].sigma.scale = 1.25;
    e.block[3].sigma.n = 77;
    e.block[3].shaped = true;
    for (std::size_t q = 0; q < e.block[3].L.size(); ++q) e.block[3].L[q] = 0.001 * static_cast<double>(q + 1);
    e.intercepts.L[7] = -0.3;
    e.sigma2_tau.scale = 0.37;
    e.scale_tau.n = 9;
    e.attempts[10] = 123;
    e.accepted[10] = 45;
    e.adapting = true;
    e.next_shape = 1;
    e.frozen_at = -1;
    e.burn_rows = 2;
    for (int p = 0; p < 2 * a.ws.npara; ++p) e.burn[static_cast<std::size_t>(p)] = 0.5 + p;
  });
  TestHost host;
  opt.dir = t.path;
  auto b = drvt::make_analysis(ex, host, opt);
  mrb::restore_checkpoint(*b, c);
  const mrb::EfficientSampler& e = *b->efficient;
  EXPECT_EQ(e.block[3].sigma.scale, 1.25);
  EXPECT_EQ(e.block[3].sigma.n, 77);
  EXPECT_TRUE(e.block[3].shaped);
  for (std::size_t q = 0; q < e.block[3].L.size(); ++q) EXPECT_EQ(e.block[3].L[q], 0.001 * static_cast<double>(q + 1));
  EXPECT_EQ(e.intercepts.L[7], -0.3);
  EXPECT_EQ(e.sigma2_tau.scale, 0.37);
  EXPECT_EQ(e.scale_tau.n, 9);
  EXPECT_EQ(e.attempts[10], 123);
  EXPECT_EQ(e.accepted[10], 45);
  EXPECT_TRUE(e.adapting);
  EXPECT_EQ(e.next_shape, 1u);
  EXPECT_EQ(e.frozen_at, -1);
  ASSERT_EQ(e.burn_rows, 2);
  for (int p = 0; p < 2 * b->ws.npara; ++p) EXPECT_EQ(e.burn[static_cast<std::size_t>(p)], 0.5 + p);
  EXPECT_EQ(e.burn[static_cast<std::size_t>(2 * b->ws.npara)], 0.0);  // rows not yet kept
}

TEST(CheckpointRestore, AnotherRunsOptionsAreRefusedNamingBoth) {
  const ExampleInputs ex = example();
  mrb::RunOptions standard, efficient, binary, vector, csv;
  efficient.sampler = mrb::Sampler::Efficient;
  binary.path_store = mrb::RunOptions::PathStore::Binary;
  vector.vector_pass = true;
  csv.draws_csv = true;
  const struct {
    const char* what;
    mrb::RunOptions saved, restored;
    std::string message;  // empty: the restore succeeds
  } cases[] = {
      {"the same options", efficient, efficient, ""},
      {"standard into efficient", standard, efficient, "with --sampler standard, this run has efficient"},
      {"efficient into standard", efficient, standard, "with --sampler efficient, this run has standard"},
      {"text store into binary", standard, binary, "with --path-store text, this run has binary"},
      {"binary store into text", binary, standard, "with --path-store binary, this run has text"},
      {"standard pass into vector", standard, vector, "with the vector pass off, this run has on"},
      {"draws file into none", csv, standard, "with --draws-csv on, this run has off"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    drvt::TempDir t("ckpt-opt");
    const mrb::Checkpoint c = saved(ex, k.saved, t.path);
    TestHost host;
    mrb::RunOptions o = k.restored;
    o.dir = t.path;
    auto b = drvt::make_analysis(ex, host, o);
    if (k.message.empty()) {
      EXPECT_NO_THROW(mrb::restore_checkpoint(*b, c));
      continue;
    }
    try {
      mrb::restore_checkpoint(*b, c);
      ADD_FAILURE() << "restored";
    } catch (const mrb::Error& e) {
      EXPECT_EQ(e.id(), "mrbridge:checkpoint:mismatch");
      EXPECT_NE(std::string(e.what()).find("the checkpoint does not fit this run: it was saved by a run " + k.message),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
