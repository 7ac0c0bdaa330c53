// Tests of the drift and diffusion: pull shapes, input switches, covariate reach, dispatchers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/model.h"
#include "support/test_support.h"

namespace {

using namespace mrb;

// para with only intercepts set: rate r, target m, exponent e of each component, diffusion s2.
std::vector<double> intercepts(double r1, double m1, double e1, double r2, double m2, double e2,
                               double s2 = 0.7) {
  std::vector<double> p(43, 0.0);
  p[0] = r1;
  p[7] = m1;
  p[14] = e1;
  p[21] = r2;
  p[28] = m2;
  p[35] = e2;
  p[42] = s2;
  return p;
}

double sgn(double v) { return (v > 0) - (v < 0); }

// r*u*sgn(D)*|D|^(2e), the closed form of one component's pull.
double pull(double r, double m, double e, double x, double u) {
  const double D = m - x;
  return r * u * sgn(D) * std::pow(std::fabs(D), 2.0 * e);
}

TEST(Drift, TableOfPullShapes) {
  const double X[7] = {0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    double r1, m1, e1, r2, m2, e2, x, u0, u1, want;
  };
  const Case cases[] = {
      // Linear pulls at exponent 0.5 with U = (1, 1): r1 (m1 - x) + r2 (m2 - x).
      {"linear", 2, 3, 0.5, 0.5, -1, 0.5, 1, 1, 1, 2 * (3 - 1) + 0.5 * (-1 - 1)},
      {"linear, other side", 1.5, -2, 0.5, 3, 4, 0.5, 6, 1, 1, 1.5 * (-8) + 3 * (-2)},
      // A state exactly at a target: that component contributes 0.
      {"at target 1", 2, 3, 0.5, 0.5, -1, 0.5, 3, 1, 1, 0.5 * (-4)},
      {"at target 2", 2, 3, 0.7, 0.5, -1, 1.3, -1, 1, 1, pull(2, 3, 0.7, -1, 1)},
      {"at both targets", 2, 1, 0.5, 4, 1, 2.0, 1, 1, 1, 0.0},
      // Exponent 0: constant pull +-r*u by side, 0 at the target.
      {"exp 0 below target", 2, 3, 0, 0, 0, 0.5, 1, 1.5, 0, 2 * 1.5},
      {"exp 0 above target", 2, 3, 0, 0, 0, 0.5, 5, 1.5, 0, -2 * 1.5},
      {"exp 0 at target", 2, 3, 0, 0, 0, 0.5, 3, 1.5, 0, 0.0},
      // Other exponents: |D|^(2e) with the sign of D.
      {"exp 1 (quadratic)", 1, 3, 1, 0, 0, 0.5, 1, 1, 0, 4.0},
      {"exp 1, negative distance", 1, 3, 1, 0, 0, 0.5, 6, 1, 0, -9.0},
      {"exp 0.25", 1, 0, 0.25, 0, 0, 0.5, 4, 1, 0, -2.0},
      {"exp 1.5", 0.1, 2, 1.5, 0.2, -1, 0.75, 0.5, 2, 3,
       pull(0.1, 2, 1.5, 0.5, 2) + pull(0.2, -1, 0.75, 0.5, 3)},
      // Inputs switch components off and scale them.
      {"U0 = 0", 2, 3, 0.5, 0.5, -1, 0.5, 1, 0, 1, 0.5 * (-2)},
      {"U1 = 0", 2, 3, 0.5, 0.5, -1, 0.5, 1, 1, 0, 2 * 2},
      {"U = 0", 2, 3, 0.5, 0.5, -1, 0.5, 1, 0, 0, 0.0},
      {"U scales", 2, 3, 0.5, 0.5, -1, 0.5, 1, 2, -3, 2 * 2 * 2 + 0.5 * -3 * -2},
      {"negative rate", -1, 3, 0.5, 0, 0, 0.5, 1, 1, 0, -2.0},
  };
  for (const Case& c : cases) {
    const std::vector<double> p = intercepts(c.r1, c.m1, c.e1, c.r2, c.m2, c.e2);
    const double y[] = {c.x, 123.0};  // only component 0 is read
    const double U[] = {c.u0, c.u1};
    EXPECT_REL_NEAR(first_component_drift(y, p.data(), X, U), c.want, 1e-14) << c.what;
  }
}

TEST(Drift, LinearPredictorsOfRateTargetAndExponent) {
  // Every coefficient set; covariates distinct. Exponents 0.5 keep the pull linear so the
  // closed form is rate * u * (target - x).
  std::vector<double> p(43);
  for (int i = 0; i < 43; ++i) p[i] = 0.01 * (i + 1) * ((i % 3) - 1);
  const double X[7] = {0.3, -1.2, 0.5, 2.0, -0.7, 1.1, 0.25};
  auto eta = [&](int b, double c) {
    return p[b] + p[b + 1] * c + p[b + 2] * X[2] + p[b + 3] * X[3] + p[b + 4] * X[4] +
           p[b + 5] * X[5] + p[b + 6] * X[6];
  };
  // Put the exponent predictors at 0.5 by choosing their intercepts.
  p[14] = 0.0;
  p[14] = 0.5 - eta(14, X[0]);
  p[35] = 0.0;
  p[35] = 0.5 - eta(35, X[1]);
  const double x = 0.4;
  const double y[] = {x};
  const double U[] = {1.3, 0.6};
  const double want = eta(0, X[0]) * U[0] * (eta(7, X[0]) - x) +
                      eta(21, X[1]) * U[1] * (eta(28, X[1]) - x);
  EXPECT_REL_NEAR(first_component_drift(y, p.data(), X, U), want, 1e-12);
}

// Drift of each component alone, switched on by its input.
double component(int which, const std::vector<double>& p, const double* X, double x) {
  const double y[] = {x};
  const double U[] = {which == 1 ? 1.0 : 0.0, which == 2 ? 1.0 : 0.0};
  return first_component_drift(y, p.data(), X, U);
}

TEST(Drift, CovariateReach) {
  std::vector<double> p(43, 0.0);
  for (int i = 0; i < 42; ++i) p[i] = 0.05 + 0.01 * i;
  p[42] = 1.0;
  const double base[7] = {0.2, 0.4, 0.1, -0.3, 0.6, 0.2, -0.1};
  const double x = -0.5;
  const double c1 = component(1, p, base, x), c2 = component(2, p, base, x);
  ASSERT_NE(c1, 0.0);
  ASSERT_NE(c2, 0.0);
  struct Case {
    int k;
    bool moves1, moves2;
  };
  const Case cases[] = {{0, true, false}, {1, false, true}, {2, true, true}, {3, true, true},
                        {4, true, true},  {5, true, true},  {6, true, true}};
  for (const Case& c : cases) {
    double X[7];
    for (int i = 0; i < 7; ++i) X[i] = base[i];
    X[c.k] += 0.75;
    EXPECT_EQ(component(1, p, X, x) != c1, c.moves1) << "X[" << c.k << "] on component 1";
    EXPECT_EQ(component(2, p, X, x) != c2, c.moves2) << "X[" << c.k << "] on component 2";
  }
  // Covariates beyond the seventh are not read.
  double X9[9] = {0.2, 0.4, 0.1, -0.3, 0.6, 0.2, -0.1, 1e300, NAN};
  EXPECT_EQ(component(1, p, X9, x), c1);
}

TEST(Drift, EachCoefficientReachesOnlyItsComponent) {
  const double X[7] = {0.5, -0.8, 0.3, 0.9, -0.4, 0.7, 1.5};
  std::vector<double> base(43, 0.1);
  base[14] = base[35] = 0.5;
  const double c1 = component(1, base, X, 0.0), c2 = component(2, base, X, 0.0);
  for (int i = 0; i < 42; ++i) {
    std::vector<double> p = base;
    p[i] += 0.3;
    const bool first = i < 21;
    EXPECT_EQ(component(1, p, X, 0.0) != c1, first) << "para[" << i << "]";
    EXPECT_EQ(component(2, p, X, 0.0) != c2, !first) << "para[" << i << "]";
  }
  std::vector<double> p = base;
  p[42] = 99.0;
  EXPECT_EQ(component(1, p, X, 0.0), c1);
  EXPECT_EQ(component(2, p, X, 0.0), c2);
}

TEST(Diffusion, IsTheLastParameterWhateverTheState) {
  std::vector<double> p(43, 1.0);
  p[42] = 0.0375;
  const double states[][2] = {{0, 0}, {1e6, -3}, {-2.5, NAN}};
  for (const auto& y : states) EXPECT_EQ(diffusion_rate(y, p.data()), 0.0375);
  const double X[7] = {9, 9, 9, 9, 9, 9, 9};
  const double U[2] = {5, 5};
  mrbt::SilentHost host;
  EXPECT_EQ(component_diffusion(host, states[1], p.data(), X, 0, U), 0.0375);
}

TEST(Dispatch, ComponentZeroCallsTheModelOthersReportAndGiveZero) {
  const std::vector<double> p = intercepts(2, 3, 0.5, 0.5, -1, 0.5, 0.2);
  const double X[7] = {0, 0, 0, 0, 0, 0, 0};
  const double y[] = {1.0, 7.0};
  const double U[] = {1, 1};
  {
    mrbt::ConsoleCapture cap;
    EXPECT_EQ(component_drift(cap, y, p.data(), X, 0, U), first_component_drift(y, p.data(), X, U));
    EXPECT_EQ(component_diffusion(cap, y, p.data(), X, 0, U), 0.2);
    EXPECT_EQ(cap.text(), "");
  }
  for (int comp : {1, 2, -1, 42}) {
    mrbt::ConsoleCapture cap;
    EXPECT_EQ(component_drift(cap, y, p.data(), X, comp, U), 0.0) << comp;
    EXPECT_EQ(cap.text(), "Function Error\n") << comp;
    cap.clear();
    EXPECT_EQ(component_diffusion(cap, y, p.data(), X, comp, U), 0.0) << comp;
    EXPECT_EQ(cap.text(), "Function Error\n") << comp;
  }
}

}  // namespace
