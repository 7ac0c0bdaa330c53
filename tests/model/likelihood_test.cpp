// Tests of the Euler-Maruyama log-densities, the measurement kernel and the prior log-density.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "model/likelihood.h"
#include "support/test_support.h"

namespace {

using namespace mrb;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Linear pulls (exponents 0.5): drift r1*U0*(m1 - x) + r2*U1*(m2 - x); diffusion s2.
struct Linear {
  double r1 = 0.8, m1 = 1.0, r2 = 0.3, m2 = -2.0, s2 = 0.25;
  std::vector<double> para() const {
    std::vector<double> p(43, 0.0);
    p[0] = r1;
    p[7] = m1;
    p[14] = 0.5;
    p[21] = r2;
    p[28] = m2;
    p[35] = 0.5;
    p[42] = s2;
    return p;
  }
  double drift(double x, const double* U) const { return r1 * U[0] * (m1 - x) + r2 * U[1] * (m2 - x); }
  // Euler log-density term of one step, without constants.
  double term(double y0, double y1, double h, const double* U) const {
    const double v = s2 * h, r = y1 - y0 - drift(y0, U) * h;
    return -0.5 * (std::log(v) + r * r / v);
  }
};

const double kX[7] = {0, 0, 0, 0, 0, 0, 0};

TEST(EulerPiece, FewerThanTwoPointsGiveZero) {
  const Linear m;
  const std::vector<double> p = m.para();
  const double Y[] = {kNaN}, tt[] = {kNaN}, U[] = {kNaN, kNaN};
  mrbt::SilentHost host;
  EXPECT_EQ(euler_piece_log_density(host, Y, tt, p.data(), kX, U, 0, 1, 2), 0.0);
  EXPECT_EQ(euler_piece_log_density(host, Y, tt, p.data(), kX, U, 1, 1, 2), 0.0);
  EXPECT_EQ(euler_piece_log_density(host, Y, tt, p.data(), kX, U, -3, 1, 2), 0.0);
}

TEST(EulerPiece, ClosedFormOverStepsWithInputRowsOfTheStepStart) {
  const Linear m;
  const std::vector<double> p = m.para();
  // Four points; U rows of stride 3 (third input not read); unequal steps.
  const double Y[] = {0.5, 0.9, 0.1, -0.4};
  const double tt[] = {0.0, 0.5, 0.75, 1.5};
  const double U[] = {1.0, 1.0, 99.0, 0.0, 2.0, 99.0, 1.5, 0.5, 99.0, kNaN, kNaN, kNaN};
  mrbt::SilentHost host;
  double want2 = m.term(Y[0], Y[1], 0.5, U);
  EXPECT_REL_NEAR(euler_piece_log_density(host, Y, tt, p.data(), kX, U, 2, 1, 3), want2, 1e-14);
  double want = 0.0;
  for (int i = 1; i < 4; ++i) want += m.term(Y[i - 1], Y[i], tt[i] - tt[i - 1], U + 3 * (i - 1));
  EXPECT_REL_NEAR(euler_piece_log_density(host, Y, tt, p.data(), kX, U, 4, 1, 3), want, 1e-13);
}

TEST(EulerPiece, AgreesWithTheSingleStepKernel) {
  const Linear m;
  const std::vector<double> p = m.para();
  const double U[] = {1.2, 0.7};
  mrbt::SilentHost host;
  for (double h : {0.01, 0.3, 2.0}) {
    for (double y1 : {-1.0, 0.2, 3.0}) {
      const double Y[] = {0.4, y1}, tt[] = {1.0, 1.0 + h};
      const double piece = euler_piece_log_density(host, Y, tt, p.data(), kX, U, 2, 1, 2);
      const double kernel = euler_log_kernel(host, y1, Y, p.data(), kX, 0, U, tt[1] - tt[0]);
      EXPECT_REL_NEAR(piece, kernel, 1e-14);
      EXPECT_REL_NEAR(kernel, m.term(0.4, y1, tt[1] - tt[0], U), 1e-14);
    }
  }
}

TEST(EulerPiece, SecondComponentReportsAndIsNotFinite) {
  const Linear m;
  const std::vector<double> p = m.para();
  const double Y[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};  // three points of two components
  const double tt[] = {0.0, 1.0, 2.0};
  const double U[] = {1, 1, 1, 1};
  mrbt::ConsoleCapture cap;
  const double v = euler_piece_log_density(cap, Y, tt, p.data(), kX, U, 3, 2, 2);
  EXPECT_FALSE(std::isfinite(v));
  // Diffusion and drift of component 1 each report, at each of the two steps.
  std::string want;
  for (int i = 0; i < 4; ++i) want += "Function Error\n";
  EXPECT_EQ(cap.text(), want);
}

// Two subjects, five grid points each; subject 0 observed at points 1 and 3, subject 1 at
// points 0, 2 and 4. The Euler pass (with its memo of earlier results) lives as long as the
// fixture, as an analysis' pass lives as long as its run.
struct TwoSubjects {
  static constexpr int nsub = 2, npt = 5, nU = 2, nX = 7;
  int d = 1;
  std::vector<double> Y, dt, U, X;
  int obs0[2] = {1, 3};
  int obs1[3] = {0, 2, 4};
  int* obsidx[2] = {obs0, obs1};
  int nseg[2] = {1, 2};
  EulerPass pass;
  explicit TwoSubjects(int dim, WorkerPool* pool = nullptr) : d(dim), pass(pool) {
    Y.resize(nsub * npt * d);
    for (std::size_t k = 0; k < Y.size(); ++k) Y[k] = std::sin(1.0 + 0.7 * k);
    dt = {0.1, 0.2, 0.3, 0.4, 0.25, 0.5, 0.125, 1.0};
    U.resize(nsub * (npt - 1) * nU);
    for (std::size_t k = 0; k < U.size(); ++k) U[k] = 0.5 + 0.25 * (k % 3);
    X.assign(nsub * nX, 0.0);
  }
  PathView view() const {
    PathView v;
    v.Y = Y.data();
    v.X = X.data();
    v.U = U.data();
    v.dt = dt.data();
    v.nsub = nsub;
    v.npt = npt;
    v.obsidx = obsidx;
    v.nseg = nseg;
    v.nX = nX;
    v.nU = nU;
    v.d = d;
    return v;
  }
  double value(Host& host, const std::vector<double>& p) {
    return printed_euler_loglik(host, pass, view(), p.data());
  }
};

double dyn_closed_form(const TwoSubjects& s, const Linear& m) {
  double L = 0.0;
  const int spans[2][2] = {{1, 3}, {0, 4}};
  for (int i = 0; i < 2; ++i) {
    for (int k = spans[i][0]; k < spans[i][1]; ++k) {
      const double* U = &s.U[(i * 4 + k) * 2];
      const double h = s.dt[i * 4 + k];
      const double y0 = s.Y[(i * 5 + k) * s.d];
      const double mu = m.drift(y0, U);
      for (int j = 0; j < s.d; ++j) {
        // Component 0's drift serves every component.
        const double a = s.Y[(i * 5 + k) * s.d + j], b = s.Y[(i * 5 + k + 1) * s.d + j];
        const double v = m.s2 * h, r = b - a - mu * h;
        L += -0.5 * (std::log(v) + r * r / v);
      }
    }
  }
  return L;
}

TEST(EulerAllPaths, ClosedFormOverObservedSpansAndItsConsoleLine) {
  for (int d : {1, 2}) {
    TwoSubjects s(d);
    const Linear m;
    mrbt::ConsoleCapture cap;
    const double L = s.value(cap, m.para());
    EXPECT_REL_NEAR(L, dyn_closed_form(s, m), 1e-13) << "d=" << d;
    char line[64];
    std::snprintf(line, sizeof line, "DYN_sum1:%f\n", L);
    EXPECT_EQ(cap.text(), line);
  }
}

// The pass over all subjects computed another way: the Euler log-density of each subject's
// observed span, piece by piece (times from the running sums of the steps).
double dyn_by_pieces(const TwoSubjects& s, const std::vector<double>& p) {
  mrbt::SilentHost host;
  double L = 0.0;
  for (int i = 0; i < TwoSubjects::nsub; ++i) {
    if (s.nseg[i] <= 0) continue;
    const int a = s.obsidx[i][0], b = s.obsidx[i][s.nseg[i]];
    std::vector<double> tt(TwoSubjects::npt, 0.0);
    for (int k = 1; k < TwoSubjects::npt; ++k) tt[k] = tt[k - 1] + s.dt[i * 4 + k - 1];
    L += euler_piece_log_density(host, &s.Y[(i * 5 + a) * s.d], &tt[a], p.data(), &s.X[i * 7],
                                 &s.U[(i * 4 + a) * 2], b - a + 1, s.d, 2);
  }
  return L;
}

// Passes repeat for the same paths and parameters many times over; whatever changes in place
// between two calls, and whichever earlier parameter vector comes back, the result is the pass's,
// on the calling thread alone and with the subjects spread over a pool.
TEST(EulerAllPaths, RepeatedPassesFollowEveryChangeOfTheirInputs) {
  WorkerPool pool(3);
  for (WorkerPool* on : {static_cast<WorkerPool*>(nullptr), &pool}) {
    SCOPED_TRACE(on ? "three threads" : "no pool");
    TwoSubjects s(1, on);
    const Linear m;
    std::vector<double> pa = m.para(), pb = m.para(), pc = m.para();
    pa[2] = 0.3;    // rate 1 reads X[2]
    pb[9] = -0.4;   // target 1 reads X[2]
    pc[42] = 0.6;
    for (int i = 0; i < 2; ++i) s.X[i * 7 + 2] = 0.5 + i;
    mrbt::ConsoleCapture cap;
    auto check = [&](const char* what) {
      SCOPED_TRACE(what);
      for (const std::vector<double>* p : {&pa, &pb, &pa, &pc, &pb, &pa, &pa})
        EXPECT_REL_NEAR(s.value(cap, *p), dyn_by_pieces(s, *p), 1e-12);
    };
    check("as built");
    s.Y[1 * 5 + 2] += 0.25;
    check("a path value inside a span");
    s.dt[1 * 4 + 1] = 0.05;
    check("a step length");
    s.U[(0 * 4 + 1) * 2 + 1] = 2.0;
    check("an input");
    s.X[1 * 7 + 2] = -1.5;
    check("a covariate");
    s.obs1[1] = 1;
    check("an occasion's grid index");
    s.nseg[1] = 1;
    check("a subject's number of intervals");
    // One line per call, as without repetition.
    EXPECT_EQ(std::count(cap.text().begin(), cap.text().end(), '\n'), 7 * 7);
  }
}

// Each subject's sum starts from 0 and the subjects are added in order, whatever the number of
// threads: the pass is the ordered sum of the per-subject log-likelihoods, bit for bit.
TEST(EulerAllPaths, SubjectsAddedInOrderWhateverTheThreads) {
  const Linear m;
  std::vector<double> pb = m.para();
  pb[9] = -0.4;
  WorkerPool two(2), four(4);
  for (int d : {1, 2}) {
    for (const std::vector<double>& p : {m.para(), pb}) {
      TwoSubjects serial(d), pooled2(d, &two), pooled4(d, &four);
      for (TwoSubjects* s : {&serial, &pooled2, &pooled4})
        for (int i = 0; i < 2; ++i) s->X[i * 7 + 2] = 0.5 + i;
      mrbt::SilentHost host;
      const PathView v = serial.view();
      const double want =
          0.0 + subject_euler_loglik(v, p.data(), 0) + subject_euler_loglik(v, p.data(), 1);
      EXPECT_EQ(serial.value(host, p), want) << "d=" << d;
      EXPECT_EQ(pooled2.value(host, p), want) << "d=" << d;
      EXPECT_EQ(pooled4.value(host, p), want) << "d=" << d;
    }
  }
}

TEST(EulerAllPaths, PointsOutsideTheObservedSpanAreIgnored) {
  TwoSubjects s(1);
  const Linear m;
  mrbt::ConsoleCapture cap;
  const double L = s.value(cap, m.para());
  // Subject 0: point 0 and point 4 lie outside [1, 3]; so do their steps and inputs.
  s.Y[0] = 1e6;
  s.Y[4] = kNaN;
  s.dt[0] = -1.0;
  s.dt[3] = kNaN;
  s.U[0] = s.U[1] = kNaN;
  s.U[6] = s.U[7] = kNaN;
  EXPECT_EQ(s.value(cap, m.para()), L);
  // A point inside the span does count.
  s.Y[2] += 0.1;
  EXPECT_NE(s.value(cap, m.para()), L);
}

TEST(EulerAllPaths, NoSegmentsGiveZeroAndStillPrint) {
  TwoSubjects s(1);
  s.nseg[0] = s.nseg[1] = 0;
  const Linear m;
  mrbt::ConsoleCapture cap;
  EXPECT_EQ(s.value(cap, m.para()), 0.0);
  // The result is -1/2 times an empty sum, a negative zero, and is printed as such.
  EXPECT_EQ(cap.text(), "DYN_sum1:-0.000000\n");
}

TEST(EulerAllPaths, NonPositiveDiffusionIsNotFinite) {
  TwoSubjects s(1);
  Linear m;
  m.s2 = 0.0;
  mrbt::ConsoleCapture cap;
  EXPECT_FALSE(std::isfinite(s.value(cap, m.para())));
  m.s2 = -1.0;
  EXPECT_FALSE(std::isfinite(s.value(cap, m.para())));
}

TEST(Measurement, ClosedFormAndInterceptsNotRead) {
  // ny = 3 items, d = 2 components.
  const double res[] = {1.0, -0.5, 2.0};
  const double Lamb[] = {1.0, 0.5, -1.0, 0.0, 2.0, 0.25};  // column-major 3x2
  const double state[] = {0.5, -0.25};
  const double SIG[] = {0.5, 2.0, 0.1};
  double want = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double e = res[i] - Lamb[i] * state[0] - Lamb[i + 3] * state[1];
    want -= e * e / (2.0 * SIG[i]);
  }
  const double mu_a[] = {0, 0, 0}, mu_b[] = {5, -7, kNaN};
  const double v = measurement_log_kernel(res, mu_a, Lamb, state, SIG, 3, 2);
  EXPECT_REL_NEAR(v, want, 1e-15);
  EXPECT_EQ(measurement_log_kernel(res, mu_b, Lamb, state, SIG, 3, 2), v);
  EXPECT_EQ(measurement_log_kernel(res, nullptr, Lamb, state, SIG, 3, 2), v);
  EXPECT_EQ(measurement_log_kernel(res, mu_a, Lamb, state, SIG, 0, 2), 0.0);
  // A perfect fit gives 0; a zero variance with a non-zero error is not finite.
  // With ny = 1 the loadings of the two components are Lamb1[0] and Lamb1[1].
  const double Lamb1[] = {1.0, -0.5};
  const double fit[] = {0.625};
  EXPECT_EQ(measurement_log_kernel(fit, mu_a, Lamb1, state, SIG, 1, 2), 0.0);
  const double off[] = {1.625};
  EXPECT_REL_NEAR(measurement_log_kernel(off, mu_a, Lamb1, state, SIG, 1, 2), -1.0 / (2.0 * 0.5),
                  1e-15);
  const double zero_sig[] = {0.0};
  EXPECT_FALSE(std::isfinite(measurement_log_kernel(off, mu_a, Lamb1, state, zero_sig, 1, 2)));
}

