// Two analyses in one process at the same time: each owns its generators, buffers and output
// directory, so each writes exactly what it writes alone. And with every loop of the pool
// shared however small, an analysis writes for every thread count what it writes on one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "mat/simulate.h"
#include "driver/run.h"
#include "driver_test_support.h"

namespace {

struct Job {
  long seed;
  int threads;
  std::string dir;
  std::string console;
  bool share_all = false;  // share every loop of the pool, however small
  mrb::Sampler sampler = mrb::Sampler::Standard;
};

void run_job(const mrb::Simulation& sim, Job& job) {
  std::filesystem::create_directories(job.dir);
  mrb::CellView s, d;
  mrb::simulation_views(sim, &s, &d);
  drvt::TestHost host(job.seed);
  mrb::RunOptions opt;
  opt.threads = job.threads;
  opt.dir = job.dir;
  if (job.share_all) opt.pool.share_ns = 0.0;
  opt.sampler = job.sampler;
  if (job.sampler == mrb::Sampler::Efficient) {  // the runner's defaults for it
    opt.vector_pass = true;
    opt.path_store = mrb::RunOptions::PathStore::Binary;
  }
  mrb::mrbridge_run(s, d, host, host.gen, opt);
  job.console = host.text();
}

TEST(Concurrency, TwoAnalysesAtOnceWriteWhatEachWritesAlone) {
  mrb::SimConfig c;
  c.subjects = 5;
  c.occasions = 3;
  c.steps = 2;
  c.resolutions = 2;
  c.iterations = 60;
  c.burn_in = 30;
  c.seed = 4;
  const mrb::Simulation sim = mrb::simulate(c);
  const std::string root = mrbt::make_temp_dir("concurrent");

  Job alone1{101, 1, root + "/alone1", ""}, alone2{202, 2, root + "/alone2", ""};
  run_job(sim, alone1);
  run_job(sim, alone2);
  Job both1{101, 1, root + "/both1", ""}, both2{202, 2, root + "/both2", ""};
  std::thread t1([&] { run_job(sim, both1); });
  std::thread t2([&] { run_job(sim, both2); });
  t1.join();
  t2.join();

  EXPECT_EQ(both1.console, alone1.console);
  EXPECT_EQ(both2.console, alone2.console);
  EXPECT_NE(alone1.console, alone2.console);  // different seeds: the comparison means something
  const auto a1 = drvt::files_under(alone1.dir), a2 = drvt::files_under(alone2.dir);
  EXPECT_GT(a1.size(), 10u);
  EXPECT_TRUE(drvt::files_under(both1.dir) == a1);
  EXPECT_TRUE(drvt::files_under(both2.dir) == a2);
  // Nothing is written to the working directory.
  EXPECT_FALSE(mrbt::file_exists("Epara0.txt"));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// The runner's loops are small on small inputs and run on the calling thread alone; here every
// loop is shared (the pool's share_ns 0), on 7 subjects (uneven shares) over two resolutions with
// cross-resolution moves, for both samplers: the files and the console stream are those of one
// thread.
TEST(Concurrency, EveryLoopSharedWritesWhatOneThreadWrites) {
  mrb::SimConfig c;
  c.subjects = 7;
  c.occasions = 4;
  c.steps = 2;
  c.resolutions = 2;
  c.iterations = 80;
  c.burn_in = 40;
  c.seed = 11;
  mrb::Simulation sim = mrb::simulate(c);
  sim.scalars[6] = mrb::MatArray::scalar(0.6);   // p_within: cross-resolution moves
  sim.scalars[12] = mrb::MatArray::scalar(0.5);  // p_block: both path-update kinds
  const std::string root = mrbt::make_temp_dir("shared-loops");
  for (mrb::Sampler sampler : {mrb::Sampler::Standard, mrb::Sampler::Efficient}) {
    const std::string name = sampler == mrb::Sampler::Efficient ? "efficient" : "standard";
    Job one{303, 1, root + "/" + name + "-1", ""};
    one.sampler = sampler;
    run_job(sim, one);
    const auto reference = drvt::files_under(one.dir);
    ASSERT_GT(reference.size(), 10u) << name;
    EXPECT_NE(one.console.find("CR ration:"), std::string::npos) << name;  // the fixture crosses
    for (int threads : {2, 7}) {
      Job many{303, threads, root + "/" + name + "-" + std::to_string(threads), ""};
      many.sampler = sampler;
      many.share_all = true;
      run_job(sim, many);
      EXPECT_EQ(many.console, one.console) << name << ", " << threads << " threads";
      auto files = drvt::files_under(many.dir);
      ASSERT_EQ(files.size(), reference.size()) << name << ", " << threads << " threads";
      for (const auto& [file, bytes] : reference)
        EXPECT_TRUE(files[file] == bytes) << name << ": " << file << " differs with " << threads << " threads";
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
