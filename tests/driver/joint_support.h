// Shared pieces of the joint-distribution tests (Geweke 2004): the test problem's prior, its
// marginal-conditional simulator written from the model's definition, the state in the
// workspace's layouts, the quantities compared, and the comparison of chains with the simulator
// by ESS-based z scores against a Bonferroni bound.
#pragma once

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/host.h"
#include "driver/analysis.h"
#include "posterior/diagnostics.h"
#include "support/example_inputs.h"

namespace jointt {

constexpr int kNpara = 43, kNy = 3, kNX = 7, kNU = 2;
constexpr double kFamilyAlpha = 1e-3;

// ---------------------------------------------------------------------------------------------
// The problem.

struct Prior {
  double mean[kNpara], var[kNpara];
  double mu_mean = 0.0, mu_var = 1.0;       // items 2 and 3 (item 1's intercept is 0)
  double alpha = 10.0, beta = 2.0;          // SIG ~ inverse gamma (alpha, beta), every item
  double lam_mean = 1.0, lam_var = 1.0;     // items 2 and 3: N(lam_mean, SIG lam_var)
};

inline Prior base_prior() {
  Prior p;
  for (int k = 0; k < kNpara; ++k) {
    p.mean[k] = 0.0;
    p.var[k] = 0.04;
  }
  // Intercepts: rate, target, exponent of each pull; the diffusion variance rate. Exponents
  // below 1/2 keep the drift sublinear, so the Euler paths have every moment.
  const struct { int k; double mean, var; } c[] = {{0, 0.5, 0.09}, {7, -1.0, 0.25}, {14, 0.25, 0.01},
                                                   {21, 0.5, 0.09}, {28, 1.0, 0.25}, {35, 0.25, 0.01},
                                                   {42, 0.2, 0.0025}};
  for (const auto& q : c) {
    p.mean[q.k] = q.mean;
    p.var[q.k] = q.var;
  }
  return p;
}

// The analysis prior that a simulated or imported file carries (mat/simulate.cpp, para_prior),
// with the first target's intercept centred at -1: rate intercepts N(0.5, 1), target intercepts
// N(-1, 4) and N(0, 4), exponent intercepts N(0.5, 0.25), covariate coefficients N(0, 1), the
// diffusion variance rate N(0.5, 1); free intercepts N(0, 10), free loadings N(1, 10 SIG),
// error variances inverse gamma (2, 0.2). Wide: its exponents reach 1.5 and beyond, so that on
// a grid of steps 0.5 one draw in seven has an Euler path beyond 10^6 and about one in seventy a
// path that overflows. intercept_sd_factor multiplies the sd of every intercept and of the
// diffusion variance rate.
inline Prior file_prior(double intercept_sd_factor = 1.0) {
  Prior p;
  for (int k = 0; k < kNpara; ++k) {
    p.mean[k] = 0.0;
    p.var[k] = 1.0;
  }
  const struct { int k; double mean, var; } c[] = {{0, 0.5, 1.0},  {7, -1.0, 4.0}, {14, 0.5, 0.25}, {21, 0.5, 1.0},
                                                   {28, 0.0, 4.0}, {35, 0.5, 0.25}, {42, 0.5, 1.0}};
  const double f2 = intercept_sd_factor * intercept_sd_factor;
  for (const auto& q : c) {
    p.mean[q.k] = q.mean;
    p.var[q.k] = q.var * f2;
  }
  p.mu_mean = 0.0;
  p.mu_var = 10.0 * f2;
  p.alpha = 2.0;
  p.beta = 0.2;
  p.lam_mean = 1.0;
  p.lam_var = 10.0;
  return p;
}

// Subject i's predictor of group g (rate 1, target 1, exponent 1, rate 2, target 2, exponent 2):
// seven coefficients from para[7g], the pull's own covariate (x[0] for the first pull, x[1] for
// the second) in the second place, then x[2 ... 6].
inline double predictor(const double* para, int g, const double* x) {
  const int b = 7 * g;
  double s = para[b] + para[b + 1] * (g < 3 ? x[0] : x[1]);
  for (int c = 2; c < 7; ++c) s += para[b + c] * x[c];
  return s;
}

// Drift at state v with inputs u: per pull rate * u * sgn(D) * |D|^(2 exponent), D = target - v.
inline double drift(const double* para, const double* x, double v, const double* u) {
  double b = 0.0;
  for (int p = 0; p < 2; ++p) {
    const double rate = predictor(para, 3 * p, x), target = predictor(para, 3 * p + 1, x),
                 expo = predictor(para, 3 * p + 2, x);
    const double D = target - v;
    if (D != 0.0) b += rate * u[p] * (D > 0 ? 1.0 : -1.0) * std::pow(std::fabs(D), 2.0 * expo);
  }
  return b;
}

// ---------------------------------------------------------------------------------------------
// The state in the workspace's layouts, and the simulator.

struct Grid {
  int nsub = 0, npt = 0, maxocc = 0;
  std::vector<double> X, dt, U;              // nsub*7, nsub*(npt-1), nsub*(npt-1)*2
  std::vector<std::vector<int>> occ;         // each subject's occasion grid indices
  std::vector<unsigned char> observed;       // the analysis' flags (mrb::ObservedItems); empty: all
};

struct State {
  double para[kNpara], mu[kNy], lamb[kNy], sig[kNy];
  std::vector<double> path;  // nsub*npt
  std::vector<double> y;     // (nsub*maxocc) x ny column-major; occasion 0 not used
};

inline Grid grid_of(const mrb::Workspace& ws) {
  Grid g;
  g.nsub = ws.nsub;
  g.npt = ws.npt;
  g.maxocc = ws.maxocc;
  g.X.assign(ws.X.get(), ws.X.get() + static_cast<std::size_t>(ws.nsub) * ws.nX);
  const std::size_t nsteps = static_cast<std::size_t>(ws.nsub) * (ws.npt - 1);
  g.dt.assign(ws.dt.get(), ws.dt.get() + nsteps);
  g.U.assign(ws.U.get(), ws.U.get() + nsteps * kNU);
  for (int i = 0; i < ws.nsub; ++i) {
    std::vector<int> o;
    for (int v = 0; v <= ws.nseg[i]; ++v) o.push_back(ws.obsidx[i][v]);
    g.occ.push_back(o);
  }
  const mrb::ObservedItems obs = ws.observed();
  if (!obs.complete()) g.observed.assign(obs.flag, obs.flag + static_cast<std::size_t>(ws.nsub) * ws.maxocc * kNy);
  return g;
}

inline bool feasible(const double* para, const Grid& g) {
  for (int i = 0; i < g.nsub; ++i)
    for (int grp : {0, 2, 3, 5})
      if (predictor(para, grp, g.X.data() + static_cast<std::size_t>(i) * kNX) < 0.0) return false;
  return para[42] > 0.0;
}

// y given the path and the measurement model.
inline void simulate_measurements(gsl_rng* r, const Grid& g, State& s) {
  const std::size_t ldo = static_cast<std::size_t>(g.nsub) * g.maxocc;
  s.y.assign(ldo * kNy, 0.0);
  for (int i = 0; i < g.nsub; ++i)
    for (std::size_t v = 1; v < g.occ[static_cast<std::size_t>(i)].size(); ++v) {
      const double x = s.path[static_cast<std::size_t>(i) * g.npt + g.occ[static_cast<std::size_t>(i)][v]];
      const std::size_t row = static_cast<std::size_t>(i) * g.maxocc + v;
      for (int m = 0; m < kNy; ++m)
        s.y[row + m * ldo] = g.observed.empty() || g.observed[row * kNy + m] != 0
                                 ? s.mu[m] + s.lamb[m] * x + gsl_ran_gaussian(r, std::sqrt(s.sig[m]))
                                 : std::nan("");
    }
}

// True when every number of the state is finite. A measurement that is not observed is NaN by
// design; with the path and the parameters finite, a measurement can only be NaN that way, so
// only an infinite one counts.
inline bool all_finite(const State& s) {
  for (int k = 0; k < kNpara; ++k)
    if (!std::isfinite(s.para[k])) return false;
  for (int m = 0; m < kNy; ++m)
    if (!std::isfinite(s.mu[m]) || !std::isfinite(s.lamb[m]) || !std::isfinite(s.sig[m])) return false;
  for (double v : s.path)
    if (!std::isfinite(v)) return false;
  for (double v : s.y)
    if (std::isinf(v)) return false;
  return true;
}

// The largest |value| of the state's path.
inline double largest_path_value(const State& s) {
  double m = 0.0;
  for (double v : s.path) m = std::max(m, std::fabs(v));
  return m;
}

// A draw of the joint law as the model defines it.
inline State simulate_once(gsl_rng* r, const Grid& g, const Prior& pr) {
  State s;
  do {
    for (int k = 0; k < kNpara; ++k) s.para[k] = pr.mean[k] + gsl_ran_gaussian(r, std::sqrt(pr.var[k]));
  } while (!feasible(s.para, g));
  for (int m = 0; m < kNy; ++m) {
    s.sig[m] = 1.0 / gsl_ran_gamma(r, pr.alpha, 1.0 / pr.beta);
    s.mu[m] = m == 0 ? 0.0 : pr.mu_mean + gsl_ran_gaussian(r, std::sqrt(pr.mu_var));
    s.lamb[m] = m == 0 ? 1.0 : pr.lam_mean + gsl_ran_gaussian(r, std::sqrt(s.sig[m] * pr.lam_var));
  }
  s.path.assign(static_cast<std::size_t>(g.nsub) * g.npt, 0.0);
  const double sd_rate = std::sqrt(s.para[42]);
  for (int i = 0; i < g.nsub; ++i) {
    const std::vector<int>& o = g.occ[static_cast<std::size_t>(i)];
    double* x = s.path.data() + static_cast<std::size_t>(i) * g.npt;
    const double* Xi = g.X.data() + static_cast<std::size_t>(i) * kNX;
    for (int k = o.front(); k < o.back(); ++k) {
      const std::size_t step = static_cast<std::size_t>(i) * (g.npt - 1) + k;
      const double h = g.dt[step];
      x[k + 1] = x[k] + drift(s.para, Xi, x[k], g.U.data() + step * kNU) * h + sd_rate * std::sqrt(h) * gsl_ran_gaussian(r, 1.0);
    }
  }
  simulate_measurements(r, g, s);
  return s;
}


// A draw of the joint law conditioned on a state that doubles can hold and on every path value
// within path_bound: a draw with a number that is not finite (an Euler path that overflowed,
// under a wide prior's large exponents) or a path value beyond the bound is drawn again. Under
// the narrow priors no draw is ever redrawn. Under the wide ones the arithmetic of the model
// itself gives out far out (a residual whose square overflows makes the current state's
// log-density -inf, and the conjugate draws stop with " choldc failed" once a latent value's
// square overflows), so the wide cases test the joint law within a bound and count the chains'
// steps beyond it. rejected, when given, counts the draws redrawn.
inline State simulate(gsl_rng* r, const Grid& g, const Prior& pr, long* rejected = nullptr, double path_bound = HUGE_VAL) {
  for (;;) {
    State s = simulate_once(r, g, pr);
    if (all_finite(s) && largest_path_value(s) <= path_bound) return s;
    if (rejected) ++*rejected;
  }
}

inline void put_measurements(mrb::Analysis& a, const State& s) {
  for (std::size_t k = 0; k < s.y.size(); ++k) a.ws.Yobs[k] = s.y[k];
}

inline void put_state(mrb::Analysis& a, const State& s) {
  mrb::Workspace& ws = a.ws;
  for (int k = 0; k < kNpara; ++k) ws.para[k] = s.para[k];
  for (int m = 0; m < kNy; ++m) {
    ws.mu[m] = s.mu[m];
    ws.Lamb[m] = s.lamb[m];
    ws.SIG[m] = s.sig[m];
  }
  for (std::size_t k = 0; k < s.path.size(); ++k) ws.Y[k] = s.path[k];
  for (int i = 0; i < ws.nsub; ++i)
    for (int v = 0; v <= ws.nseg[i]; ++v)
      ws.eta[static_cast<std::size_t>(i) * ws.maxocc + v] = s.path[static_cast<std::size_t>(i) * ws.npt + ws.obsidx[i][v]];
  put_measurements(a, s);
  a.paths_changed();
}

inline void get_state(const mrb::Analysis& a, State& s) {
  const mrb::Workspace& ws = a.ws;
  for (int k = 0; k < kNpara; ++k) s.para[k] = ws.para[k];
  for (int m = 0; m < kNy; ++m) {
    s.mu[m] = ws.mu[m];
    s.lamb[m] = ws.Lamb[m];
    s.sig[m] = ws.SIG[m];
  }
  for (std::size_t k = 0; k < s.path.size(); ++k) s.path[k] = ws.Y[k];
}

// ---------------------------------------------------------------------------------------------
// The quantities compared.

struct Quantity {
  std::string name;
  std::function<double(const State&)> f;
};

// The path points and measurements both sets of quantities compare, per subject: the first
// imputed point, occasion 1, the end point (and for subject 1 the last imputed point), item 1 at
// the last occasion and item 2 at occasion 1; path(name, index into path), measure(name, index
// into y).
template <class Path, class Measure>
void path_and_measurement_points(const Grid& g, Path path, Measure measure) {
  const std::size_t ldo = static_cast<std::size_t>(g.nsub) * g.maxocc;
  for (int i = 0; i < g.nsub; ++i) {
    const std::vector<int>& o = g.occ[static_cast<std::size_t>(i)];
    const std::size_t base = static_cast<std::size_t>(i) * g.npt;
    const std::string who = "subject " + std::to_string(i + 1) + " ";
    const int nocc = static_cast<int>(o.size()) - 1;
    std::vector<std::pair<std::string, int>> points = {{"x first imputed point", o[0] + 1},
                                                       {"x occasion 1", o[1]},
                                                       {"x end point", o.back()}};
    if (i == 0) points.push_back({"x last imputed point", o.back() - 1});
    for (const auto& p : points) path(who + p.first, base + static_cast<std::size_t>(p.second));
    const std::size_t last = static_cast<std::size_t>(i) * g.maxocc + nocc, first = static_cast<std::size_t>(i) * g.maxocc + 1;
    measure(who + "y[1] at the last occasion", last);
    measure(who + "y[2] at occasion 1", first + ldo);
  }
}

// With squares_of_heavy false the squares of the loadings, the error variances and the
// measurements are left out: under a prior whose error variances have no finite second moment
// (an inverse-gamma shape of 2 or less) their squares have no finite variance.
inline std::vector<Quantity> quantities(const Grid& g, bool squares_of_heavy = true) {
  std::vector<Quantity> q;
  auto with_square = [&](const std::string& name, std::function<double(const State&)> f) {
    q.push_back({name, f});
    q.push_back({name + "^2", [f](const State& s) { const double v = f(s); return v * v; }});
  };
  auto heavy = [&](const std::string& name, std::function<double(const State&)> f) {
    if (squares_of_heavy)
      with_square(name, f);
    else
      q.push_back({name, f});
  };
  const char* names[] = {"rate1.intercept", "target1.intercept", "exponent1.intercept", "rate2.intercept",
                         "target2.intercept", "exponent2.intercept", "sigma2"};
  const int idx[] = {0, 7, 14, 21, 28, 35, 42};
  for (int j = 0; j < 7; ++j) {
    const int k = idx[j];
    with_square(names[j], [k](const State& s) { return s.para[k]; });
  }
  with_square("rate1 coefficient 1", [](const State& s) { return s.para[1]; });
  with_square("target2 coefficient 3", [](const State& s) { return s.para[31]; });
  for (int m : {1, 2}) {
    with_square("mu[" + std::to_string(m + 1) + "]", [m](const State& s) { return s.mu[m]; });
    heavy("Lamb[" + std::to_string(m + 1) + "]", [m](const State& s) { return s.lamb[m]; });
  }
  for (int m = 0; m < kNy; ++m) heavy("SIG[" + std::to_string(m + 1) + "]", [m](const State& s) { return s.sig[m]; });
  path_and_measurement_points(
      g, [&](const std::string& name, std::size_t at) { with_square(name, [at](const State& s) { return s.path[at]; }); },
      [&](const std::string& name, std::size_t at) { heavy(name, [at](const State& s) { return s.y[at]; }); });
  return q;
}

// The quantities for a prior under which the paths and measurements have no finite moments
// (file_prior): the parameters and their squares (the normal priors give them every moment), mu
// and its square, the free loadings (their squares have no finite variance under error variances
// of shape 2), log SIG and its square, and bounded functions of the path points and measurements:
// atan and the indicator of a positive value, which have every moment whatever the tails.
inline std::vector<Quantity> bounded_quantities(const Grid& g) {
  std::vector<Quantity> q;
  auto with_square = [&](const std::string& name, std::function<double(const State&)> f) {
    q.push_back({name, f});
    q.push_back({name + "^2", [f](const State& s) { const double v = f(s); return v * v; }});
  };
  auto bounded = [&](const std::string& name, std::function<double(const State&)> f) {
    // A value that is not a number (an Euler path beyond the range of doubles) counts as 0.
    q.push_back({"atan " + name, [f](const State& s) { const double v = f(s); return std::isnan(v) ? 0.0 : std::atan(v); }});
    q.push_back({name + " > 0", [f](const State& s) { return f(s) > 0.0 ? 1.0 : 0.0; }});
  };
  const char* names[] = {"rate1.intercept", "target1.intercept", "exponent1.intercept", "rate2.intercept",
                         "target2.intercept", "exponent2.intercept", "sigma2"};
  const int idx[] = {0, 7, 14, 21, 28, 35, 42};
  for (int j = 0; j < 7; ++j) {
    const int k = idx[j];
    with_square(names[j], [k](const State& s) { return s.para[k]; });
  }
  with_square("rate1 coefficient 1", [](const State& s) { return s.para[1]; });
  with_square("target2 coefficient 3", [](const State& s) { return s.para[31]; });
  for (int m : {1, 2}) {
    with_square("mu[" + std::to_string(m + 1) + "]", [m](const State& s) { return s.mu[m]; });
    q.push_back({"Lamb[" + std::to_string(m + 1) + "]", [m](const State& s) { return s.lamb[m]; }});
  }
  for (int m = 0; m < kNy; ++m) with_square("log SIG[" + std::to_string(m + 1) + "]", [m](const State& s) { return std::log(s.sig[m]); });
  path_and_measurement_points(
      g, [&](const std::string& name, std::size_t at) { bounded(name, [at](const State& s) { return s.path[at]; }); },
      [&](const std::string& name, std::size_t at) { bounded(name, [at](const State& s) { return s.y[at]; }); });
  return q;
}

class QuietHost : public mrb::Host {
 public:
  explicit QuietHost(long seed) : seed_(seed) {}
  void write(const char*, std::size_t) override {}
  long seed() override { return seed_; }

