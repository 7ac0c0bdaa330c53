// The particle filter's contract beyond its statistics: the same stream gives the same bits,
// another stream another estimate, a far-off measurement a finite estimate with an sd in
// [0, 1] (the largest an sd from 8 groups can be), and the refusals of a filter of other sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "path/particle_filter.h"
#include "path/path_model.h"
#include "support/test_support.h"

namespace {

pathtest::Model model() {
  pathtest::Drift dr;
  return pathtest::make_patterned(dr, {{0, 3, 5, 9}}, 4, {0.2, -0.1}, {1.0, 0.8}, {0.05, 0.1});
}

TEST(ParticleFilter, SameStreamSameBitsOtherStreamOtherEstimate) {
  pathtest::Model M = model();
  mrbt::SilentHost host;
  mrb::ParticleFilter f(host, mrb::FilterSize{1, M.ny, 40, 4});
  EXPECT_EQ(f.particles(), 40);
  std::vector<double> Yp(M.Y.size());
  const mrb::FilterEstimate a = f.run(M.paths(Yp.data()), M.occasions(), M.para.data(), 0, 0.0, 7);
  const mrb::FilterEstimate b = f.run(M.paths(Yp.data()), M.occasions(), M.para.data(), 0, 0.0, 8);
  const mrb::FilterEstimate c = f.run(M.paths(Yp.data()), M.occasions(), M.para.data(), 0, 0.0, 7);
  EXPECT_EQ(a.log_lik, c.log_lik);
  EXPECT_EQ(a.mc_sd, c.mc_sd);
  EXPECT_NE(a.log_lik, b.log_lik);
  EXPECT_TRUE(std::isfinite(a.log_lik));
  EXPECT_GT(a.mc_sd, 0.0);
  // Particle counts are rounded up to whole groups of at least two.
  EXPECT_EQ(mrb::ParticleFilter(host, mrb::FilterSize{1, 2, 41, 1}).particles(), 48);
  EXPECT_EQ(mrb::ParticleFilter(host, mrb::FilterSize{1, 2, 3, 1}).particles(), mrb::kFilterMinParticles);
}

// A measurement far from anything the path reaches, with a small error variance: the log
// estimate is near -10^10 ... -10^20, where differences of logarithms lose digits; the estimate
// stays finite and its sd within [0, 1], for each distance and seed.
TEST(ParticleFilter, FarOffMeasurementKeepsTheSdInRange) {
  mrbt::SilentHost host;
  for (double y : {1e5, 1e6, 1e7, 1e8, 1e9}) {
    pathtest::Model M = model();
    M.Yobs[2] = y;  // subject 1, occasion 3, item 1
    M.SIG[0] = 1e-3;
    mrb::ParticleFilter f(host, mrb::FilterSize{1, M.ny, 64, 4});
    std::vector<double> Yp(M.Y.size());
    for (std::uint64_t s = 1; s <= 5; ++s) {
      SCOPED_TRACE("y " + std::to_string(y) + ", stream " + std::to_string(s));
      const mrb::FilterEstimate e = f.run(M.paths(Yp.data()), M.occasions(), M.para.data(), 0, 0.0, s);
      EXPECT_TRUE(std::isfinite(e.log_lik)) << e.log_lik;
      EXPECT_LT(e.log_lik, -1e9);
      EXPECT_GE(e.mc_sd, 0.0);
      EXPECT_LE(e.mc_sd, 1.0 + 1e-9);
    }
  }
}

TEST(ParticleFilter, RefusesWhatItWasNotMadeFor) {
  pathtest::Model M = model();
  mrbt::SilentHost host;
  std::vector<double> Yp(M.Y.size());
  struct Case {
    const char* name;
    mrb::FilterSize size;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"interval longer than the work arrays", {1, M.ny, 16, 3}, "interval 3 has 4 grid steps; the particle filter was made for 1 ... 3"},
      {"another item count", {1, 3, 16, 4}, "made for d = 1 and 3 items, not d = 1 and 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrb::ParticleFilter f(host, c.size);
    try {
      (void)f.run(M.paths(Yp.data()), M.occasions(), M.para.data(), 0, 0.0, 1);
      ADD_FAILURE() << "not refused";
    } catch (const mrb::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
