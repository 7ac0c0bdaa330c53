// A small joint posterior for the joint-move tests, with exact draws from it.
//
// Two subjects (d = 1, covariates 0) with occasions at grid points {0, 3, 6} and {0, 2, 5},
// unequal steps, both pulls acting with unequal inputs (the drift is nonlinear: exponents near
// 0.35 and 0.4, so that the scale move's rate factors a^(1-2e) do not cancel), two measured
// items (item 0 intercept 0 and loading 1 held, item 1 intercept and loading drawn), SIG held. Random: the six drift intercepts and sigma2 (normal
// priors, rates, exponents and sigma2 kept >= 0), mu[1], Lamb[1] (N(m0, SIG v0)) and the path
// after each subject's fixed first point. The other 36 elements of para are 0 with a flat prior.
//
// Exact draws by rejection: parameters from their priors, paths by Euler-Maruyama from the
// first points, accepted with probability exp(measurement log-kernel) (the kernel is <= 0).
#pragma once

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "model/model.h"
#include "params/joint_moves.h"

namespace jointt {

struct Problem {
  int nsub = 2, npt = 7, nX = 7, nU = 2, ny = 2, maxocc = 3, npara = 43;
  std::vector<std::vector<int>> obs = {{0, 3, 6}, {0, 2, 5}};
  std::vector<int> nseg = {2, 2};
  std::vector<int*> obsptr;
  std::vector<double> Y, tt, dt, U, X, Yobs, eta, mu, Lamb, SIG, mu_prior, lam_mean, lam_var;
  std::vector<char> mu_moves = {0, 1}, lamb_moves = {0, 1};
  std::vector<double> para, prior1, prior2, ptype;
  double first[2] = {0.3, -0.2};

  Problem() {
    for (auto& o : obs) obsptr.push_back(o.data());
    Y.assign(static_cast<std::size_t>(nsub) * npt, 0.0);
    tt.assign(static_cast<std::size_t>(nsub) * npt, 0.0);
    dt.assign(static_cast<std::size_t>(nsub) * (npt - 1), 0.0);
    U.assign(static_cast<std::size_t>(nsub) * (npt - 1) * nU, 0.0);
    X.assign(static_cast<std::size_t>(nsub) * nX, 0.0);
    const double hs[4] = {0.2, 0.35, 0.25, 0.3};
    const double us[3][2] = {{1.0, 0.6}, {0.4, 1.2}, {0.8, 0.8}};
    for (int i = 0; i < nsub; ++i) {
      double t = 0.0;
      for (int k = 0; k + 1 < npt; ++k) {
        const std::size_t s = static_cast<std::size_t>(i) * (npt - 1) + k;
        dt[s] = hs[(k + i) % 4];
        U[s * nU] = us[(k + 2 * i) % 3][0];
        U[s * nU + 1] = us[(k + 2 * i) % 3][1];
        t += dt[s];
        tt[static_cast<std::size_t>(i) * npt + k + 1] = t;
      }
    }
    const int ldo = nsub * maxocc;
    Yobs.assign(static_cast<std::size_t>(ldo) * ny, 0.0);
    eta.assign(static_cast<std::size_t>(ldo), 0.0);
    const double y0[2][3] = {{0.0, 0.7, 0.4}, {0.0, -0.1, 0.5}};
    const double y1[2][3] = {{0.0, 0.9, 0.5}, {0.0, 0.2, 0.8}};
    for (int i = 0; i < nsub; ++i)
      for (int v = 0; v < maxocc; ++v) {
        Yobs[static_cast<std::size_t>(i) * maxocc + v] = y0[i][v];
        Yobs[static_cast<std::size_t>(i) * maxocc + v + ldo] = y1[i][v];
      }
    mu = {0.0, 0.2};
    Lamb = {1.0, 1.0};
    SIG = {0.5, 0.7};
    mu_prior = {0.0, 0.2, 1.0, 0.5};
    lam_mean = {1.0, 1.0};
    lam_var = {1.0, 0.5};
    para.assign(npara, 0.0);
    prior1.assign(npara, 0.0);
    prior2.assign(npara, 1.0);
    ptype.assign(npara, 0.0);  // flat: the coefficients of the (zero) covariates
    const struct { int k; double mean, var; } pr[] = {{0, 0.6, 0.04},   {7, 1.0, 0.25},
                                                        {14, 0.35, 0.0025}, {21, 0.4, 0.04},
                                                        {28, -0.5, 0.25}, {35, 0.4, 0.0025},
                                                        {42, 0.3, 0.01}};
    for (const auto& p : pr) {
      prior1[p.k] = p.mean;
      prior2[p.k] = p.var;
      ptype[p.k] = 1.0;
      para[p.k] = p.mean;
    }
  }
  Problem(const Problem&) = delete;
  Problem& operator=(const Problem&) = delete;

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
    s.eta = eta.data();
    s.maxocc = maxocc;
    s.ny = ny;
    s.mu = mu.data();
    s.Lamb = Lamb.data();
    s.SIG = SIG.data();
    s.mu_prior = mu_prior.data();
    s.lam_mean = lam_mean.data();
    s.lam_var = lam_var.data();
    s.mu_moves = mu_moves.data();
    s.lamb_moves = lamb_moves.data();
    s.para = para.data();
    s.prior = mrb::ParaPrior{prior1.data(), prior2.data(), ptype.data(), npara};
    return s;
  }

  double normal(gsl_rng* r, double mean, double var, bool positive) {
    double x;
    do x = mean + gsl_ran_gaussian(r, std::sqrt(var));
    while (positive && !(x > 0.0));
    return x;
  }

  // Replaces the random part of the state by an exact draw of the posterior.
  void exact_draw(gsl_rng* r) {
    for (;;) {
      for (int k : {0, 7, 14, 21, 28, 35, 42}) {
        const bool positive = k != 7 && k != 28;
        para[k] = normal(r, prior1[k], prior2[k], positive);
      }
      mu[1] = normal(r, mu_prior[1], mu_prior[3], false);
      Lamb[1] = normal(r, lam_mean[1], SIG[1] * lam_var[1], false);
      for (int i = 0; i < nsub; ++i) {
        double* x = Y.data() + static_cast<std::size_t>(i) * npt;
        x[0] = first[i];
        for (int k = 0; k < obs[i].back(); ++k) {
          const std::size_t s = static_cast<std::size_t>(i) * (npt - 1) + k;
          const double h = dt[s];
          const double b =
              mrb::first_component_drift(x + k, para.data(), X.data() + i * nX, U.data() + s * nU);
          x[k + 1] = x[k] + b * h + std::sqrt(para[42] * h) * gsl_ran_gaussian(r, 1.0);
        }
        for (int v = 0; v <= nseg[i]; ++v)
          eta[static_cast<std::size_t>(i) * maxocc + v] = x[obs[i][v]];
      }
      const mrb::JointState s = state();
      if (gsl_rng_uniform(r) < std::exp(mrb::measurement_loglik(s, eta.data(), mu.data(), Lamb.data())))
        return;
    }
  }
};

}  // namespace jointt
