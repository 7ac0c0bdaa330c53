// The intercepts-with-bridge-innovations move's construct (params/innovation_move.h) against the
// path update's own steps (path/bridge.h), and the move's map of the path: the innovations it
// holds are those of the rebuilt path under the proposed intercepts, and the reverse proposal
// gives the path back.
#include <gtest/gtest.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "params/innovation_move.h"
#include "params/joint_fixture.h"
#include "path/bridge.h"
#include "support/test_support.h"

namespace {

using std::size_t;

// The joint-move problem (two subjects, nonlinear drift with unequal inputs, unequal steps) with
// a path that is not a draw of anything in particular, and optionally missing items: subject 0's
// occasion 1 misses item 1, subject 1's occasion 2 misses both.
struct Case {
  jointt::Problem P;
  std::vector<unsigned char> flags;
  explicit Case(bool missing) {
    for (int i = 0; i < P.nsub; ++i)
      for (int k = 0; k < P.npt; ++k)
        P.Y[static_cast<size_t>(i) * P.npt + k] = 0.3 * std::sin(1.7 * k + i) + 0.1 * i;
    for (int i = 0; i < P.nsub; ++i)
      for (int v = 0; v <= P.nseg[i]; ++v)
        P.eta[static_cast<size_t>(i) * P.maxocc + v] = P.Y[static_cast<size_t>(i) * P.npt + P.obs[i][v]];
    if (missing) {
      flags.assign(static_cast<size_t>(P.nsub) * P.maxocc * P.ny, 1);
      flags[(0 * P.maxocc + 1) * P.ny + 1] = 0;
      flags[(1 * P.maxocc + 2) * P.ny + 0] = 0;
      flags[(1 * P.maxocc + 2) * P.ny + 1] = 0;
    }
  }
  mrb::JointState state() {
    mrb::JointState s = P.state();
    s.observed = flags.empty() ? nullptr : flags.data();
    return s;
  }
};

// Every point's innovation under para (subject i, grid points obsidx[i][0]+1 ... last occasion;
// the occasion's point of each interval first, then the points before it), with the sds.
void innovations(const mrb::JointState& s, const double* para, double reg, std::vector<double>& z,
                 std::vector<double>& sd) {
  z.clear();
  sd.clear();
  const double sigma2 = para[42];
  for (int i = 0; i < s.nsub; ++i) {
    const mrb::DriftCoeffs c = mrb::drift_coeffs(para, s.X + static_cast<size_t>(i) * s.nX);
    const double* x = s.Y + static_cast<size_t>(i) * s.npt;
    for (int l = 0; l < s.nseg[i]; ++l) {
      const int o1 = s.obsidx[i][l], o2 = s.obsidx[i][l + 1];
      const mrb::GuidedMoments e = mrb::occasion_moments(s, c, sigma2, i, l, x);
      z.push_back((x[o2] - e.mean) / e.sd);
      sd.push_back(e.sd);
      for (int g = o1 + 1; g < o2; ++g) {
        const mrb::GuidedMoments b = mrb::bridge_point_moments(s, c, sigma2, reg, i, l, g, x);
        z.push_back((x[g] - b.mean) / b.sd);
        sd.push_back(b.sd);
      }
    }
  }
}

TEST(GuidedConstruct, StepsAreThePathUpdatesOwn) {
  for (const bool missing : {false, true})
    for (const double reg : {0.0, 0.7}) {
      Case cs(missing);
      const mrb::JointState s = cs.state();
      mrbt::TestEnv te;
      mrb::BridgeWork w(te.console, 1);
      const double sigma2 = s.para[42];
      const int ldo = s.nsub * s.maxocc;
      for (int i = 0; i < s.nsub; ++i) {
        const double* Xi = s.X + static_cast<size_t>(i) * s.nX;
        const mrb::DriftCoeffs c = mrb::drift_coeffs(s.para, Xi);
        const double* x = s.Y + static_cast<size_t>(i) * s.npt;
        const double* t = s.tt + static_cast<size_t>(i) * s.npt;
        const double* Ui = s.U + static_cast<size_t>(i) * (s.npt - 1) * s.nU;
        for (int l = 0; l < s.nseg[i]; ++l) {
          const std::string where = "missing " + std::to_string(missing) + ", reg " + std::to_string(reg) +
                                    ", subject " + std::to_string(i) + ", interval " + std::to_string(l);
          const int o1 = s.obsidx[i][l], o2 = s.obsidx[i][l + 1];
          const int row = i * s.maxocc + l + 1;
          double yres[2];
          for (int m = 0; m < s.ny; ++m) yres[m] = s.Yobs[row + m * ldo] - s.mu[m];
          const mrb::PointMeasurement pm{yres, s.Lamb, s.SIG, s.ny,
                                         s.observed ? s.observed + static_cast<size_t>(row) * s.ny : nullptr};
          const double Y2[2] = {x[o1], x[o2]};
          const double T2[2] = {t[o1], t[o2]};
          mrb::BridgeView end;
          end.Y = Y2;
          end.tt = T2;
          end.U = Ui + static_cast<size_t>(o1) * s.nU;
          end.X = Xi;
          end.para = s.para;
          end.kpt = 1;
          end.nU = s.nU;
          mrb::end_point_step_with_measurement(te.env, w, end, pm, mrb::kScoreCurrent);
          const mrb::GuidedMoments e = mrb::occasion_moments(s, c, sigma2, i, l, x);
          EXPECT_REL_NEAR(e.mean, w.m_prop[0], 1e-12) << where;
          EXPECT_REL_NEAR(e.sd * e.sd, w.V_prop[0], 1e-12) << where;
          for (int g = o1 + 1; g < o2; ++g) {
            mrb::BridgeView mid;
            mid.Y = x + o1;
            mid.tt = t + o1;
            mid.U = Ui + static_cast<size_t>(o1) * s.nU;
            mid.X = Xi;
            mid.para = s.para;
            mid.reg = reg;
            mid.kpt = g - o1;
            mid.nint = o2 - o1 - 1;
            mid.nU = s.nU;
            mrb::bridge_step(te.env, w, mid, mrb::kScoreCurrent);
            const mrb::GuidedMoments b = mrb::bridge_point_moments(s, c, sigma2, reg, i, l, g, x);
            EXPECT_REL_NEAR(b.mean, w.m_prop[0], 1e-12) << where << ", point " << g;
            EXPECT_REL_NEAR(b.sd * b.sd, w.V_prop[0], 1e-12) << where << ", point " << g;
          }
        }
      }
      // The measurement is folded in: with item 1 missing the mean differs from the full case's.
      if (missing) {
        Case full(false);
        const mrb::JointState sf = full.state();
        const mrb::DriftCoeffs c = mrb::drift_coeffs(s.para, s.X);
        EXPECT_NE(mrb::occasion_moments(s, c, sigma2, 0, 0, s.Y).mean,
                  mrb::occasion_moments(sf, c, sigma2, 0, 0, sf.Y).mean);
      }
    }
}

// Runs the move until it accepts (fixed seed); the rebuilt path's innovations under the new
// intercepts are the old path's under the old ones, every sd is unchanged (the Jacobian is 1),
// eta follows the path, and the reverse proposal from the new state rebuilds the old path.
TEST(GuidedConstruct, MoveHoldsTheInnovations) {
  for (const bool missing : {false, true}) {
    Case cs(missing);
    mrb::JointState s = cs.state();
    mrbt::TestEnv te(1, 77);
    mrb::JointScratch sc;
    double L[36] = {};
    const double sd6[6] = {0.2, 0.5, 0.05, 0.2, 0.5, 0.05};
    for (int q = 0; q < 6; ++q) L[q * 7] = sd6[q];
    mrb::InnovationStep step;
    step.scale = 0.5;
    step.L = L;
    step.reg = 0.3;
    std::vector<double> z0, sd0, z1, sd1;
    innovations(s, s.para, step.reg, z0, sd0);
    const std::vector<double> Y0 = cs.P.Y, para0 = cs.P.para;
    int tries = 0;
    bool accepted = false;
    while (!accepted && tries < 200) {
      accepted = mrb::intercepts_bridge_move(te.env, sc, s, step).accepted;
      ++tries;
      if (!accepted) {
        EXPECT_EQ(cs.P.Y, Y0) << "a refused move changed the path";
        EXPECT_EQ(cs.P.para, para0) << "a refused move changed para";
      }
    }
    ASSERT_TRUE(accepted) << "no move accepted in 200";
    innovations(s, s.para, step.reg, z1, sd1);
    ASSERT_EQ(z0.size(), z1.size());
    for (size_t k = 0; k < z0.size(); ++k) {
      EXPECT_NEAR(z1[k], z0[k], 1e-10 * (1.0 + std::fabs(z0[k]))) << "innovation " << k;
      EXPECT_EQ(sd1[k], sd0[k]) << "sd " << k;
    }
    int changed = 0;
    for (int q = 0; q < 43; ++q) {
      bool intercept = false;
      for (int r = 0; r < 6; ++r) intercept = intercept || mrb::kInterceptIndex[r] == q;
      if (intercept) {
        changed += cs.P.para[q] != para0[q];
      } else {
        EXPECT_EQ(cs.P.para[q], para0[q]) << "para " << q;
      }
    }
    EXPECT_EQ(changed, 6);
    for (int i = 0; i < s.nsub; ++i) {
      EXPECT_EQ(cs.P.Y[static_cast<size_t>(i) * s.npt], Y0[static_cast<size_t>(i) * s.npt]) << "first point moved";
      for (int v = 1; v <= s.nseg[i]; ++v)
        EXPECT_EQ(s.eta[i * s.maxocc + v], s.Y[i * s.npt + s.obsidx[i][v]]);
    }
    // Reverse: the old path from the new one, with the old intercepts (the same innovations).
    std::vector<double> back(Y0.size());
    {
      const std::vector<double> Y1 = cs.P.Y;
      std::vector<double> z, sdv;
      innovations(s, s.para, step.reg, z, sdv);
      // Rebuild forward under para0 from z (the construct's map, with the public moments).
      cs.P.Y = Y1;
      std::vector<double> p0 = para0;
      size_t k = 0;
      for (int i = 0; i < s.nsub; ++i) {
        const mrb::DriftCoeffs c = mrb::drift_coeffs(p0.data(), s.X + static_cast<size_t>(i) * s.nX);
        double* x = cs.P.Y.data() + static_cast<size_t>(i) * s.npt;
        for (int l = 0; l < s.nseg[i]; ++l) {
          const int o1 = s.obsidx[i][l], o2 = s.obsidx[i][l + 1];
          const mrb::GuidedMoments e = mrb::occasion_moments(s, c, p0[42], i, l, x);
          x[o2] = e.mean + e.sd * z[k++];
          for (int g = o1 + 1; g < o2; ++g) {
            const mrb::GuidedMoments b = mrb::bridge_point_moments(s, c, p0[42], step.reg, i, l, g, x);
            x[g] = b.mean + b.sd * z[k++];
          }
        }
      }
      for (size_t j = 0; j < Y0.size(); ++j) EXPECT_NEAR(cs.P.Y[j], Y0[j], 1e-10) << "point " << j;
    }
  }
}

TEST(GuidedConstruct, OutsideTheSupportIsRefusedWithoutChange) {
  Case cs(false);
  mrb::JointState s = cs.state();
  cs.P.para[14] = 1e-4;  // exponent1 close to 0: most steps down leave the support
  mrbt::TestEnv te(1, 5);
  mrb::JointScratch sc;
  double L[36] = {};
  L[2 * 7] = 1.0;  // exponent1 alone
  mrb::InnovationStep step;
  step.scale = 1e-3;
  step.L = L;
  const std::vector<double> Y0 = cs.P.Y, para0 = cs.P.para;
  int refused = 0, inside = 0;
  for (int t = 0; t < 50; ++t) {
    const mrb::MoveOutcome o = mrb::intercepts_bridge_move(te.env, sc, s, step);
    if (!o.accepted && o.accept_prob == 0.0) ++refused;
    if (o.accept_prob > 0.5) ++inside;  // a small step inside: close to 1
    if (o.accepted) {
      EXPECT_GE(cs.P.para[14], 0.0);
    }
    cs.P.Y = Y0;
    cs.P.para = para0;
  }
  // Steps of sd 1e-3 from 1e-4 go below 0 with probability Phi(-0.1) = 0.46: binomial(50, 0.46)
  // lies in 10 ... 40 but for about 1e-5.
  EXPECT_GE(refused, 10);
  EXPECT_LE(refused, 40);
  EXPECT_GE(inside, 1);
  EXPECT_EQ(refused + inside, 50);
}

}  // namespace

