// The default demo, as 'make demo' runs it: it ends converged, and its output says what the
// README's transcript says (numbers aside, which another kind of CPU may change).
#include <chrono>
#include <cstdio>
#include <string>

#include "readme_demo.h"
#include "support/cli_test_util.h"

namespace {

using clit::contains;
using clit::q;

TEST(DemoDefault, EndsConvergedAndPrintsWhatTheReadmeShows) {
  clit::TempDir t("demodefault");
  const auto start = std::chrono::steady_clock::now();
  mrbt::CommandResult r = mrbt::run_command("cd " + q(t.path) + " && " + clit::runner() + " demo --dir demo-run");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ INFO     ] the default demo took %.1f s\n", seconds);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "\nVerdict: converged: all R-hat < 1.01 and bulk ESS >= 400 (")) << r.out;
  EXPECT_FALSE(contains(r.out, "not converged")) << r.out;
  const std::string shown = demo_readme::transcript();
  ASSERT_FALSE(shown.empty()) << "README.md has no transcript of the demo";
  EXPECT_EQ(demo_readme::mask_numbers(r.out), demo_readme::mask_numbers(shown)) << r.out;
}

}  // namespace
