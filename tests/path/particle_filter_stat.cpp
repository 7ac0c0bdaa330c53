// The particle filter's marginal likelihood against the exact one: with linear pulls (exponents
// 0.5) the Euler chain observed with Gaussian errors is a linear Gaussian state-space model, and
// a Kalman filter on the same grid (written here, on its own) gives log p(y_i | theta, x_i0).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "path/particle_filter.h"
#include "path/kalman.h"
#include "path/path_model.h"
#include "support/test_support.h"

namespace {

using pathtest::Model;

// Subject i of M as a linear Gaussian model (pathtest::kalman_log_lik gives its likelihood).
double kalman_log_lik(const Model& M, int i) {
  const int np = M.npt, ldo = M.nsub * M.maxocc;
  const double* X = M.X.data() + i * M.nX;
  pathtest::LinearSubject S;
  S.x0 = M.Y[static_cast<std::size_t>(i) * np + M.obs[i][0]];
  S.s = M.dr.s;
  S.mu = M.mu;
  S.Lamb = M.Lamb;
  S.SIG = M.SIG;
  for (int k = M.obs[i][0]; k < M.last(i); ++k) {
    const double* U = M.U.data() + (static_cast<std::size_t>(i) * (np - 1) + k) * M.nU;
    const double a = pathtest::lin_drift(M.dr, 0.0, X, U);
    S.a.push_back(a);
    S.b.push_back(a - pathtest::lin_drift(M.dr, 1.0, X, U));
    S.h.push_back(M.dt[static_cast<std::size_t>(i) * (np - 1) + k]);
  }
  for (int v = 0; v <= M.nseg[i]; ++v) {
    S.occ.push_back(M.obs[i][v] - M.obs[i][0]);
    std::vector<double> y;
    for (int m = 0; m < M.ny; ++m)
      y.push_back(M.observed(i, v, m) ? M.Yobs[(i * M.maxocc + v) + m * ldo] : pathtest::kNaN);
    S.y.push_back(y);
  }
  return pathtest::kalman_log_lik(S);
}

// Four subjects: long intervals, a subject with missing items (one occasion with none left),
// a subject of one occasion and one of two.
Model test_model() {
  pathtest::Drift dr;
  dr.r1 = 0.8;
  dr.m1 = 1.2;
  dr.r2 = 0.5;
  dr.m2 = 0.3;
  dr.s = 0.4;
  Model M = pathtest::make_patterned(dr, {{0, 3, 5, 9, 12}, {0, 4, 8, 11, 13}, {}, {0, 6}}, 5,
                                     {0.2, -0.1}, {1.0, 0.8}, {0.05, 0.1});
  M.remove(1, 1, 0);
  M.remove(1, 2, 0);
  M.remove(1, 2, 1);
  M.remove(1, 4, 1);
  return M;
}

int max_steps(const Model& M) {
  int n = 1;
  for (int i = 0; i < M.nsub; ++i)
    for (int v = 0; v < M.nseg[i]; ++v) n = std::max(n, M.obs[i][v + 1] - M.obs[i][v]);
  return n;
}

struct Runs {
  std::vector<double> log_lik, sd;
};

Runs repeat(Model& M, int i, int particles, double reg, int n, std::uint64_t tag) {
  mrbt::SilentHost host;
  mrb::ParticleFilter f(host, mrb::FilterSize{1, M.ny, particles, max_steps(M)});
  std::vector<double> Yp(M.Y.size());
  const mrb::LatentPaths p = M.paths(Yp.data());
  const mrb::Occasions o = M.occasions();
  Runs r;
  for (int s = 0; s < n; ++s) {
    const mrb::FilterEstimate e = f.run(p, o, M.para.data(), i, reg, mrb::filter_stream({tag, std::uint64_t(i), std::uint64_t(s)}));
    r.log_lik.push_back(e.log_lik);
    r.sd.push_back(e.mc_sd);
  }
  return r;
}

// Sample sd of x and the standard error of that sd, sd * sqrt((kurtosis - 1) / n) / 2 (the delta
// method on the sample variance, whose variance is (m4 - m2^2) / n).
struct SdWithError {
  double sd, se;
};
SdWithError sd_with_error(const std::vector<double>& x) {
  mrbt::Moments mo;
  for (double v : x) mo.add(v);
  const double mean = mo.mean(), var = mo.var();
  double m4 = 0.0;
  for (double v : x) m4 += std::pow(v - mean, 4);
  m4 /= static_cast<double>(x.size());
  const double kurt = m4 / (var * var);
  return {std::sqrt(var), std::sqrt(var) * 0.5 * std::sqrt(std::max(kurt - 1.0, 0.0) / x.size())};
}

// The estimator of p(y_i | theta) (not of its log) is unbiased: over n seeds the mean of
// exp(log estimate - exact) is 1 within 4 standard errors (its sample sd / sqrt(n)); a false
// alarm at this bound has probability below 1e-4 per case. Cases: with and without the bridge's
// regularisation, each subject (missing items in subject 2, one occasion in subject 3).
TEST(ParticleFilterStat, EstimatorOfTheLikelihoodIsUnbiased) {
  Model M = test_model();
  const int n = 400;
  for (double reg : {0.0, 1.0})
    for (int i = 0; i < M.nsub; ++i) {
      SCOPED_TRACE("subject " + std::to_string(i + 1) + ", reg " + std::to_string(reg));
      const double exact = kalman_log_lik(M, i);
      const Runs r = repeat(M, i, 64, reg, n, 11);
      if (M.nseg[i] == 0) {
        // One occasion: nothing the model counts is measured; exactly 0, with no error.
        EXPECT_EQ(exact, 0.0);
        for (std::size_t s = 0; s < r.log_lik.size(); ++s) {
          EXPECT_EQ(r.log_lik[s], 0.0);
          EXPECT_EQ(r.sd[s], 0.0);
        }
        continue;
      }
      mrbt::Moments ratio;
      for (double l : r.log_lik) ratio.add(std::exp(l - exact));
      const double se = std::sqrt(ratio.var() / n);
      EXPECT_NEAR(ratio.mean(), 1.0, 4.0 * se) << "exact " << exact << ", se " << se;
      EXPECT_GT(se, 0.0);  // the estimate does vary: the comparison above has teeth
    }
}

// A filter that ignored the measurement at one occasion, or counted occasion 0, would be off by
// that occasion's density; the Kalman value itself is checked against a hand calculation of a
// one-step subject so that the reference is not wrong in the same way.
TEST(ParticleFilterStat, KalmanReferenceOfOneStep) {
  pathtest::Drift dr;
  Model M = pathtest::make_patterned(dr, {{0, 1}}, 2, {0.2}, {1.0}, {0.05});
  const double* U = M.U.data();
  const double a = pathtest::lin_drift(dr, 0.0, M.X.data(), U);
  const double b = a - pathtest::lin_drift(dr, 1.0, M.X.data(), U);
  const double h = M.dt[0], x0 = M.Y[0];
  const double mean = 0.2 + x0 + h * (a - b * x0), var = dr.s * h + 0.05;
  const double y = M.Yobs[1];
  EXPECT_NEAR(kalman_log_lik(M, 0), -0.5 * (std::log(2 * M_PI * var) + (y - mean) * (y - mean) / var), 1e-12);
  // One step with the measurement folded in is the exact conditional: every particle's weight
  // is the exact likelihood, so the estimate is exact with no spread.
  const Runs r = repeat(M, 0, 16, 0.0, 3, 5);
  for (double l : r.log_lik) EXPECT_NEAR(l, kalman_log_lik(M, 0), 1e-10);
}

// The log estimate's sd shrinks as 1/sqrt(P): the ratio of the sds at P and 4P is 2 within 4 of
// its standard errors (from each sd's error by the delta method, the two independent). The
// reported sd matches the empirical one: the root mean square of the reported sds over the
// seeds is the empirical sd within 4 standard errors (of the empirical sd, and of the root mean
// square by the delta method on the mean of the squares).
TEST(ParticleFilterStat, SdShrinksAsOneOverRootPAndIsReportedRight) {
  Model M = test_model();
  const int n = 300;
  for (int i : {0, 1}) {
    SCOPED_TRACE("subject " + std::to_string(i + 1));
    const Runs small = repeat(M, i, 128, 0.0, n, 21);
    const Runs large = repeat(M, i, 512, 0.0, n, 22);
    const SdWithError a = sd_with_error(small.log_lik), b = sd_with_error(large.log_lik);
    const double ratio = a.sd / b.sd;
    const double se = ratio * std::sqrt(std::pow(a.se / a.sd, 2) + std::pow(b.se / b.sd, 2));
    EXPECT_NEAR(ratio, 2.0, 4.0 * se) << "sd at 128: " << a.sd << ", at 512: " << b.sd;
    for (const Runs* r : {&small, &large}) {
      const SdWithError e = sd_with_error(r->log_lik);
      mrbt::Moments sq;
      for (double s : r->sd) sq.add(s * s);
      const double rms = std::sqrt(sq.mean());
      const double rms_se = 0.5 * std::sqrt(sq.var() / n) / rms;
      EXPECT_NEAR(rms, e.sd, 4.0 * std::hypot(e.se, rms_se)) << "empirical " << e.sd << ", reported " << rms;
    }
  }
}

}  // namespace
