// The intercepts with the bridge innovations (params/innovation_move.h) together with the path
// update (path/segment.h) against an exact posterior: with both exponents 0.5 the drift is linear
// in the state, the model is linear and Gaussian given the intercepts, and the marginal
// likelihood p(y | target1) is a Kalman filter's (tests/path/kalman.h); the posterior of target1
// is p(y | target1) p(target1) integrated numerically over a fine grid.
#include <gtest/gtest.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "model/model.h"
#include "params/innovation_move.h"
#include "path/kalman.h"
#include "path/segment.h"
#include "support/test_support.h"

namespace {

using std::size_t;

// Two subjects (occasions at grid points {0, 4, 8, 12} and {0, 3, 7, 12}, steps 0.2 and 0.3 in
// turn), both pulls acting with unequal inputs, two items; everything but target1 (para 7) and
// the paths held. Data simulated from the model with target1 = 1.3.
struct Linear {
  static constexpr int nsub = 2, npt = 13, nX = 7, nU = 2, ny = 2, maxocc = 4, npara = 43;
  std::vector<std::vector<int>> obs = {{0, 4, 8, 12}, {0, 3, 7, 12}};
  std::vector<int> nseg = {3, 3};
  std::vector<int*> obsptr;
  std::vector<double> Y, Yp, tt, dt, U, X, Yobs, eta, mu = {0.0, 0.2}, Lamb = {1.0, 0.8}, SIG = {0.1, 0.2};
  std::vector<double> para, prior1, prior2, ptype;
  std::vector<unsigned char> flag;
  std::vector<int> count, item_count;
  std::vector<int> ACCy, ACCy_bs;

  explicit Linear(bool missing) {
    for (auto& o : obs) obsptr.push_back(o.data());
    Y.assign(nsub * npt, 0.0);
    Yp = Y;
    tt.assign(nsub * npt, 0.0);
    dt.assign(nsub * (npt - 1), 0.0);
    U.assign(nsub * (npt - 1) * nU, 0.0);
    X.assign(nsub * nX, 0.0);
    for (int i = 0; i < nsub; ++i)
      for (int k = 0; k + 1 < npt; ++k) {
        const int s = i * (npt - 1) + k;
        dt[s] = (k + i) % 2 == 0 ? 0.2 : 0.3;
        tt[i * npt + k + 1] = tt[i * npt + k] + dt[s];
        U[s * nU] = k % 3 == 0 ? 0.6 : 1.0;
        U[s * nU + 1] = k % 2 == 0 ? 0.5 : 0.8;
      }
    para.assign(npara, 0.0);
    prior1.assign(npara, 0.0);
    prior2.assign(npara, 1.0);
    ptype.assign(npara, 0.0);
    para[0] = 0.8;
    para[7] = 1.3;
    para[14] = 0.5;
    para[21] = 0.5;
    para[28] = -0.5;
    para[35] = 0.5;
    para[42] = 0.3;
    prior1[7] = 1.0;
    prior2[7] = 1.0;
    ptype[7] = 1.0;
    const int ldo = nsub * maxocc;
    Yobs.assign(ldo * ny, 0.0);
    eta.assign(ldo, 0.0);
    gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(r, 2024);
    const double first[2] = {0.2, -0.4};
    for (int i = 0; i < nsub; ++i) {
      double* x = Y.data() + i * npt;
      x[0] = first[i];
      for (int k = 0; k + 1 < npt; ++k) {
        const int s = i * (npt - 1) + k;
        x[k + 1] = x[k] + mrb::first_component_drift(x + k, para.data(), X.data(), U.data() + s * nU) * dt[s] +
                   std::sqrt(para[42] * dt[s]) * gsl_ran_gaussian(r, 1.0);
      }
      for (int v = 0; v <= nseg[i]; ++v) {
        eta[i * maxocc + v] = x[obs[i][v]];
        for (int m = 0; m < ny; ++m)
          Yobs[i * maxocc + v + m * ldo] = mu[m] + Lamb[m] * x[obs[i][v]] + std::sqrt(SIG[m]) * gsl_ran_gaussian(r, 1.0);
      }
    }
    gsl_rng_free(r);
    para[7] = prior1[7];  // the chain starts at the prior mean, from the simulated path
    if (missing) {
      flag.assign(ldo * ny, 1);
      count.assign(ldo, ny);
      item_count.assign(ny, 0);
      const int gone[3][3] = {{0, 2, 1}, {1, 1, 0}, {1, 1, 1}};  // subject, occasion, item
      for (const auto& g : gone) {
        const int row = g[0] * maxocc + g[1];
        flag[row * ny + g[2]] = 0;
        --count[row];
        Yobs[row + g[2] * ldo] = std::nan("");
      }
      for (int row = 0; row < ldo; ++row)
        if (row % maxocc != 0)
          for (int m = 0; m < ny; ++m) item_count[m] += flag[row * ny + m];
    }
    Yp = Y;
    ACCy.assign(nsub * npt, 0);
    ACCy_bs.assign(nsub * maxocc, 0);
  }