 private:
  long seed_;
};

inline long scale_factor() {
  const char* s = std::getenv("MRBRIDGE_JOINT_SCALE");
  const long v = s ? std::atol(s) : 1;
  return v >= 1 ? v : 1;
}
inline int thread_count() {
  const char* s = std::getenv("MRBRIDGE_JOINT_THREADS");
  const int v = s ? std::atoi(s) : 1;
  return v >= 1 ? v : 1;
}


// Means of the quantities over n independent simulator draws (with their standard errors).
struct Exact {
  std::vector<double> mean, se;
  long draws = 0, nonfinite = 0;  // draws kept; draws redrawn (not finite, or beyond the bound)
  long beyond = 0;                // draws with a path value beyond 10^6
};
inline Exact exact_moments(const Grid& g, const Prior& truth, const std::vector<Quantity>& q, long n, unsigned long seed,
                           double path_bound = HUGE_VAL) {
  gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(r, seed);
  Exact e;
  e.draws = n;
  std::vector<double> sum(q.size(), 0.0), sum2(q.size(), 0.0);
  for (long d = 0; d < n; ++d) {
    const State s = simulate(r, g, truth, &e.nonfinite, path_bound);
    if (!(largest_path_value(s) <= 1e6)) ++e.beyond;
    for (std::size_t k = 0; k < q.size(); ++k) {
      const double v = q[k].f(s);
      sum[k] += v;
      sum2[k] += v * v;
    }
  }
  gsl_rng_free(r);
  for (std::size_t k = 0; k < q.size(); ++k) {
    const double m = sum[k] / n;
    e.mean.push_back(m);
    e.se.push_back(std::sqrt(std::max(0.0, sum2[k] / n - m * m) / n));
  }
  return e;
}

// The inputs of an analysis with prior pr: the example problem's grid (subject 0: occasions at
// grid points 0 2 4 6, subject 1: 0 3 5; steps 0.5; both inputs 1), three items, occasions'
// values in the state (use_bound 1), one iteration without burn-in, covariates X (nsub rows of
// 7), nres = resolution + 1, first latent values 0.
inline mrbt::ExampleInputs analysis_inputs(int nsub, const std::vector<double>& X, int resolution, const Prior& pr) {
  mrbt::ExampleInputs ex(nsub);
  ex.set_scalar(mrbt::kNiter, 1).set_scalar(mrbt::kNburn, 0).set_scalar(mrbt::kNres, resolution + 1);
  ex.set_scalar(mrbt::kUseBound, 1).set_scalar(mrbt::kPWithin, 1.0).set_scalar(mrbt::kNrep, 1);
  ex.set_data(mrbt::kX, X);
  std::vector<double> prior(static_cast<std::size_t>(kNpara) * 3);
  for (int k = 0; k < kNpara; ++k) {
    prior[static_cast<std::size_t>(k)] = pr.mean[k];
    prior[static_cast<std::size_t>(k + kNpara)] = pr.var[k];
    prior[static_cast<std::size_t>(k + 2 * kNpara)] = 1.0;
  }
  ex.set_data(mrbt::kPrior, prior, kNpara, 3);
  ex.set_data(mrbt::kMuPrior, {0.0, pr.mu_mean, pr.mu_mean, 1.0, pr.mu_var, pr.mu_var});
  ex.set_data(mrbt::kLamMean, {1.0, pr.lam_mean, pr.lam_mean}, kNy, 1);
  ex.set_data(mrbt::kLamVar, {1.0, pr.lam_var, pr.lam_var}, kNy, 1);
  ex.set_data(mrbt::kSigPrior, {pr.alpha, pr.alpha, pr.alpha, pr.beta, pr.beta, pr.beta});
  ex.set_data(mrbt::kMu0, {0.0, 0.0, 0.0});
  ex.set_data(mrbt::kLamb0, {1.0, 1.0, 1.0}, kNy, 1);
  // A feasible start (the state is replaced by a simulator draw before the first cycle).
  std::vector<double> para0(kNpara, 0.0);
  for (int k : {0, 14, 21, 35}) para0[static_cast<std::size_t>(k)] = pr.mean[k];
  para0[42] = pr.mean[42];
  ex.set_data(mrbt::kPara0, para0);
  // First latent values 0 (grid point 0 of every subject), so the paths start at 0.
  std::vector<double> y0 = ex.data_cell(mrbt::kY0).values;
  std::fill(y0.begin(), y0.end(), 0.0);
  ex.set_data(mrbt::kY0, y0);
  std::vector<double> eta0 = ex.data_cell(mrbt::kEta0).values;
  std::fill(eta0.begin(), eta0.end(), 0.0);
  ex.set_data(mrbt::kEta0, eta0);
  return ex;
}

// The comparison of one run: every quantity that moved, its chain mean with the standard error
// from the chains' ESS against the simulator's mean, and the largest |z|.
struct Comparison {
  std::string name;
  double chain_mean, chain_se, ess, exact_mean, exact_se, z;
};
struct Compared {
  std::vector<Comparison> rows;
  double bound = 0;  // the Bonferroni bound on |z| for a family-wise kFamilyAlpha
  double max_abs_z = 0;
  std::string worst;
  std::vector<std::string> unmoved;  // quantities the run never changed (not compared)
};

// series[c][k]: chain c's values (or batch means) of quantity k. With se_from_chain_means the
// standard error is that of the chains' means, which are independent and identically distributed
// (every chain starts from its own simulator draw and has the same length): right however slowly
// the chains mix, for many chains; else it comes from the chains' ESS.
inline Compared compare(const std::vector<std::vector<std::vector<double>>>& series, const std::vector<Quantity>& q, const Exact& ex_m,
                        bool se_from_chain_means = false) {
  Compared res;
  const std::size_t nchains = series.size();
  for (std::size_t k = 0; k < q.size(); ++k) {
    mrb::Chains chains(nchains);
    double sum = 0.0, sum2 = 0.0, n = 0.0;
    bool moved = false;
    for (std::size_t c = 0; c < nchains; ++c) {
      chains[c] = series[c][k];
      for (double v : chains[c]) {
        sum += v;
        sum2 += v * v;
        n += 1.0;
        moved = moved || v != chains[c].front();
      }
    }
    // A quantity that the run never changes keeps each chain's start, a simulator draw: it can
    // say nothing about the run (a move alone leaves most of the state as it is).
    if (!moved) {
      res.unmoved.push_back(q[k].name);
      continue;
    }
    const double mean = sum / n, var = std::max(0.0, sum2 / n - mean * mean);
    double ess = 0.0, se = 0.0;
    if (se_from_chain_means) {
      double s1 = 0.0, s2 = 0.0;
      for (const std::vector<double>& ch : chains) {
        double cm = 0.0;
        for (double v : ch) cm += v;
        cm /= static_cast<double>(ch.size());
        s1 += cm;
        s2 += cm * cm;
      }
      const double m = static_cast<double>(nchains), cmean = s1 / m;
      const double between = std::max(0.0, (s2 - m * cmean * cmean) / (m - 1.0));
      se = std::sqrt(between / m);
      ess = se > 0.0 ? var / (se * se) : 0.0;
    } else {
      ess = mrb::ess_basic(chains);
      se = std::sqrt(var / ess);
    }
    Comparison c{q[k].name, mean, se, ess, ex_m.mean[k], ex_m.se[k], 0.0};
    const double combined = std::sqrt(se * se + c.exact_se * c.exact_se);
    c.z = combined > 0.0 ? (mean - c.exact_mean) / combined : 0.0;
    if (std::fabs(c.z) > res.max_abs_z) {
      res.max_abs_z = std::fabs(c.z);
      res.worst = c.name;
    }
    res.rows.push_back(c);
  }
  res.bound = gsl_cdf_ugaussian_Qinv(kFamilyAlpha / (2.0 * static_cast<double>(res.rows.size())));
  return res;
}

}  // namespace jointt
