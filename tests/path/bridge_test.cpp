// Single-point bridge steps against their closed forms for d = 1 (linear drift, given inputs).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numeric/random.h"
#include "path/bridge.h"
#include "path/path_model.h"
#include "support/test_support.h"

namespace {

using pathtest::kNaN;
using pathtest::lin_drift;
using pathtest::ran2_after;

// The environment of a step (captured console, ran2 stream seeded from -seed) and its work
// arrays for dimension d; logq starts at a sentinel that a step which does not score leaves.
struct Step {
  mrbt::TestEnv te;
  mrb::BridgeWork w;
  explicit Step(int64_t seed, int d = 1) : te(seed), w(te.console, d) { w.logq = -12345.0; }
  void reseed(int64_t seed) { te.ran = pathtest::fresh_ran2(seed); }
};

// A segment view of five points (anchor at point 4 when nint = 3); U rows differ so that the
// rows the step uses for each drift term are seen.
struct View {
  pathtest::Drift dr;
  std::vector<double> para, X, Y, tt, U;
  View() {
    dr.x2coef = 0.8;
    para = pathtest::make_para(dr);
    X = {0.3, -0.2, 0.5, 0.1, 0.2, 0.3, 0.4};
    Y = {0.4, 0.9, 1.3, 0.2, 1.7};
    tt = {0.0, 0.25, 0.5, 0.875, 1.25};
    U = {1.0, 1.0, 1.5, 0.5, 0.5, 2.0, 1.0, 1.0};
  }
  double mu(double x, int row) const { return lin_drift(dr, x, X.data(), U.data() + 2 * row); }
};

// The first standard normal deviate of a fresh generator seeded with -seed.
double first_gasdev(int64_t seed) {
  mrb::Ran2 r = pathtest::fresh_ran2(seed);
  return mrb::gasdev(r);
}

double log_normal_kernel(double x, double m, double v) {
  return -0.5 * (x - m) * (x - m) / v - 0.5 * std::log(v);
}

struct BridgeCase {
  int kpt, nint;
  double reg;
};

class BridgeClosedForm : public ::testing::TestWithParam<BridgeCase> {};

// Gain G = D1 s / (D2 s + D1 s + s reg D2^2 / D1); mean y(kpt-1) + D1 mu1 + G (anchor residual)
// with mu1 from input row kpt-1 and mu2 from row kpt, both at the previous state; variance
// (1 - G) D1 s. Scoring copies the current point; drawing gives mean + sqrt(var) z.
TEST_P(BridgeClosedForm, MomentsScoreAndDraw) {
  const BridgeCase c = GetParam();
  View v;
  const double s = v.dr.s;
  const double y0 = v.Y[c.kpt - 1], yA = v.Y[c.nint + 1];
  const double D1 = v.tt[c.kpt] - v.tt[c.kpt - 1], D2 = v.tt[c.nint + 1] - v.tt[c.kpt];
  const double mu1 = v.mu(y0, c.kpt - 1), mu2 = v.mu(y0, c.kpt);
  const double G = D1 * s / (D2 * s + D1 * s + s * c.reg * D2 * D2 / D1);
  const double mean = y0 + D1 * mu1 + G * (yA - y0 - D1 * mu1 - D2 * mu2);
  const double var = (1.0 - G) * D1 * s;

  Step S(77);
  mrb::BridgeWork& w = S.w;
  mrb::bridge_step(S.te.env, w,
                   pathtest::bridge_view(v.Y.data(), v.tt.data(), v.U.data(), v.X.data(),
                                         v.para.data(), c.reg, c.kpt, c.nint, 1, 2),
                   mrb::kScoreCurrent);
  EXPECT_REL_NEAR(w.G_gain[0], G, 1e-14);
  EXPECT_REL_NEAR(w.IminusG[0], 1.0 - G, 1e-14);
  EXPECT_REL_NEAR(w.V_euler[0], D1 * s, 1e-14);
  EXPECT_REL_NEAR(w.m_prop[0], mean, 1e-14);
  EXPECT_REL_NEAR(w.V_prop[0], var, 1e-14);
  EXPECT_REL_NEAR(w.L_chol[0] * w.L_chol[0], var, 1e-14);
  EXPECT_EQ(w.ynew[0], v.Y[c.kpt]);
  EXPECT_REL_NEAR(w.logq, log_normal_kernel(v.Y[c.kpt], mean, var), 1e-13);
  const double next_scored = mrb::ran2(S.te.ran);
  EXPECT_EQ(next_scored, ran2_after(77, 0, 0)) << "scoring drew random numbers";

  const double z = first_gasdev(78);
  S.reseed(78);
  mrb::bridge_step(S.te.env, w,
                   pathtest::bridge_view(v.Y.data(), v.tt.data(), v.U.data(), v.X.data(),
                                         v.para.data(), c.reg, c.kpt, c.nint, 1, 2),
                   mrb::kDrawAndScore);
  EXPECT_REL_NEAR(w.ynew[0], mean + std::sqrt(var) * z, 1e-14);
  EXPECT_REL_NEAR(w.logq, -0.5 * z * z - 0.5 * std::log(var), 1e-13);
  const double next_drawn = mrb::ran2(S.te.ran);
  EXPECT_EQ(next_drawn, ran2_after(78, 1, 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeClosedForm,
                         ::testing::Values(BridgeCase{1, 1, 0.0}, BridgeCase{2, 3, 0.0},
                                           BridgeCase{2, 3, 0.7}, BridgeCase{3, 3, 2.5}));

TEST(Bridge, EqualStepsGainIsOneOverTwoPlusReg) {
  View v;
  v.tt = {0.0, 0.5, 1.0};
  for (double reg : {0.0, 0.3, 4.0}) {
    Step S(5);
    mrb::BridgeWork& w = S.w;
    mrb::bridge_step(S.te.env, w,
                     pathtest::bridge_view(v.Y.data(), v.tt.data(), v.U.data(), v.X.data(),
                                           v.para.data(), reg, 1, 1, 1, 2),
                     mrb::kScoreCurrent);
    EXPECT_REL_NEAR(w.G_gain[0], 1.0 / (2.0 + reg), 1e-15) << "reg " << reg;
    EXPECT_REL_NEAR(w.V_prop[0], (1.0 - 1.0 / (2.0 + reg)) * 0.5 * v.dr.s, 1e-15);
  }
}

TEST(Bridge, RegularisationLowersGainAndRaisesVariance) {
  View v;
  double prev_gain = 2.0, prev_var = 0.0;
  for (double reg : {0.0, 0.5, 3.0}) {
    Step S(5);
    mrb::BridgeWork& w = S.w;
    mrb::bridge_step(S.te.env, w,
                     pathtest::bridge_view(v.Y.data(), v.tt.data(), v.U.data(), v.X.data(),
                                           v.para.data(), reg, 2, 3, 1, 2),
                     mrb::kScoreCurrent);
    EXPECT_LT(w.G_gain[0], prev_gain);
    EXPECT_GT(w.V_prop[0], prev_var);
    prev_gain = w.G_gain[0];
    prev_var = w.V_prop[0];
  }
}

// A step that neither draws nor scores copies the current point, leaves logq and draws nothing.
TEST(Bridge, NeitherDrawNorScoreCopiesAndLeavesLogq) {
  View v;
  Step S(9);
  mrb::BridgeWork& w = S.w;
  const mrb::StepMode neither{false, false};
  mrb::bridge_step(S.te.env, w,
                   pathtest::bridge_view(v.Y.data(), v.tt.data(), v.U.data(), v.X.data(),
                                         v.para.data(), 0.0, 2, 3, 1, 2),
                   neither);
  EXPECT_EQ(w.logq, -12345.0);
  EXPECT_EQ(w.ynew[0], v.Y[2]);
  const double next = mrb::ran2(S.te.ran);
  EXPECT_EQ(next, ran2_after(9, 0, 0));
}

// A non-zero state component has no model: each bridge step asks for two drifts and two
// diffusions of it, the end-point step for one of each.
TEST(Bridge, UndefinedComponentIsReported) {
  View v;
  std::vector<double> Y2 = {0.4, 0.0, 0.9, 0.0, 1.3, 0.0};
  Step S(3, 2);
  mrbt::ConsoleCapture& cap = S.te.console;
  mrb::bridge_step(S.te.env, S.w,
                   pathtest::bridge_view(Y2.data(), v.tt.data(), v.U.data(), v.X.data(),
                                         v.para.data(), 0.0, 1, 1, 2, 2),
                   mrb::kScoreCurrent);
  auto count = [](const std::string& t) {
    int n = 0;
    for (std::size_t p = t.find("Function Error\n"); p != std::string::npos;
         p = t.find("Function Error\n", p + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count(cap.text()), 4);
  cap.clear();
  const double Lamb[2] = {1.0, 0.0}, SIG[1] = {1.0}, yres[1] = {0.5};
  mrb::end_point_step_with_measurement(
      S.te.env, S.w,
      pathtest::bridge_view(Y2.data(), v.tt.data(), v.U.data(), v.X.data(), v.para.data(), 0.0, 1,
                            0, 2, 2),
      mrb::PointMeasurement{yres, Lamb, SIG, 1}, mrb::kScoreCurrent);
  EXPECT_EQ(count(cap.text()), 2);
}

// Two items with loadings lam and error variances sig: precision P = 1/S + sum lam^2/sig,
// mean (m/S + sum lam*yres/sig) / P, for the bridge prior N(m, S) at an observed point and the
// Euler prior N(y(kpt-1) + D mu, s D) at the last one.
struct ObsCase {
  bool endpoint;
  double reg;
  double lam0, lam1;
};

class ObsClosedForm : public ::testing::TestWithParam<ObsCase> {};

TEST_P(ObsClosedForm, PosteriorOfPriorAndMeasurement) {
  const ObsCase c = GetParam();
  View v;
  const int kpt = 2, nint = 3;
  const double s = v.dr.s, y0 = v.Y[kpt - 1];
  const double lam[2] = {c.lam0, c.lam1}, sig[2] = {0.4, 0.9}, yres[2] = {1.1, -0.3};
  double m, S;
  if (c.endpoint) {
    const double D = v.tt[kpt] - v.tt[kpt - 1];
    m = y0 + D * v.mu(y0, kpt - 1);
    S = s * D;
    // The end-point step reads nothing after point kpt, nor time kpt+1, nor input row kpt.
    for (std::size_t k = kpt + 1; k < v.Y.size(); ++k) v.Y[k] = kNaN;
    for (std::size_t k = kpt + 1; k < v.tt.size(); ++k) v.tt[k] = kNaN;
    for (std::size_t k = 2 * kpt; k < v.U.size(); ++k) v.U[k] = kNaN;
  } else {
    const double D1 = v.tt[kpt] - v.tt[kpt - 1], D2 = v.tt[nint + 1] - v.tt[kpt];
    const double mu1 = v.mu(y0, kpt - 1), mu2 = v.mu(y0, kpt);
    const double G = D1 * s / (D2 * s + D1 * s + s * c.reg * D2 * D2 / D1);
    m = y0 + D1 * mu1 + G * (v.Y[nint + 1] - y0 - D1 * mu1 - D2 * mu2);
    S = (1.0 - G) * D1 * s;
  }
  const double LtSL = lam[0] * lam[0] / sig[0] + lam[1] * lam[1] / sig[1];
  const double P = 1.0 / S + LtSL;
  const double mean = (m / S + lam[0] * yres[0] / sig[0] + lam[1] * yres[1] / sig[1]) / P;
  const double y_cur = 0.77;
  v.Y[kpt] = y_cur;

  Step step(21);
  mrb::BridgeWork& w = step.w;
  auto call = [&](int do_sample, int do_eval) {
    if (c.endpoint)
      mrb::end_point_step_with_measurement(
          step.te.env, w,
          pathtest::bridge_view(v.Y.data(), v.tt.data(), v.U.data(), v.X.data(), v.para.data(), 0.0,
                                kpt, 0, 1, 2),
          mrb::PointMeasurement{yres, lam, sig, 2},
          mrb::StepMode{(do_sample) == 1, (do_eval) == 1});
    else
      mrb::bridge_step_with_measurement(
          step.te.env, w,
          pathtest::bridge_view(v.Y.data(), v.tt.data(), v.U.data(), v.X.data(), v.para.data(),
                                c.reg, kpt, nint, 1, 2),
          mrb::PointMeasurement{yres, lam, sig, 2},
          mrb::StepMode{(do_sample) == 1, (do_eval) == 1});
  };
  call(0, 1);
  EXPECT_REL_NEAR(w.m_prop[0], mean, 1e-13);
  EXPECT_REL_NEAR(w.V_prop[0], 1.0 / P, 1e-13);
  EXPECT_REL_NEAR(w.L_chol[0] * w.L_chol[0], 1.0 / P, 1e-13);
  EXPECT_REL_NEAR(w.G_gain[0], P, 1e-13);
  EXPECT_REL_NEAR(w.IminusG[0], 1.0 / S, 1e-13);
  EXPECT_REL_NEAR(w.V_euler[0], LtSL, 1e-13);
  EXPECT_EQ(w.ynew[0], y_cur);
  EXPECT_REL_NEAR(w.logq, log_normal_kernel(y_cur, mean, 1.0 / P), 1e-12);

  const double z = first_gasdev(22);
  step.reseed(22);
  v.Y[kpt] = c.endpoint ? kNaN : y_cur;  // not read when drawing
  call(1, 1);
  EXPECT_REL_NEAR(w.ynew[0], mean + z / std::sqrt(P), 1e-13);
  EXPECT_REL_NEAR(w.logq, -0.5 * z * z + 0.5 * std::log(P), 1e-12);

  // do_eval other than 1 leaves logq alone.
  w.logq = -12345.0;
  call(1, 0);
  EXPECT_EQ(w.logq, -12345.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ObsClosedForm,
                         ::testing::Values(ObsCase{false, 0.0, 1.0, 0.7},
                                           ObsCase{false, 0.6, -0.5, 2.0},
                                           ObsCase{false, 0.0, 0.0, 0.0},
                                           ObsCase{true, 0.0, 1.0, 0.7},
                                           ObsCase{true, 0.0, 0.0, 0.0}));

// With zero loadings the observed-point step is the bridge step and the end-point step is the
// Euler transition, for the same arguments.
TEST(ObsStep, ZeroLoadingsGiveThePriorStep) {
  View v;
  const double lam[2] = {0.0, 0.0}, sig[2] = {0.4, 0.9}, yres[2] = {1.1, -0.3};
  for (double reg : {0.0, 1.5}) {
    Step Sa(1), Sb(1);
    mrb::BridgeWork &a = Sa.w, &b = Sb.w;
    mrb::bridge_step(Sa.te.env, a,
                     pathtest::bridge_view(v.Y.data(), v.tt.data(), v.U.data(), v.X.data(),
                                           v.para.data(), reg, 2, 3, 1, 2),
                     mrb::kScoreCurrent);
    mrb::bridge_step_with_measurement(
        Sb.te.env, b,
        pathtest::bridge_view(v.Y.data(), v.tt.data(), v.U.data(), v.X.data(), v.para.data(), reg,
                              2, 3, 1, 2),
        mrb::PointMeasurement{yres, lam, sig, 2}, mrb::kScoreCurrent);
    EXPECT_REL_NEAR(b.m_prop[0], a.m_prop[0], 1e-14);
    EXPECT_REL_NEAR(b.V_prop[0], a.V_prop[0], 1e-14);
    EXPECT_REL_NEAR(b.logq, a.logq, 1e-13);
  }
  Step Se(1);
  mrb::BridgeWork& e = Se.w;
  mrb::end_point_step_with_measurement(
      Se.te.env, e,
      pathtest::bridge_view(v.Y.data(), v.tt.data(), v.U.data(), v.X.data(), v.para.data(), 0.0, 3,
                            0, 1, 2),
      mrb::PointMeasurement{yres, lam, sig, 2}, mrb::kScoreCurrent);
  const double D = v.tt[3] - v.tt[2];
  EXPECT_REL_NEAR(e.m_prop[0], v.Y[2] + D * v.mu(v.Y[2], 2), 1e-14);
  EXPECT_REL_NEAR(e.V_prop[0], v.dr.s * D, 1e-14);
  EXPECT_REL_NEAR(e.logq, log_normal_kernel(v.Y[3], e.m_prop[0], v.dr.s * D), 1e-13);
}

}  // namespace
