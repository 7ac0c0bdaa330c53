// The path updates with each point's drift shared through the bridge work's pull memo against
// the same updates calling the model at every step: the same paths, counts, tests, random
// stream and console, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "numeric/random.h"
#include "path/path_model.h"
#include "path/segment.h"
#include "path/sweeps.h"
#include "support/test_support.h"

namespace {

using pathtest::Model;

enum class Update { Segment, Bound, Sweeps };

const std::vector<double> kMu = {0.3, -0.2}, kLamb = {1.0, 0.7}, kSig = {0.4, 0.9};

// Unequal subjects; exponents other than 0.5 so that the powers are not square roots, and one
// path value exactly at component 1's target.
Model model() {
  pathtest::Drift dr;
  dr.x2coef = 0.8;
  Model M = pathtest::make_patterned(dr, {{0, 3, 7, 8, 12}, {0, 5}, {}, {0, 1, 4}, {0, 2, 4, 6}},
                                     6, kMu, kLamb, kSig);
  M.para[14] = 0.8;
  M.para[35] = 1.7;
  M.para[16] = 0.1;   // exponent 1 reads X[2]
  M.Y[4 * M.npt + 3] = M.para[7] + M.para[9] * M.X[4 * M.nX + 2];
  return M;
}

struct UpdateRun {
  Model M;
  std::vector<double> Yp, yres;
  mrbt::TestEnv te;
  mrb::PathWork pw;
  UpdateRun(bool share, long seed) : M(model()), Yp(M.Y.size(), -999.0), yres(M.ny + 1), te(seed), pw(te.console, M.d) {
    pw.bridge.share_pulls = share;
  }
  void run(Update u, double reg) {
    switch (u) {
      case Update::Segment:
        mrb::bridge_update_interior(te.env, pw, M.paths(Yp.data()), M.para.data(), reg, M.counts());
        break;
      case Update::Bound:
        mrb::bridge_update_with_observed(te.env, pw, M.paths(Yp.data()), M.occasions(),
                                         M.para.data(), reg, M.counts());
        break;
      case Update::Sweeps:
        mrb::observed_point_sweep(te.env, pw, M.paths(nullptr), M.occasions(), M.para.data(),
                                  M.ACCy.data(), yres.data());
        mrb::imputed_point_sweep(te.env, pw, M.paths(nullptr), M.para.data(), M.ACCy.data());
        break;
    }
  }
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(SharedDrift, PathUpdatesAreTheModelCallingUpdatesBitForBit) {
  const struct {
    const char* what;
    Update u;
  } cases[] = {{"segment-wise", Update::Segment}, {"with the observed points", Update::Bound},
               {"point-wise sweeps", Update::Sweeps}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateRun shared(true, 31), plain(false, 31);
    long long accepted = 0;
    for (int sweep = 0; sweep < 25; ++sweep) {
      const double reg = sweep % 2 ? 0.0 : 0.8;
      shared.run(c.u, reg);
      plain.run(c.u, reg);
      ASSERT_TRUE(same_bits(shared.M.Y, plain.M.Y)) << "sweep " << sweep;
      accepted = plain.pw.stats.accepted;
    }
    EXPECT_TRUE(same_bits(shared.M.eta, plain.M.eta));
    EXPECT_EQ(shared.M.ACCy, plain.M.ACCy);
    EXPECT_EQ(shared.M.ACCy_bs, plain.M.ACCy_bs);
    EXPECT_EQ(shared.pw.stats.tests, plain.pw.stats.tests);
    EXPECT_EQ(shared.pw.stats.accepted, accepted);
    EXPECT_EQ(mrb::ran2(shared.te.ran), mrb::ran2(plain.te.ran));
    EXPECT_EQ(shared.te.text(), plain.te.text());
    // The comparison means something: moves were accepted and rejected, and the shared run took
    // drifts from its memo while the other never used one.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, plain.pw.stats.tests);
    EXPECT_GT(shared.pw.bridge.pulls.found(), shared.pw.bridge.pulls.computed());
    EXPECT_EQ(plain.pw.bridge.pulls.computed() + plain.pw.bridge.pulls.found(), 0u);
  }
}

TEST(SharedDrift, OutsideAPathUpdateTheStepsCallTheModel) {
  // The memo is armed only inside an update (for that update's para and covariate row): a
  // bridge step made afterwards with other parameters uses them.
  UpdateRun r(true, 5);
  r.run(Update::Segment, 0.5);
  EXPECT_EQ(r.pw.bridge.pulls_para, nullptr);
  std::vector<double> para2 = r.M.para;
  para2[7] += 1.0;
  const double* Yi = r.M.Yi(0);
  const double* ti = r.M.tt.data();
  mrb::BridgeWork& w = r.pw.bridge;
  mrb::bridge_step(
      r.te.env, w,
      pathtest::bridge_view(Yi, ti, r.M.U.data(), r.M.X.data(), para2.data(), 0.0, 1, 1, 1, r.M.nU),
      mrb::kScoreCurrent);
  const double with_para2 = w.logq;
  UpdateRun fresh(false, 5);
  mrb::bridge_step(
      fresh.te.env, fresh.pw.bridge,
      pathtest::bridge_view(Yi, ti, r.M.U.data(), r.M.X.data(), para2.data(), 0.0, 1, 1, 1, r.M.nU),
      mrb::kScoreCurrent);
  EXPECT_EQ(with_para2, fresh.pw.bridge.logq);
}

}  // namespace