namespace {

// The subjects' rebuilds on a pool that shares every loop, however small: 1, 2 and 7 threads
// give the same paths, para and outcomes bit for bit over a run of moves.
TEST(GuidedConstruct, TheSameOnEveryThreadCount) {
  struct Outcome {
    std::vector<double> Y, para;
    std::vector<double> probs;
  };
  auto run = [](int threads) {
    Case cs(true);
    mrb::JointState s = cs.state();
    mrb::PoolTuning tuning;
    tuning.share_ns = 0.0;
    mrb::WorkerPool pool(threads, tuning);
    mrbt::TestEnv te(1, 99);
    mrb::JointScratch sc;
    double L[36] = {};
    const double sd6[6] = {0.2, 0.5, 0.05, 0.2, 0.5, 0.05};
    for (int q = 0; q < 6; ++q) L[q * 7] = sd6[q];
    mrb::InnovationStep step;
    step.scale = 0.6;
    step.L = L;
    step.reg = 0.2;
    step.pool = &pool;
    Outcome o;
    for (int t = 0; t < 200; ++t) o.probs.push_back(mrb::intercepts_bridge_move(te.env, sc, s, step).accept_prob);
    o.Y = cs.P.Y;
    o.para = cs.P.para;
    return o;
  };
  const Outcome one = run(1);
  int moved = 0;
  for (double p : one.probs) moved += p > 0.0;
  EXPECT_GT(moved, 20);
  for (int threads : {2, 7}) {
    const Outcome t = run(threads);
    EXPECT_EQ(t.probs, one.probs) << threads << " threads";
    EXPECT_EQ(t.Y, one.Y) << threads << " threads";
    EXPECT_EQ(t.para, one.para) << threads << " threads";
  }
}

}  // namespace