  mrb::LatentPaths paths() {
    mrb::LatentPaths p;
    p.Y = Y.data();
    p.Yprop = Yp.data();
    p.tt = tt.data();
    p.dt = dt.data();
    p.X = X.data();
    p.U = U.data();
    p.obsidx = obsptr.data();
    p.nseg = nseg.data();
    p.nsub = nsub;
    p.npt = npt;
    p.nX = nX;
    p.nU = nU;
    return p;
  }
  mrb::Occasions occasions() {
    mrb::ObservedItems o;
    if (!flag.empty()) {
      o.flag = flag.data();
      o.count = count.data();
      o.item_count = item_count.data();
      o.ny = ny;
    }
    return mrb::Occasions{Yobs.data(), eta.data(), mu.data(), Lamb.data(), SIG.data(), maxocc, ny, o};
  }
  mrb::JointState state() {
    mrb::JointState s;
    s.Y = Y.data();
    s.tt = tt.data();
    s.dt = dt.data();
    s.U = U.data();
    s.X = X.data();
    s.obsidx = obsptr.data();
    s.nseg = nseg.data();
    s.nsub = nsub;
    s.npt = npt;
    s.nX = nX;
    s.nU = nU;
    s.Yobs = Yobs.data();
    s.observed = flag.empty() ? nullptr : flag.data();
    s.eta = eta.data();
    s.maxocc = maxocc;
    s.ny = ny;
    s.mu = mu.data();
    s.Lamb = Lamb.data();
    s.SIG = SIG.data();
    s.para = para.data();
    s.prior = mrb::ParaPrior{prior1.data(), prior2.data(), ptype.data(), npara};
    return s;
  }

