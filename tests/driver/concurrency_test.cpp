// Two analyses in one process at the same time: each owns its generators, buffers and output
// directory, so each writes exactly what it writes alone.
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
};

void run_job(const mrb::Simulation& sim, Job& job) {
  std::filesystem::create_directories(job.dir);
  mrb::CellView s, d;
  mrb::simulation_views(sim, &s, &d);
  drvt::TestHost host(job.seed);
  mrb::RunOptions opt;
  opt.threads = job.threads;
  opt.dir = job.dir;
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

}  // namespace
