// The runner's --threads: every file and the console stream are the same, byte for byte, for
// any number of threads.
//
// Fixture: 7 subjects (an uneven count, so threads get unequal shares), two resolutions with
// cross-resolution moves (p_within 0.6), and both path-update kinds in every case (p_block
// 0.5 draws segment-wise updates and point-wise sweeps alike), once with the observed points
// moved (use_bound 1) and once without; each with the standard and with the efficient sampler
// (whose intercepts-with-path move spreads its rebuild of the paths over the threads).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "mat/simulate.h"
#include "support/cli_test_util.h"

namespace {

using clit::q;

struct Case {
  const char* name;
  double use_bound;
  const char* sampler;
};

std::string threaded_input(const std::string& dir, double use_bound) {
  mrb::SimConfig c;
  c.subjects = 7;
  c.occasions = 4;
  c.steps = 2;
  c.resolutions = 2;
  c.iterations = 120;
  c.burn_in = 60;
  c.seed = 11;
  mrb::Simulation s = mrb::simulate(c);
  s.scalars[6] = mrb::MatArray::scalar(0.6);        // p_within
  s.scalars[9] = mrb::MatArray::scalar(use_bound);  // use_bound
  s.scalars[12] = mrb::MatArray::scalar(0.5);       // p_block
  const std::string path = dir + "/in.mat";
  mrb::write_simulation("simulate", path, s, mrb::MatFormat::V7);
  return path;
}

TEST(Threads, FilesAndConsoleAreTheSameForEveryThreadCount) {
  for (const Case& k : {Case{"observed points moved", 1.0, "standard"}, Case{"observed points fixed", 0.0, "standard"},
                        Case{"efficient, observed points moved", 1.0, "efficient"},
                        Case{"efficient, observed points fixed", 0.0, "efficient"}}) {
    clit::TempDir tmp("threads");
    const std::string in = threaded_input(tmp.path, k.use_bound);
    std::map<std::string, std::string> reference;
    for (int threads : {1, 2, 7}) {
      const std::string dir = tmp.path + "/t" + std::to_string(threads);
      const mrbt::CommandResult r =
          mrbt::run_command(clit::runner() + " run " + q(in) + " --seed 5 --sampler " + k.sampler + " --threads " +
                            std::to_string(threads) + " --dir " + q(dir) + " > " + q(dir + ".console"));
      ASSERT_EQ(r.exit_status, 0) << k.name << ", " << threads << " threads: " << r.err;
      std::map<std::string, std::string> files = clit::snapshot(dir);
      files["<console>"] = mrbt::read_file(dir + ".console");
      ASSERT_GT(files.size(), 10u) << k.name;
      // The fixture exercises what it says: cross-resolution attempts and both update kinds.
      EXPECT_TRUE(clit::contains(files["<console>"], "CR ration:")) << k.name;
      EXPECT_FALSE(files["tmpp.txt"].empty()) << k.name;
      EXPECT_EQ(files.count("adapt1.txt"), std::string(k.sampler) == "efficient" ? 1u : 0u) << k.name;
      if (threads == 1) {
        reference = files;
        continue;
      }
      ASSERT_EQ(files.size(), reference.size()) << k.name << ", " << threads << " threads";
      for (const auto& [name, bytes] : reference)
        EXPECT_TRUE(files[name] == bytes) << k.name << ": " << name << " differs with " << threads << " threads";
    }
  }
}

TEST(Threads, ZeroMeansEveryProcessorAndBadCountsAreUsageErrors) {
  clit::TempDir tmp("threads-opt");
  const std::string in = clit::write_input(tmp.path);
  const mrbt::CommandResult ok = mrbt::run_command(clit::runner() + " run " + q(in) +
                                                   " --seed 2 --threads 0 --dir " + q(tmp.path + "/all") + " > /dev/null");
  EXPECT_EQ(ok.exit_status, 0) << ok.err;
  for (const char* bad : {"-1", "x", "1025", "2.5"}) {
    const mrbt::CommandResult r = mrbt::run_command(clit::runner() + " run " + q(in) + " --threads " + bad +
                                                    " --dir " + q(tmp.path + "/bad"));
    EXPECT_EQ(r.exit_status, 64) << bad;
    EXPECT_TRUE(clit::contains(r.err, "--threads")) << bad << ": " << r.err;
    EXPECT_FALSE(mrbt::file_exists(tmp.path + "/bad")) << bad;
  }
}

}  // namespace