  // log p(y | target1 = m): the Euler chain x' = x + h (a - b x) with a = r1 u1 m + r2 u2 m2 and
  // b = r1 u1 + r2 u2 per step.
  double log_lik(double m) const {
    double sum = 0.0;
    for (int i = 0; i < nsub; ++i) {
      pathtest::LinearSubject S;
      S.x0 = Y[i * npt + obs[i][0]];
      for (int k = obs[i][0]; k < obs[i].back(); ++k) {
        const int s = i * (npt - 1) + k;
        const double u1 = U[s * nU], u2 = U[s * nU + 1];
        S.h.push_back(dt[s]);
        S.a.push_back(para[0] * u1 * m + para[21] * u2 * para[28]);
        S.b.push_back(para[0] * u1 + para[21] * u2);
      }
      for (int v = 0; v <= nseg[i]; ++v) {
        S.occ.push_back(obs[i][v] - obs[i][0]);
        std::vector<double> y(ny);
        for (int q = 0; q < ny; ++q) y[q] = Yobs[i * maxocc + v + q * nsub * maxocc];
        S.y.push_back(y);
      }
      S.mu = mu;
      S.Lamb = Lamb;
      S.SIG = SIG;
      S.s = para[42];
      sum += pathtest::kalman_log_lik(S);
    }
    return sum;
  }
};

struct Exact {
  double mean = 0.0, var = 0.0;
};

// The posterior of target1 on a grid of 20001 points over the prior mean +- 10 prior sds
// (trapezoid rule; the density is smooth and negligible at the ends).
Exact exact_posterior(const Linear& P) {
  const int n = 20001;
  const double lo = P.prior1[7] - 10.0, hi = P.prior1[7] + 10.0, step = (hi - lo) / (n - 1);
  std::vector<double> lp(n);
  double top = -HUGE_VAL;
  for (int k = 0; k < n; ++k) {
    const double m = lo + k * step;
    lp[k] = P.log_lik(m) - 0.5 * (m - P.prior1[7]) * (m - P.prior1[7]) / P.prior2[7];
    top = std::max(top, lp[k]);
  }
  double z = 0.0, s1 = 0.0, s2 = 0.0;
  for (int k = 0; k < n; ++k) {
    const double m = lo + k * step, w = std::exp(lp[k] - top) * (k == 0 || k == n - 1 ? 0.5 : 1.0);
    z += w;
    s1 += w * m;
    s2 += w * m * m;
  }
  Exact e;
  e.mean = s1 / z;
  e.var = s2 / z - e.mean * e.mean;
  return e;
}

// The drift the test's Kalman filter assumes is the model's.
TEST(InnovationKalman, TheLinearDriftIsTheModels) {
  Linear P(false);
  for (const double x : {-1.0, 0.3, 2.5})
    for (int s = 0; s < 3; ++s) {
      const double* u = P.U.data() + s * Linear::nU;
      const double a = P.para[0] * u[0] * P.para[7] + P.para[21] * u[1] * P.para[28];
      const double b = P.para[0] * u[0] + P.para[21] * u[1];
      EXPECT_NEAR(mrb::first_component_drift(&x, P.para.data(), P.X.data(), u), a - b * x, 1e-12);
    }
}

// The chain: every iteration one path update with the observed points (the occasions' values
// then copied into eta) and three moves of target1 alone with the bridge innovations held; its
// mean and mean square deviation of target1 against the exact ones. Standard errors by batch
// means over 100 batches of the chain after its burn-in (each batch some 40 autocorrelation
// times long), that is the chain's own sd over the square root of its effective sample size; a
// check fails beyond 4 standard errors (about 6e-5 two-sided per check, 8 checks).
void check_chain(bool missing, double reg, unsigned long seed) {
  Linear P(missing);
  const Exact ex = exact_posterior(P);
  ASSERT_GT(ex.var, 0.0);
  // The data must say much more than the prior, or the test would not see a move that ignores them.
  ASSERT_LT(ex.var, 0.25 * P.prior2[7]);
  mrbt::TestEnv te(static_cast<long>(seed), seed);
  mrb::PathWork pw(te.console, 1);
  mrb::JointScratch sc;
  double L[36] = {};
  L[1 + 6 * 1] = 1.0;  // target1 alone (the second of kInterceptIndex)
  mrb::InnovationStep step;
  step.scale = 2.0 * std::sqrt(ex.var);
  step.L = L;
  step.reg = reg;
  mrb::JointState s = P.state();
  const mrb::LatentPaths lp = P.paths();
  const mrb::Occasions oc = P.occasions();
  const mrb::PathCounts counts{P.ACCy.data(), P.ACCy_bs.data()};
  const int burn = 2000, batches = 100, per_batch = 1000;
  long long tried = 0, accepted = 0;
  std::vector<double> b1, b2;
  double sum1 = 0.0, sum2 = 0.0;
  for (int it = 0; it < burn + batches * per_batch; ++it) {
    mrb::bridge_update_with_observed(te.env, pw, lp, oc, P.para.data(), reg, counts);
    for (int i = 0; i < Linear::nsub; ++i)
      for (int v = 1; v <= P.nseg[i]; ++v) P.eta[i * Linear::maxocc + v] = P.Y[i * Linear::npt + P.obs[i][v]];
    for (int k = 0; k < 3; ++k) {
      const mrb::MoveOutcome o = mrb::intercepts_bridge_move(te.env, sc, s, step);
      ++tried;
      accepted += o.accepted;
    }
    if (it < burn) continue;
    const double m = P.para[7];
    sum1 += m;
    sum2 += (m - ex.mean) * (m - ex.mean);
    if ((it - burn + 1) % per_batch == 0) {
      b1.push_back(sum1 / per_batch);
      b2.push_back(sum2 / per_batch);
      sum1 = sum2 = 0.0;
    }
  }
  const std::string what = std::string(missing ? "missing items" : "every item") + ", reg " + std::to_string(reg);
  const double rate = static_cast<double>(accepted) / static_cast<double>(tried);
  EXPECT_GT(rate, 0.1) << what << ": too few moves accepted for the test to have power";
  EXPECT_LT(rate, 0.95) << what;
  auto mean_se = [](const std::vector<double>& b, double& mean, double& se) {
    mean = 0.0;
    for (double v : b) mean += v;
    mean /= static_cast<double>(b.size());
    double ss = 0.0;
    for (double v : b) ss += (v - mean) * (v - mean);
    se = std::sqrt(ss / (static_cast<double>(b.size()) - 1.0) / static_cast<double>(b.size()));
  };
  double m1, se1, m2, se2;
  mean_se(b1, m1, se1);
  mean_se(b2, m2, se2);
  EXPECT_LE(std::fabs(m1 - ex.mean), 4.0 * se1)
      << what << ": mean " << m1 << " +- " << se1 << ", exact " << ex.mean << " (sd " << std::sqrt(ex.var) << ")";
  EXPECT_LE(std::fabs(m2 - ex.var), 4.0 * se2)
      << what << ": variance " << m2 << " +- " << se2 << ", exact " << ex.var;
  // The chain's standard error is small against the posterior sd (it has power).
  EXPECT_LT(se1, 0.05 * std::sqrt(ex.var)) << what;
}

TEST(InnovationKalman, WithThePathUpdateTheChainHasTheExactPosterior) {
  check_chain(false, 0.0, 31);
  check_chain(true, 0.5, 32);
}

}  // namespace
