// Joint-distribution tests of both samplers (Geweke 2004, "Getting it right: joint distribution
// tests of posterior simulators", JASA 99).
//
// Two simulators of the joint law p(theta, x, y) of the parameters theta (para, the measurement
// model's intercepts, loadings and error variances), the latent path x and the measurements y:
//
// - Marginal-conditional: independent draws, theta from its prior (normals restricted to the
//   constraint set by rejection; normal intercepts; inverse-gamma error variances; normal
//   loadings given them), x by Euler-Maruyama from each subject's fixed first point, y given
//   x and theta. Written here from the model's definition, with nothing of the sampler's code.
// - Successive-conditional: from a marginal-conditional draw, repeat: y from p(y | theta, x);
//   then one update cycle of the sampler given y. A cycle that keeps the posterior p(theta, x | y)
//   keeps the joint law, so every step of the chain is again a draw from it.
//
// Both give the means of g(theta, x, y) for a table of quantities (the parameters, a few path
// points and measurements, and their squares); a correct sampler makes them agree. The chains'
// standard errors come from their multi-chain effective sample size (mrb::ess_basic over the
// independent chains), the simulator's from its independent draws; z = difference / combined
// standard error. A run fails when any |z| passes the Bonferroni bound for a family-wise false
// alarm of kFamilyAlpha over its quantities.
//
// Cases (a table): one subject with covariates 0, so the scale move runs; two subjects with
// different covariates, so it is off; the second resolution's grid (its steps halved); two
// subjects with missing measurements (a fixed pattern, every item of one occasion among them). Each
// runs the efficient cycle whole, each of its parts alone (efficient.h, EfficientSampler::parts:
// the twelve moves, the path update, the conjugate draws), the whole cycle with adapted kernels
// fed in and frozen, and the standard cycle. Positive controls: the analysis' prior of the
// first target intercept with its mean moved by half a prior sd, or its sd halved, while the
// simulator keeps the true prior: those runs must fail.
//
// The cross-resolution move is not run (p_within = 1): it proposes stored draws of the previous
// resolution's posterior given the same data, which the successive-conditional chain, whose data
// change at every step, cannot provide.
//
// Size: the environment variable MRBRIDGE_JOINT_SCALE multiplies every chain's length (default 1,
// the make-test size) and MRBRIDGE_JOINT_THREADS runs the chains of one run on that many threads
// (default 1; the results do not depend on it). tests/long/joint_distribution.sh runs the long
// version.
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "posterior/diagnostics.h"
#include "driver/analysis.h"
#include "driver/efficient.h"
#include "driver/grid.h"
#include "driver/inputs.h"
#include "driver/schedule.h"
#include "driver_test_support.h"
#include "support/example_inputs.h"