TEST(Prior, KernelsInClosedForm) {
  EXPECT_EQ(normal_log_kernel(1.5, 1.5, 1.0), 0.0);
  EXPECT_REL_NEAR(normal_log_kernel(2.0, 0.5, 4.0), -0.5 * (2.25 / 4.0 + std::log(4.0)), 1e-15);
  EXPECT_REL_NEAR(gamma_log_kernel(2.0, 0.0, 0.0), -std::log(2.0), 1e-15);
  EXPECT_REL_NEAR(gamma_log_kernel(0.5, 2.0, 3.0), -3.0 * std::log(0.5) - 1.5, 1e-15);
  EXPECT_FALSE(std::isfinite(gamma_log_kernel(0.0, 1.0, 1.0)));
  EXPECT_TRUE(std::isnan(gamma_log_kernel(-1.0, 1.0, 1.0)));
}

TEST(Prior, TermChosenByTypeCode) {
  struct Case {
    double theta, a, b, type, want;
  };
  const double ln3 = std::log(3.0);
  const Case cases[] = {
      {2.0, 5.0, 7.0, 0.0, 0.0},                      // flat
      {1.25, 1.25, 1.0, 1.0, 0.0},                    // normal at its mean, unit variance
      {3.0, 1.0, 2.0, 1.0, -0.5 * (4.0 / 2.0 + std::log(2.0))},
      {3.0, 0.0, 0.0, 2.0, -ln3},                     // gamma kernel with a = b = 0
      {3.0, 1.0, 0.5, 2.0, -2.0 * ln3 - 1.5},
      {3.0, 1.0, 0.5, 1.5, 0.0},                      // not exactly 1 or 2: flat
      {3.0, 1.0, 0.5, 3.0, 0.0},
      {3.0, 1.0, 0.5, -1.0, 0.0},
      {-3.0, 1.0, 0.5, 2.0 + 1e-15, 0.0},             // near 2 is still flat
  };
  for (const Case& c : cases) {
    EXPECT_REL_NEAR(log_prior_density(&c.theta, &c.a, &c.b, &c.type, 1), c.want, 1e-15)
        << "type " << c.type;
  }
  // The sum over all parameters; npara 0 gives 0.
  std::vector<double> th, a, b, t;
  double want = 0.0;
  for (const Case& c : cases) {
    th.push_back(c.theta);
    a.push_back(c.a);
    b.push_back(c.b);
    t.push_back(c.type);
    want += c.want;
  }
  EXPECT_REL_NEAR(log_prior_density(th.data(), a.data(), b.data(), t.data(), 9), want, 1e-14);
  EXPECT_EQ(log_prior_density(nullptr, nullptr, nullptr, nullptr, 0), 0.0);
  // A gamma prior at a non-positive value is not finite.
  const double bad = -1.0, one = 1.0, two = 2.0;
  EXPECT_FALSE(std::isfinite(log_prior_density(&bad, &one, &one, &two, 1)));
}

}  // namespace
