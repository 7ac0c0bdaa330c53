// The progress line of --log: the standard sampler's seven block counters, and the efficient
// sampler's own acceptance of each move, the moves the run could use only, and the adapted
// scales with whether they still adapt.
#include <gtest/gtest.h>

#include <string>

#include "base/host.h"
#include "jobs/progress.h"

namespace {

mrb::Progress base_progress() {
  mrb::Progress p;
  p.resolution = 1;
  p.nres = 2;
  p.iteration = 150;
  p.niter = 300;
  p.passes = 750;
  p.path_tests = 400;
  p.path_accepted = 100;
  return p;
}

TEST(ProgressText, StandardLineShowsTheSevenCounters) {
  mrb::Progress p = base_progress();
  for (int b = 0; b < 7; ++b) p.accRW[b] = 75 * (b + 1);
  EXPECT_EQ(mrb::progress_text(p, 25.0, 6.0),
            "resolution 2/2  iteration 150/300  25 it/s  left 0:06  accepted: blocks 10% 20% 30% 40% 50% 60% "
            "70%  paths 25%");
}

TEST(ProgressText, EfficientLineShowsEachMovesOwnAcceptanceAndScale) {
  mrb::Progress p = base_progress();
  p.efficient = true;
  p.adapting = true;
  for (int m = 0; m < mrb::kEfficientMoves; ++m) {
    p.moves[m].attempts = 200;
    p.moves[m].accepted = 10 * (m + 1);
    p.moves[m].scale = 0.5 + m;
    p.moves[m].available = m != 11;  // no scale move
  }
  // The standard counters must not be what the line shows.
  for (int b = 0; b < 7; ++b) p.accRW[b] = 1;
  const std::string head = "resolution 2/2  iteration 150/300  2.50 it/s  left 1:00  accepted: blocks ";
  EXPECT_EQ(mrb::progress_text(p, 2.5, 60.0),
            head + "5% 10% 15% 20% 25% 30% 35% 40%  sigma2+path 45%  intercepts+path 50%  shift 55%  "
                   "intercepts+bridge 65%  paths 25%  adapting, scales 0.5 1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9.5 10.5 12.5");
  p.adapting = false;
  p.moves[11].available = true;
  p.moves[9].available = false;
  const std::string line = mrb::progress_text(p, 2.5, 60.0);
  EXPECT_NE(line.find("shift 55%  scale 60%  intercepts+bridge 65%  paths 25%  frozen, scales 0.5 1.5 2.5 3.5 4.5 5.5 "
                      "6.5 7.5 8.5 10.5 11.5 12.5"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find("intercepts+path"), std::string::npos) << line;
  // Nothing tried yet: a dash, not a division by zero.
  for (int m = 0; m < mrb::kEfficientMoves; ++m) p.moves[m].attempts = 0;
  EXPECT_NE(mrb::progress_text(p, 0.0, -1.0).find("- it/s  left ?  accepted: blocks - - - - - - - -"),
            std::string::npos);
}

}  // namespace
