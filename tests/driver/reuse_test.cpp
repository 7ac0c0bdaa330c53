// Whole analyses with what the cycle reuses (the Euler pass's kept results and terms on the
// same path revision, the path updates' shared drift) against the same analyses computing
// everything afresh: the same console stream, line for line, and the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "driver/grid.h"
#include "driver/schedule.h"
#include "driver_test_support.h"

namespace {

std::map<std::string, std::string> files_under(const std::string& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      m[std::filesystem::relative(e.path(), dir).string()] = mrbt::read_file(e.path().string());
  return m;
}

struct Outcome {
  std::string console;
  std::map<std::string, std::string> files;
  unsigned long long calls = 0, kept = 0;
};

// The run's resolutions on an analysis of ex, reusing or not.
Outcome run(const mrbt::ExampleInputs& ex, const std::string& dir, bool reuse,
            mrb::Sampler sampler) {
  drvt::TestHost host;
  mrb::RunOptions opt;
  opt.dir = dir;
  opt.sampler = sampler;
  std::filesystem::create_directories(dir);
  auto a = drvt::make_analysis(ex, host, opt);
  a->euler.set_reuse(reuse);
  a->path.bridge.share_pulls = reuse;
  mrb::print_input_summary(a->ws);
  for (int r = 0; r < a->ws.in.nres; ++r) {
    mrb::begin_resolution(*a, r);
    mrb::run_iterations(*a, r);
    mrb::end_resolution(*a, r);
  }
  Outcome o;
  o.console = host.text();
  o.files = files_under(dir);
  o.calls = a->euler.counts().calls;
  o.kept = a->euler.counts().kept;
  return o;
}

TEST(Reuse, AnalysesAreThoseThatComputeEverythingAfresh) {
  const struct {
    const char* what;
    double use_bound, p_block;
    mrb::Sampler sampler;
  } cases[] = {{"segment-wise, observed points fixed", 0, 1.0, mrb::Sampler::Standard},
               {"segment-wise with the observed points", 1, 1.0, mrb::Sampler::Standard},
               {"point-wise sweeps", 1, 0.0, mrb::Sampler::Standard},
               {"mixed", 1, 0.5, mrb::Sampler::Standard},
               // The joint moves change the paths between block moves of one cycle.
               {"efficient sampler, observed points fixed", 0, 0.5, mrb::Sampler::Efficient},
               {"efficient sampler with the observed points", 1, 0.5, mrb::Sampler::Efficient}};
  const std::string root = mrbt::make_temp_dir("reuse");
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mrbt::ExampleInputs ex(4);
    ex.set_scalar(mrbt::kNiter, 8).set_scalar(mrbt::kNburn, 3).set_scalar(mrbt::kUseBound, c.use_bound);
    ex.set_scalar(mrbt::kPBlock, c.p_block).set_scalar(mrbt::kPWithin, 0.5).set_scalar(mrbt::kNrep, 2);
    const std::string d = root + "/" + std::to_string(k++);
    const Outcome kept = run(ex, d + "/kept", true, c.sampler),
                  fresh = run(ex, d + "/fresh", false, c.sampler);
    EXPECT_EQ(kept.console, fresh.console);
    EXPECT_TRUE(kept.files == fresh.files);
    EXPECT_GT(kept.files.size(), 10u);
    // Cross-resolution moves were tried, and every block move of the standard cycle printed its
    // lines.
    EXPECT_GT(drvt::count_of(kept.console, "CR ration:"), 0);
    if (c.sampler == mrb::Sampler::Standard) {
      EXPECT_EQ(static_cast<unsigned long long>(drvt::count_of(kept.console, "DYN_sum1:")), kept.calls);
    }
    EXPECT_GT(kept.kept, 0u);
    EXPECT_EQ(fresh.kept, 0u);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
