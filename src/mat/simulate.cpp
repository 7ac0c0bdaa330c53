// Simulated data sets: Euler-Maruyama paths of the model's drift and diffusion, measurements
// from the linear measurement model, starting values and priors.
#include "mat/simulate.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "base/usage.h"
#include "base/host.h"
#include "model/drift.h"
#include "model/model.h"

namespace mrb {

namespace {

constexpr int kNpara = 43, kNy = 3, kNX = 7, kNU = 2;

struct RngDeleter {
  void operator()(gsl_rng* r) const { gsl_rng_free(r); }
};

// The true parameter vector: intercepts only, every covariate coefficient 0.
std::vector<double> true_para() {
  std::vector<double> p(kNpara, 0.0);
  p[0] = SimTruth::rate1;
  p[7] = SimTruth::target1;
  p[14] = SimTruth::exponent1;
  p[21] = SimTruth::rate2;
  p[28] = SimTruth::target2;
  p[35] = SimTruth::exponent2;
  p[42] = SimTruth::diffusion;
  return p;
}

// Starting values: positive rate and exponent intercepts with zero coefficients, so every
// subject's rate and exponent predictors are non-negative whatever its covariates.
std::vector<double> start_para() {
  std::vector<double> p(kNpara, 0.0);
  p[0] = 0.4;
  p[7] = 0.5;
  p[14] = 0.5;
  p[21] = 0.4;
  p[28] = -0.5;
  p[35] = 0.5;
  p[42] = 0.5;
  return p;
}

// Prior of para: npara x 3 (mean, variance, type 1 = normal), proper and weakly informative.
MatArray para_prior() {
  MatArray a(kNpara, 3);
  for (int k = 0; k < kNpara; ++k) {
    double mean = 0.0, var = 1.0;  // covariate coefficients
    int within = k % 7;
    if (k == 42) {
      mean = 0.5, var = 1.0;  // diffusion rate (kept positive by its block's constraint)
    } else if (within == 0) {
      int group = k / 7;  // 0 rate, 1 target, 2 exponent of component 1; 3, 4, 5 of component 2
      if (group == 0 || group == 3) mean = 0.5, var = 1.0;
      if (group == 1 || group == 4) mean = 0.0, var = 4.0;
      if (group == 2 || group == 5) mean = 0.5, var = 0.25;
    }
    a.at(k, 0) = mean;
    a.at(k, 1) = var;
    a.at(k, 2) = 1.0;
  }
  return a;
}

// Calibration prior of para (truth_from_prior): npara x 3 like para_prior, narrow enough that
// the two pulls keep their labels (target means 8 prior sd apart) and that the block moves,
// whose step lengths are fixed, mix within a short run. Covariate coefficients N(0, 1).
MatArray calibration_prior() {
  MatArray a(kNpara, 3);
  for (int k = 0; k < kNpara; ++k) {
    a.at(k, 0) = 0.0;
    a.at(k, 1) = 1.0;
    a.at(k, 2) = 1.0;
  }
  const struct { int k; double mean, var; } at[] = {
      {0, 0.5, 0.01},  {7, 1.0, 0.0625},  {14, 0.5, 0.01},  // rate, target, exponent of pull 1
      {21, 0.3, 0.01}, {28, -1.0, 0.0625}, {35, 0.5, 0.01},  // of pull 2
      {42, 0.3, 0.01}};                                   // diffusion rate
  for (const auto& e : at) {
    a.at(e.k, 0) = e.mean;
    a.at(e.k, 1) = e.var;
  }
  return a;
}

// A normal prior's means as a parameter vector (the calibration run's starting values).
std::vector<double> prior_means(const MatArray& prior) {
  std::vector<double> p(kNpara);
  for (int k = 0; k < kNpara; ++k) p[k] = prior.values[k];
  return p;
}

// para drawn from a normal prior, element by element in order; the rate and exponent intercepts
// and the diffusion rate are redrawn until positive: with all covariates 0 that is the region
// the block moves keep (each subject's rate and exponent predictor, and the diffusion rate,
// non-negative).
std::vector<double> draw_para(gsl_rng* r, const MatArray& prior) {
  std::vector<double> p(kNpara);
  for (int k = 0; k < kNpara; ++k) {
    const bool positive = drift::positive_with_zero_covariates(k);
    const double mean = prior.values[k], sd = std::sqrt(prior.values[kNpara + k]);
    do p[k] = mean + gsl_ran_gaussian(r, sd);
    while (positive && !(p[k] > 0.0));
  }
  return p;
}

// Measurement-model prior written to the file (cells 16-19), used for the truth_from_prior draws.
constexpr double kMuPriorMean = 0.0, kMuPriorVar = 10.0;      // free intercepts
constexpr double kLambPriorMean = 1.0, kLambPriorVar = 10.0;  // free loadings: N(mean, var*SIG)
constexpr double kSigShape = 2.0, kSigScale = 0.2;            // error variances: inverse gamma

// Inputs of the calibration data (truth_from_prior): pull 1 alone acts in the even observation
// intervals, pull 2 alone in the odd ones, so that each pull is seen on its own.
constexpr double kSwitched[2][kNU] = {{1.0, 0.0}, {0.0, 1.0}};

MatArray column3(double a, double b, double c) { return MatArray::column({a, b, c}); }

}  // namespace

void check_sim_config(const SimConfig& c) {
  auto bad = [](const std::string& m) { return UsageError("simulate", m); };
  if (c.subjects < 1 || c.subjects > 100000) throw bad("--subjects needs a whole number from 1 to 100000");
  if (c.occasions < 2 || c.occasions > 10000) throw bad("--occasions needs a whole number from 2 to 10000");
  if (c.steps < 1 || c.steps > 10000) throw bad("--steps needs a whole number from 1 to 10000");
  if (c.resolutions < 1 || c.resolutions > 12) throw bad("--resolutions needs a whole number from 1 to 12");
  if (c.iterations < 1) throw bad("--iterations needs a whole number of at least 1");
  if (c.burn_in < 0 || c.burn_in >= c.iterations)
    throw bad("--burn-in needs a whole number from 0 to iterations - 1 (" +
              std::to_string(c.iterations - 1) + "): at least one draw must be stored");
  // Finest grid of the analysis: (occasions - 1) * steps * 2^(resolutions-1) steps per subject.
  double finest = static_cast<double>(c.subjects) * (c.occasions - 1) * c.steps *
                  std::ldexp(1.0, c.resolutions - 1);
  if (finest > 5e7)
    throw bad("the finest grid would have " + std::to_string(static_cast<long long>(finest)) +
              " steps in all (subjects x (occasions-1) x steps x 2^(resolutions-1)); at most 50000000");
  if (c.seed < 1 || c.seed > 4294967295UL) throw bad("--seed needs a whole number from 1 to 4294967295");
}

Simulation simulate(const SimConfig& c) {
  check_sim_config(c);
  const int nsub = c.subjects, K = c.occasions, M = c.steps, maxocc = K;
  const int nseg = K - 1, npt0 = nseg * M + 1;
  const bool from_prior = c.truth_from_prior;
  const bool design = from_prior || c.informative_design;
  // The simulated path's grid: the first resolution's, or with truth_from_prior the last one's
  // (every step halved resolutions - 1 times, as the analysis does).
  const int halvings = from_prior ? c.resolutions - 1 : 0;
  const int Mf = M << halvings, nptf = nseg * Mf + 1;
  std::unique_ptr<gsl_rng, RngDeleter> rng(gsl_rng_alloc(gsl_rng_mt19937));
  if (!rng) fail("mrbridge:alloc", "out of memory: could not create the simulation's generator");
  gsl_rng_set(rng.get(), c.seed);
  gsl_rng* r = rng.get();

  const MatArray prior = from_prior ? calibration_prior() : para_prior();
  double tmu[kNy], tlamb[kNy], tsig[kNy];
  for (int m = 0; m < kNy; ++m) tmu[m] = SimTruth::mu[m], tlamb[m] = SimTruth::lamb[m], tsig[m] = SimTruth::sig[m];
  std::vector<double> para;
  if (from_prior) {
    para = draw_para(r, prior);
    // Item 0 has intercept 0 and loading 1 held fixed; items 1 and 2 are free.
    tmu[0] = 0.0;
    tlamb[0] = 1.0;
    for (int m = 0; m < kNy; ++m) tsig[m] = kSigScale / gsl_ran_gamma(r, kSigShape, 1.0);
    for (int m = 1; m < kNy; ++m) {
      tmu[m] = kMuPriorMean + gsl_ran_gaussian(r, std::sqrt(kMuPriorVar));
      tlamb[m] = kLambPriorMean + gsl_ran_gaussian(r, std::sqrt(kLambPriorVar * tsig[m]));
    }
  } else {
    para = true_para();
  }
  const double U1[kNU] = {1.0, 1.0};
  // Stationary law of the two linear pulls (exponents 0.5): the start of every path.
  const drift::StationaryLaw law0 = drift::linear_stationary_law(
      SimTruth::rate1, SimTruth::target1, SimTruth::rate2, SimTruth::target2, SimTruth::diffusion);
  const double mean0 = law0.mean, sd0 = law0.sd;

  Simulation s;
  s.config = c;
  MatArray X(kNX, nsub), path(nsub, nptf), tgrid(nsub, nptf), times(nsub, K), eta(nsub, K);
  MatArray dt(npt0 - 1, nsub);
  s.yobs.assign(static_cast<std::size_t>(nsub) * K * kNy, 0.0);
  s.eta_true.assign(static_cast<std::size_t>(nsub) * K, 0.0);

  // Subject by subject, so that a subject's data do not depend on how many follow it.
  for (int i = 0; i < nsub; ++i) {
    double* x = &X.values[static_cast<std::size_t>(i) * kNX];
    if (!design)
      for (int q = 0; q < kNX; ++q)
        x[q] = q == 2 ? (gsl_rng_uniform(r) < 0.5 ? 0.0 : 1.0) : gsl_ran_gaussian(r, 1.0);
    double t = 0.0;
    times.at(i, 0) = 0.0;
    for (int v = 0; v < nseg; ++v) {
      double len = SimTruth::interval_min +
                   (SimTruth::interval_max - SimTruth::interval_min) * gsl_rng_uniform(r);
      for (int k = 0; k < M; ++k) dt.at(v * M + k, i) = len / M;
      t += len;
      times.at(i, v + 1) = t;
    }
    // Euler-Maruyama on the grid of Mf steps per interval.
    double y = from_prior ? gsl_ran_gaussian(r, 1.0) : mean0 + sd0 * gsl_ran_gaussian(r, 1.0);
    double tk = 0.0;
    path.at(i, 0) = y;
    tgrid.at(i, 0) = 0.0;
    for (int k = 0; k + 1 < nptf; ++k) {
      double h = std::ldexp(dt.at(k >> halvings, i), -halvings);
      const double* u = design ? kSwitched[((k >> halvings) / M) % 2] : U1;
      double mu = first_component_drift(&y, para.data(), x, u);
      double var = diffusion_rate(&y, para.data()) * h;
      y = y + mu * h + std::sqrt(var) * gsl_ran_gaussian(r, 1.0);
      tk += h;
      path.at(i, k + 1) = y;
      tgrid.at(i, k + 1) = tk;
    }
    for (int v = 0; v < K; ++v) {
      double e = path.at(i, v * Mf);
      eta.at(i, v) = e;
      s.eta_true[static_cast<std::size_t>(i) * K + v] = e;
      for (int m = 0; m < kNy; ++m)
        s.yobs[(static_cast<std::size_t>(i) * K + v) * kNy + m] =
            tmu[m] + tlamb[m] * e + std::sqrt(tsig[m]) * gsl_ran_gaussian(r, 1.0);
    }
  }

  // Starting values of the measurement model and the latent values they imply. With
  // truth_from_prior: item 0's measurement (intercept 0 and loading 1 are fixed), and at the
  // first occasion the true value, which no update moves.
  const double lamb0[kNy] = {1.0, 1.0, 1.0}, mu0[kNy] = {0.0, 0.0, 0.0}, sig0[kNy] = {0.5, 0.5, 0.5};
  MatArray eta0(1, static_cast<std::size_t>(nsub) * maxocc), Y0(npt0, nsub);
  for (int i = 0; i < nsub; ++i) {
    for (int v = 0; v < K; ++v) {
      const double* yv = &s.yobs[(static_cast<std::size_t>(i) * K + v) * kNy];
      double start = 0.0;
      if (from_prior) {
        start = v == 0 ? eta.at(i, 0) : yv[0];
      } else if (design && v == 0) {
        start = eta.at(i, 0);
      } else {
        for (int m = 0; m < kNy; ++m) start += (yv[m] - mu0[m]) / lamb0[m];
        start /= kNy;
      }
      eta0.values[static_cast<std::size_t>(i) * maxocc + v] = start;
    }
    // Paths start as straight lines between the occasions' implied values (equal steps within
    // an interval, so linear in the grid index is linear in time).
    for (int v = 0; v < nseg; ++v) {
      double a = eta0.values[static_cast<std::size_t>(i) * maxocc + v];
      double b = eta0.values[static_cast<std::size_t>(i) * maxocc + v + 1];
      for (int k = 0; k < M; ++k) Y0.at(v * M + k, i) = a + (b - a) * k / M;
    }
    Y0.at(npt0 - 1, i) = eta0.values[static_cast<std::size_t>(i) * maxocc + nseg];
  }

  // The 16 run scalars.
  const double sc[16] = {static_cast<double>(c.iterations), static_cast<double>(c.burn_in),
                         static_cast<double>(nsub), 1.0, static_cast<double>(maxocc - 1),
                         static_cast<double>(kNpara),
                         0.9,  // p_within
                         static_cast<double>(c.resolutions), static_cast<double>(kNy),
                         1.0,  // use_bound: observed points move with the path
                         0.0,  // unused
                         0.0,  // reg: the plain modified diffusion bridge
                         0.5,  // p_block
                         1.0,  // nrep
                         static_cast<double>(kNX), static_cast<double>(kNU)};
  for (double v : sc) s.scalars.push_back(MatArray::scalar(v));

  // The 26 data arrays.
  s.data.resize(26);
  s.data[0] = Y0;
  s.data[1] = MatArray::column(from_prior ? prior_means(prior) : start_para());
  s.data[2] = dt;
  s.data[3] = MatArray::scalar(0.0);
  s.data[4] = MatArray::scalar(0.0);
  s.data[5] = MatArray(kNpara, 1);
  s.data[6] = prior;
  s.data[7] = MatArray(kNpara, 1);
  s.data[8] = MatArray::scalar(0.0);
  s.data[9] = column3(lamb0[0], lamb0[1], lamb0[2]);
  s.data[10] = column3(0.0, 1.0, 1.0);  // loadings of items 1 and 2 free, item 0 fixed at 1
  s.data[11] = column3(mu0[0], mu0[1], mu0[2]);
  s.data[12] = column3(0.0, 1.0, 1.0);  // intercepts of items 1 and 2 free, item 0 fixed at 0
  s.data[13] = column3(sig0[0], sig0[1], sig0[2]);
  s.data[14] = column3(1.0, 1.0, 1.0);
  MatArray yobs(kNy, static_cast<std::size_t>(nsub) * maxocc, s.yobs);
  s.data[15] = yobs;
  s.data[16] = MatArray(kNy, 2, {kMuPriorMean, kMuPriorMean, kMuPriorMean, kMuPriorVar,
                                 kMuPriorVar, kMuPriorVar});          // intercepts ~ N(0, 10)
  s.data[17] = column3(kLambPriorMean, kLambPriorMean, kLambPriorMean);  // loadings ~ N(1, 10 SIG)
  s.data[18] = column3(kLambPriorVar, kLambPriorVar, kLambPriorVar);
  s.data[19] = MatArray(kNy, 2, {kSigShape, kSigShape, kSigShape, kSigScale, kSigScale,
                                 kSigScale});                         // SIG ~ IG(2, 0.2)
  s.data[20] = eta0;
  s.data[21] = MatArray(nsub, 1, std::vector<double>(nsub, static_cast<double>(nseg)));
  s.data[22] = MatArray::scalar(0.0);
  s.data[23] = X;
  MatArray obsidx(nsub, maxocc);
  for (int i = 0; i < nsub; ++i)
    for (int v = 0; v < maxocc; ++v) obsidx.at(i, v) = static_cast<double>(v * M);
  s.data[24] = obsidx;
  MatArray U(kNU, static_cast<std::size_t>(nsub) * (npt0 - 1),
             std::vector<double>(static_cast<std::size_t>(nsub) * (npt0 - 1) * kNU, 1.0));
  if (design)
    for (int i = 0; i < nsub; ++i)
      for (int k = 0; k + 1 < npt0; ++k)
        for (int q = 0; q < kNU; ++q)
          U.values[(static_cast<std::size_t>(i) * (npt0 - 1) + k) * kNU + q] = kSwitched[(k / M) % 2][q];
  s.data[25] = U;

  s.truth = {{"para", MatArray::column(para)},
             {"mu", column3(tmu[0], tmu[1], tmu[2])},
             {"Lamb", column3(tlamb[0], tlamb[1], tlamb[2])},
             {"SIG", column3(tsig[0], tsig[1], tsig[2])},
             {"eta", eta},
             {"times", times},
             {"path", path},
             {"t", tgrid},
             {"seed", MatArray::scalar(static_cast<double>(c.seed))}};
  return s;
}

void write_simulation(const std::string& command, const std::string& path, const Simulation& s,
                      MatFormat format) {
  MatWriter w(command, path, format);
  w.write_cell("scalars", s.scalars);
  w.write_cell("data", s.data);
  w.write_struct("truth", s.truth);
  w.close();
}

void simulation_views(const Simulation& s, CellView* scalars, CellView* data) {
  cell_view_of(s.scalars, scalars);
  cell_view_of(s.data, data);
}

}  // namespace mrb