namespace {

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

Prior base_prior() {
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

// Subject i's predictor of group g (rate 1, target 1, exponent 1, rate 2, target 2, exponent 2):
// seven coefficients from para[7g], the pull's own covariate (x[0] for the first pull, x[1] for
// the second) in the second place, then x[2 ... 6].
double predictor(const double* para, int g, const double* x) {
  const int b = 7 * g;
  double s = para[b] + para[b + 1] * (g < 3 ? x[0] : x[1]);
  for (int c = 2; c < 7; ++c) s += para[b + c] * x[c];
  return s;
}

// Drift at state v with inputs u: per pull rate * u * sgn(D) * |D|^(2 exponent), D = target - v.
double drift(const double* para, const double* x, double v, const double* u) {
  double b = 0.0;
  for (int p = 0; p < 2; ++p) {
    const double rate = predictor(para, 3 * p, x), target = predictor(para, 3 * p + 1, x),
                 expo = predictor(para, 3 * p + 2, x);
    const double D = target - v;
    if (D != 0.0) b += rate * u[p] * (D > 0 ? 1.0 : -1.0) * std::pow(std::fabs(D), 2.0 * expo);
  }
  return b;
}

// The prior with the rate and exponent intercepts and the diffusion variance rate close to their
// bound 0, so that the constraints cut most proposals of the moves that change them.
Prior near_bounds_prior() {
  Prior p = base_prior();
  for (int k : {0, 21}) {
    p.mean[k] = 0.1;
    p.var[k] = 0.04;
  }
  for (int k : {14, 35}) {
    p.mean[k] = 0.05;
    p.var[k] = 0.01;
  }
  p.mean[42] = 0.05;
  p.var[42] = 0.0025;
  return p;
}

struct Case {
  std::string name;
  int nsub;
  std::vector<double> X;  // nsub rows of 7
  int resolution;         // 0, or 1 (the grid of the second resolution)
  Prior truth;            // the prior of the simulator and, unless a control changes it, the analysis
  // Missing measurements, {subject, occasion, item} (0-based): NaN in the analysis' data and in
  // every draw of the simulator, a fixed pattern.
  std::vector<std::vector<int>> missing = {};
};

Case one_subject() { return {"one subject, covariates 0", 1, std::vector<double>(kNX, 0.0), 0, base_prior()}; }
Case near_bounds() {
  return {"one subject, covariates 0, near the bounds", 1, std::vector<double>(kNX, 0.0), 0, near_bounds_prior()};
}
Case two_subjects() {
  std::vector<double> X(2 * kNX, 0.0);
  const double x0[7] = {0.4, -0.3, 0.2, 0.0, -0.1, 0.3, 0.0}, x1[7] = {-0.2, 0.5, 0.0, 0.3, 0.1, -0.2, 0.2};
  for (int c = 0; c < kNX; ++c) {
    X[static_cast<std::size_t>(c)] = x0[c];
    X[static_cast<std::size_t>(kNX + c)] = x1[c];
  }
  return {"two subjects, different covariates", 2, X, 0, base_prior()};
}
Case second_resolution() { return {"one subject, second resolution", 1, std::vector<double>(kNX, 0.0), 1, base_prior()}; }
// Two subjects with a third of the measurements missing: every item at subject 1's second
// occasion (a middle one), item 3 at its last, item 1 at subject 2's first occasion after the start.
Case missing_items() {
  Case c = two_subjects();
  c.name = "two subjects, missing items";
  c.missing = {{0, 2, 0}, {0, 2, 1}, {0, 2, 2}, {0, 3, 2}, {1, 1, 0}};
  return c;
}

// Inputs of an analysis with prior `pr`: the example problem's grid (subject 0: occasions at grid
// points 0 2 4 6, subject 1: 0 3 5; steps 0.5; both inputs 1), three items, occasions' values in
// the state (use_bound 1), no burn-in.
mrbt::ExampleInputs inputs_for(const Case& c, const Prior& pr) {
  mrbt::ExampleInputs ex(c.nsub);
  ex.set_scalar(mrbt::kNiter, 1).set_scalar(mrbt::kNburn, 0).set_scalar(mrbt::kNres, c.resolution + 1);
  ex.set_scalar(mrbt::kUseBound, 1).set_scalar(mrbt::kPWithin, 1.0).set_scalar(mrbt::kNrep, 1);
  ex.set_data(mrbt::kX, c.X);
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
  for (const std::vector<int>& m : c.missing)
    ex.data_cell(mrbt::kYobs).values.at(static_cast<std::size_t>((m[0] * 4 + m[1]) * kNy + m[2])) = std::nan("");
  return ex;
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

Grid grid_of(const mrb::Workspace& ws) {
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

bool feasible(const double* para, const Grid& g) {
  for (int i = 0; i < g.nsub; ++i)
    for (int grp : {0, 2, 3, 5})
      if (predictor(para, grp, g.X.data() + static_cast<std::size_t>(i) * kNX) < 0.0) return false;
  return para[42] > 0.0;
}

// y given the path and the measurement model.
void simulate_measurements(gsl_rng* r, const Grid& g, State& s) {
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

// A draw of the joint law.
State simulate(gsl_rng* r, const Grid& g, const Prior& pr) {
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

void put_measurements(mrb::Analysis& a, const State& s) {
  for (std::size_t k = 0; k < s.y.size(); ++k) a.ws.Yobs[k] = s.y[k];
}

void put_state(mrb::Analysis& a, const State& s) {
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

void get_state(const mrb::Analysis& a, State& s) {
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

std::vector<Quantity> quantities(const Grid& g) {
  std::vector<Quantity> q;
  auto with_square = [&](const std::string& name, std::function<double(const State&)> f) {
    q.push_back({name, f});
    q.push_back({name + "^2", [f](const State& s) { const double v = f(s); return v * v; }});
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
    with_square("Lamb[" + std::to_string(m + 1) + "]", [m](const State& s) { return s.lamb[m]; });
  }
  for (int m = 0; m < kNy; ++m) with_square("SIG[" + std::to_string(m + 1) + "]", [m](const State& s) { return s.sig[m]; });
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
    for (const auto& p : points) {
      const std::size_t at = base + static_cast<std::size_t>(p.second);
      with_square(who + p.first, [at](const State& s) { return s.path[at]; });
    }
    const std::size_t last = static_cast<std::size_t>(i) * g.maxocc + nocc, first = static_cast<std::size_t>(i) * g.maxocc + 1;
    with_square(who + "y[1] at the last occasion", [last](const State& s) { return s.y[last]; });
    with_square(who + "y[2] at occasion 1", [first, ldo](const State& s) { return s.y[first + ldo]; });
  }
  return q;
}

// ---------------------------------------------------------------------------------------------
// The runs.

class QuietHost : public mrb::Host {
 public:
  explicit QuietHost(long seed) : seed_(seed) {}
  void write(const char*, std::size_t) override {}
  long seed() override { return seed_; }

 private:
  long seed_;
};

enum class Kernel { Efficient, EfficientAdapted, Standard };

struct ChainRun {
  std::string name;
  Kernel kernel = Kernel::Efficient;
  unsigned parts = mrb::EfficientSampler::kAllParts;
  // A positive control changes the analysis' prior (the simulator keeps the case's).
  std::function<void(Prior&)> wrong_prior;
  int chains = 8, steps = 1000;   // per chain, before MRBRIDGE_JOINT_SCALE
  unsigned long seed = 1;
};

// Adapted kernels, as a burn-in could have left them, fed in: correlated factors, scales away
// from the start.
void feed_adapted_kernels(mrb::EfficientSampler& e) {
  for (int k = 0; k < mrb::kEfficientBlocks; ++k) {
    mrb::AdaptiveKernel& K = e.block[k];
    const int g = K.g;
    for (int c = 0; c < g; ++c)
      for (int r = 0; r < g; ++r)
        K.L[static_cast<std::size_t>(r + g * c)] = r == c ? 0.08 + 0.01 * r : (r > c ? 0.02 * ((r + c) % 3 - 1) : 0.0);
    K.L[static_cast<std::size_t>(g * g - 1)] = k == 7 || k == 6 ? 0.02 : K.L[static_cast<std::size_t>(g * g - 1)];
    K.sigma.scale = 2.4;
    K.shaped = true;
  }
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < 6; ++r) e.intercepts.L[static_cast<std::size_t>(r + 6 * c)] = r == c ? 0.1 : (r == c + 1 ? -0.04 : 0.0);
  e.intercepts.sigma.scale = 1.2;
  e.intercepts.shaped = true;
  e.sigma2_tau.scale = 0.4;
  e.shift_tau.scale = 0.3;
  e.scale_tau.scale = 0.15;
}

long scale_factor() {
  const char* s = std::getenv("MRBRIDGE_JOINT_SCALE");
  const long v = s ? std::atol(s) : 1;
  return v >= 1 ? v : 1;
}
int thread_count() {
  const char* s = std::getenv("MRBRIDGE_JOINT_THREADS");
  const int v = s ? std::atoi(s) : 1;
  return v >= 1 ? v : 1;
}

struct Comparison {
  std::string name;
  double chain_mean, chain_se, ess, exact_mean, exact_se, z;
};

struct Result {
  std::vector<Comparison> rows;
  double bound = 0;  // the Bonferroni bound on |z|
  double max_abs_z = 0;
  std::string worst;
  double seconds = 0;
  long long steps = 0;
  std::vector<long long> attempts, accepted;
  std::vector<std::string> unmoved;  // quantities the run never changed (not compared)
};

// One chain group: chains c0, c0 + stride, ... of the run, on an analysis of their own.
void run_chains(const Case& cs, const ChainRun& run, const mrbt::ExampleInputs& ex, int c0, int stride, int nchains, long steps, long batch,
                const std::vector<Quantity>& q, std::vector<std::vector<std::vector<double>>>& series,
                std::vector<long long>& attempts, std::vector<long long>& accepted) {
  QuietHost host(static_cast<long>(1000 + 37 * c0 + run.seed));
  mrb::GeneratorState gen;
  mrb::RunOptions opt;
  opt.sampler = run.kernel == Kernel::Standard ? mrb::Sampler::Standard : mrb::Sampler::Efficient;
  const mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
  mrb::Analysis a(in, host, gen, opt);
  mrb::begin_resolution(a, 0);
  for (int r = 1; r <= cs.resolution; ++r) {
    mrb::end_resolution(a, r - 1);
    mrb::begin_resolution(a, r);
  }
  if (a.efficient) {
    mrb::efficient_begin_resolution(a, cs.resolution);
    a.efficient->parts = run.parts;
    if (run.kernel == Kernel::EfficientAdapted) feed_adapted_kernels(*a.efficient);
  }
  const Grid g = grid_of(a.ws);
  const Prior& truth = cs.truth;
  gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
  for (int c = c0; c < nchains; c += stride) {
    gsl_rng_set(r, run.seed * 7919 + static_cast<unsigned long>(c) * 104729 + 17);
    State s = simulate(r, g, truth);
    put_state(a, s);
    std::vector<std::vector<double>>& out = series[static_cast<std::size_t>(c)];
    std::vector<double> acc(q.size(), 0.0);
    for (long t = 0; t < steps; ++t) {
      simulate_measurements(r, g, s);
      put_measurements(a, s);
      if (a.efficient)
        mrb::efficient_cycle(a, cs.resolution);
      else
        mrb::update_cycle(a, cs.resolution);
      get_state(a, s);
      for (std::size_t k = 0; k < q.size(); ++k) acc[k] += q[k].f(s);
      if ((t + 1) % batch == 0)
        for (std::size_t k = 0; k < q.size(); ++k) {
          out[k][static_cast<std::size_t>(t / batch)] = acc[k] / static_cast<double>(batch);
          acc[k] = 0.0;
        }
    }
  }
  gsl_rng_free(r);
  if (a.efficient)
    for (int k = 0; k < mrb::kEfficientMoves; ++k) {
      attempts[static_cast<std::size_t>(k)] += a.efficient->attempts[k];
      accepted[static_cast<std::size_t>(k)] += a.efficient->accepted[k];
    }
}

// Means of the quantities over n independent simulator draws (with their standard errors).
struct Exact {
  std::vector<double> mean, se;
};
Exact exact_moments(const Grid& g, const Prior& truth, const std::vector<Quantity>& q, long n, unsigned long seed) {
  gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(r, seed);
  std::vector<double> sum(q.size(), 0.0), sum2(q.size(), 0.0);
  for (long d = 0; d < n; ++d) {
    const State s = simulate(r, g, truth);
    for (std::size_t k = 0; k < q.size(); ++k) {
      const double v = q[k].f(s);
      sum[k] += v;
      sum2[k] += v * v;
    }
  }
  gsl_rng_free(r);
  Exact e;
  for (std::size_t k = 0; k < q.size(); ++k) {
    const double m = sum[k] / n;
    e.mean.push_back(m);
    e.se.push_back(std::sqrt(std::max(0.0, sum2[k] / n - m * m) / n));
  }
  return e;
}

Result run_case(const Case& cs, const ChainRun& run) {
  const auto t0 = std::chrono::steady_clock::now();
  Prior analysis = cs.truth;
  if (run.wrong_prior) run.wrong_prior(analysis);
  const mrbt::ExampleInputs ex = inputs_for(cs, analysis);
  const long steps = run.steps * scale_factor();
  // A long run keeps batch means of `batch` steps, at most kKept per chain: the standard error of
  // the mean is that of the batch means, from their ESS (a batch of one step below kKept steps).
  constexpr long kKept = 4000;
  const long batch = std::max<long>(1, steps / kKept), kept = steps / batch;
  // The grid, as the analysis builds it.
  Grid g;
  {
    QuietHost host(1);
    mrb::GeneratorState gen;
    const mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
    mrb::Analysis a(in, host, gen, mrb::RunOptions());
    mrb::begin_resolution(a, 0);
    for (int r = 1; r <= cs.resolution; ++r) {
      mrb::end_resolution(a, r - 1);
      mrb::begin_resolution(a, r);
    }
    g = grid_of(a.ws);
  }
  const std::vector<Quantity> q = quantities(g);
  std::vector<std::vector<std::vector<double>>> series(
      static_cast<std::size_t>(run.chains), std::vector<std::vector<double>>(q.size(), std::vector<double>(static_cast<std::size_t>(kept))));
  const int nthreads = std::min(thread_count(), run.chains);
  std::vector<std::vector<long long>> att(static_cast<std::size_t>(nthreads), std::vector<long long>(mrb::kEfficientMoves, 0)),
      acc = att;
  std::vector<std::thread> pool;
  for (int t = 0; t < nthreads; ++t)
    pool.emplace_back([&, t] {
      run_chains(cs, run, ex, t, nthreads, run.chains, kept * batch, batch, q, series, att[static_cast<std::size_t>(t)], acc[static_cast<std::size_t>(t)]);
    });
  for (std::thread& th : pool) th.join();

  // The simulator: at least as many independent draws as the chains' steps, so that its error
  // is the smaller part.
  const long nexact = std::min<long>(20000000, std::max<long>(200000, 2 * steps * run.chains));
  const Exact ex_m = exact_moments(g, cs.truth, q, nexact, 4242 + run.seed);

  Result res;
  res.steps = kept * batch * run.chains;
  res.attempts.assign(mrb::kEfficientMoves, 0);
  res.accepted.assign(mrb::kEfficientMoves, 0);
  for (int t = 0; t < nthreads; ++t)
    for (int k = 0; k < mrb::kEfficientMoves; ++k) {
      res.attempts[static_cast<std::size_t>(k)] += att[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
      res.accepted[static_cast<std::size_t>(k)] += acc[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
    }
  for (std::size_t k = 0; k < q.size(); ++k) {
    mrb::Chains chains(static_cast<std::size_t>(run.chains));
    double sum = 0.0, sum2 = 0.0, n = 0.0;
    bool moved = false;
    for (int c = 0; c < run.chains; ++c) {
      chains[static_cast<std::size_t>(c)] = series[static_cast<std::size_t>(c)][k];
      for (double v : chains[static_cast<std::size_t>(c)]) {
        sum += v;
        sum2 += v * v;
        n += 1.0;
        moved = moved || v != chains[static_cast<std::size_t>(c)].front();
      }
    }
    // A quantity that the run never changes keeps each chain's start, a simulator draw: it can
    // say nothing about the run (a move alone leaves most of the state as it is).
    if (!moved) {
      res.unmoved.push_back(q[k].name);
      continue;
    }
    const double mean = sum / n, var = std::max(0.0, sum2 / n - mean * mean);
    const double ess = mrb::ess_basic(chains);
    const double se = std::sqrt(var / ess);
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
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return res;
}

std::string report(const Case& cs, const ChainRun& run, const Result& r, bool all_rows) {
  std::string s;
  char line[400];
  std::snprintf(line, sizeof line, "JOINT %s | %s: %lld steps, %zu quantities (%zu unmoved), max |z| %.2f (%s), bound %.2f, %.1f s\n",
                cs.name.c_str(), run.name.c_str(), r.steps, r.rows.size(), r.unmoved.size(), r.max_abs_z, r.worst.c_str(), r.bound,
                r.seconds);
  s += line;
  for (const Comparison& c : r.rows) {
    if (!all_rows && std::fabs(c.z) < 2.5) continue;
    std::snprintf(line, sizeof line, "  %-40s chain %12.6g +- %-10.3g (ESS %9.0f)  exact %12.6g +- %-10.3g  z %+6.2f\n",
                  c.name.c_str(), c.chain_mean, c.chain_se, c.ess, c.exact_mean, c.exact_se, c.z);
    s += line;
  }
  return s;
}

bool verbose() { return std::getenv("MRBRIDGE_JOINT_VERBOSE") != nullptr; }

// MRBRIDGE_JOINT_ONLY=text keeps the runs whose name contains text (for the long version).
bool selected(const ChainRun& run) {
  const char* only = std::getenv("MRBRIDGE_JOINT_ONLY");
  return only == nullptr || run.name.find(only) != std::string::npos;
}

// The run must pass: every |z| within the bound, and each move it runs accepted now and then
// (a move that never moves would pass unseen).
void expect_passes(const Case& cs, const ChainRun& run) {
  const Result r = run_case(cs, run);
  std::printf("%s", report(cs, run, r, verbose()).c_str());
  std::fflush(stdout);
  for (const Comparison& c : r.rows)
    EXPECT_LE(std::fabs(c.z), r.bound) << cs.name << " | " << run.name << ": " << c.name << " chain " << c.chain_mean
                                       << " +- " << c.chain_se << ", exact " << c.exact_mean << " +- " << c.exact_se
                                       << ", z " << c.z;
  if (run.kernel != Kernel::Standard)
    for (int k = 0; k < mrb::kEfficientMoves; ++k)
      if (r.attempts[static_cast<std::size_t>(k)] > 0) {
        EXPECT_GT(r.accepted[static_cast<std::size_t>(k)], r.attempts[static_cast<std::size_t>(k)] / 100)
            << cs.name << " | " << run.name << ": " << mrb::kEfficientMoveNames[k] << " accepted "
            << r.accepted[static_cast<std::size_t>(k)] << " of " << r.attempts[static_cast<std::size_t>(k)];
      }
}

// A positive control must fail: some |z| beyond the bound.
void expect_fails(const Case& cs, const ChainRun& run) {
  const Result r = run_case(cs, run);
  std::printf("%s", report(cs, run, r, verbose()).c_str());
  std::fflush(stdout);
  EXPECT_GT(r.max_abs_z, r.bound) << cs.name << " | " << run.name << ": the wrong prior went unseen";
}

// The parts of the efficient cycle, each alone.
struct Part {
  const char* name;
  int bit;
};
const Part kParts[] = {
    {"rate1", 0},   {"target1", 1}, {"exponent1", 2}, {"rate2", 3}, {"target2", 4}, {"exponent2", 5},
    {"sigma2+targets", 6}, {"intercepts+sigma2", 7}, {"sigma2+path", 8}, {"intercepts+path", 9},
    {"shift", 10},  {"scale", 11},  {"path update", mrb::EfficientSampler::kPathUpdatePart},
    {"conjugate draws", mrb::EfficientSampler::kConjugatePart}};

std::vector<ChainRun> passing_runs(const Case& cs) {
  std::vector<ChainRun> runs;
  ChainRun whole;
  whole.name = "efficient, whole cycle";
  whole.chains = 8;
  whole.steps = 1500;
  whole.seed = 11;
  runs.push_back(whole);
  ChainRun adapted = whole;
  adapted.name = "efficient, whole cycle, adapted kernels frozen";
  adapted.kernel = Kernel::EfficientAdapted;
  adapted.seed = 12;
  runs.push_back(adapted);
  ChainRun standard;
  standard.name = "standard cycle";
  standard.kernel = Kernel::Standard;
  standard.chains = 8;
  standard.steps = 3000;
  standard.seed = 13;
  runs.push_back(standard);
  for (const Part& p : kParts) {
    if (p.bit == 11 && cs.nsub > 1) continue;  // the scale move is off for these covariates
    ChainRun alone;
    alone.name = std::string("efficient, ") + p.name + " alone";
    alone.parts = 1u << p.bit;
    // Alone, a move leaves most quantities where each chain started: many short chains.
    alone.chains = 100;
    alone.steps = 200;
    alone.seed = 100 + static_cast<unsigned long>(p.bit);
    runs.push_back(alone);
  }
  return runs;
}

class JointDistribution : public ::testing::TestWithParam<int> {};

Case case_of(int k) {
  switch (k) {
    case 0: return one_subject();
    case 1: return near_bounds();
    case 2: return two_subjects();
    case 3: return second_resolution();
    default: return missing_items();
  }
}

TEST_P(JointDistribution, BothSamplersEachMoveAloneAndWhole) {
  const Case cs = case_of(GetParam());
  const drvt::TempDir tmp("joint");
  drvt::InDir in(tmp.path);
  for (const ChainRun& run : passing_runs(cs))
    if (selected(run)) expect_passes(cs, run);
}

std::string case_name(const ::testing::TestParamInfo<int>& i) {
  const char* names[] = {"OneSubjectCovariates0", "OneSubjectNearTheBounds", "TwoSubjectsMixedCovariates", "SecondResolution",
                         "TwoSubjectsMissingItems"};
  return names[i.param];
}

INSTANTIATE_TEST_SUITE_P(Cases, JointDistribution, ::testing::Values(0, 1, 2, 3, 4), case_name);

// Positive controls: the analysis believes a wrong prior for target1.intercept.
TEST(JointDistributionControls, AWrongPriorFailsForBothSamplers) {
  const Case cs = one_subject();
  const drvt::TempDir tmp("jointctl");
  drvt::InDir in(tmp.path);
  const double sd = std::sqrt(cs.truth.var[7]);
  for (Kernel k : {Kernel::Efficient, Kernel::Standard}) {
    const std::string who = k == Kernel::Efficient ? "efficient" : "standard";
    ChainRun shifted;
    shifted.kernel = k;
    shifted.name = who + ", target1 prior mean + 0.5 sd";
    shifted.wrong_prior = [sd](Prior& p) { p.mean[7] += 0.5 * sd; };
    shifted.chains = 8;
    shifted.steps = k == Kernel::Efficient ? 500 : 1000;
    shifted.seed = 21;
    expect_fails(cs, shifted);
    ChainRun narrow = shifted;
    narrow.name = who + ", target1 prior sd halved";
    narrow.wrong_prior = [](Prior& p) { p.var[7] /= 4.0; };
    narrow.seed = 22;
    expect_fails(cs, narrow);
  }
}

}  // namespace
