// Simulate-and-recover test of the whole sampler: calibration of its 90% posterior intervals.
//
// Over repeated calibration data sets (simulate --truth-from-prior) the 90% posterior intervals
// of the last resolution must cover the true diffusion rate (para 42) and the six drift
// intercepts (para 0, 7, 14, 21, 28, 35) at the rate of a calibrated posterior.
//
// Why the coverage is exactly 90% here (simulation-based calibration). Each replicate draws its
// true values from the very prior its analysis uses, and generates the data from the very model
// its analysis assumes at the last resolution: covariates 0 (so the covariate coefficients leave
// the drift), a first latent point given to the analysis (which never moves it) and drawn
// independently of the parameters, inputs that switch the two pulls on in alternate intervals,
// and the Euler-Maruyama path on the last resolution's grid itself, so there is no
// discretisation bias at all. If (truth, data) come from the joint law that the analysis
// conditions, the true value is a draw from the exact posterior given the data, and it falls
// inside the central 90% interval of that posterior with probability 0.90, whatever the data.
// So a sampler that targets the right posterior covers the truth in each replicate with
// probability 0.90 up to MCMC error. A fixed truth would only give 90% asymptotically, for a
// posterior close to normal; this prior is proper and the draws are cheap, so it is not needed.
// The measurement model (free intercepts, loadings, all error variances) is sampled and its
// truth drawn from its prior as well. The calibration prior of para is narrower than the
// default file's: with the default one the two pulls swap labels and the block moves, whose
// step lengths are fixed, need far longer runs along the ridges of the drift parameters.
//
// MCMC error. The interval is the 5% and 95% sample quantiles of 1500 stored draws of one chain
// of a stationary sampler: their tail probabilities are unbiased up to O(1/ESS), so MCMC noise
// widens the spread of the per-replicate coverage but not its mean. What would bias it is a chain
// that has not forgotten its start or does not move, which the guards below catch: per
// parameter, the median over replicates of the tail ESS at least 50 (there the 5% tail of an
// endpoint has MC sd sqrt(0.05*0.95/50) = 0.03) and of the split R-hat at most 1.05, and no
// replicate with a tail ESS below 10 (a stuck chain). A sampler that ignored the data would pass
// any calibration check (its posterior is the prior); the diffusion rate's posterior sd must
// therefore stay well below its prior sd of 0.1 (median ratio below 0.75; the 120 increments
// between occasions alone give about 0.3 sqrt(2/120) / 0.1 = 0.4).
//
// Tolerance. Replicates are independent, so for each parameter p the count C_p of covering
// intervals is Binomial(R, 0.9) under calibration. The 7 parameters of one replicate are
// dependent (their posteriors are correlated), so each is tested alone at alpha/7 with
// alpha = 0.01 (Bonferroni, valid for any dependence): C_p must lie in [lo, hi] with
// P(C < lo) <= alpha/14 and P(C > hi) <= alpha/14, computed from the exact binomial law. With
// R = 40 that is [29, 40] (a calibrated sampler fails a parameter with probability 4e-4): the
// test catches a coverage of 70% with probability 0.56 and of 60% with probability 0.93; a
// too-wide posterior cannot be caught with 40 replicates (0.9^40 = 0.015 > alpha/14), so hi is
// vacuous here.
//
// Cost: 40 replicates of 24 subjects x 6 occasions, 2 resolutions of 3000 iterations (1500
// burn-in), 2 and 4 grid steps per interval, two replicates at a time: about 5 minutes on two
// cores (the time is printed). MRBRIDGE_TEST_JOBS=N runs N at a time; the results do not depend
// on it. Seeds are fixed: replicate k is simulated and analysed with seed kSeed + k.
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>
#include <matio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "posterior/diagnostics.h"
#include "mat/matfile.h"
#include "posterior/results.h"
#include "mat/simulate.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"
#include "model/model.h"

namespace {

using clit::q;

using mrbt::Moments;

// ---------------------------------------------------------------------------------------------
// The premises: the calibration data come from the analysis' own prior and model.

double prior_mean(const mrb::Simulation& s, int k) { return s.data[6].values[k]; }
double prior_var(const mrb::Simulation& s, int k) { return s.data[6].values[43 + k]; }

// Mean and variance of N(m, v) truncated to (0, inf) (or untruncated), from the closed forms
// with a = -m/sd and lambda = phi(a) / (1 - Phi(a)).
void normal_moments(double m, double v, bool positive, double* mean, double* var) {
  const double sd = std::sqrt(v);
  if (!positive) {
    *mean = m, *var = v;
    return;
  }
  const double a = -m / sd;
  const double lambda = gsl_ran_ugaussian_pdf(a) / gsl_cdf_ugaussian_Q(a);
  *mean = m + sd * lambda;
  *var = v * (1 + a * lambda - lambda * lambda);
}

// Truths of many seeds against the prior the file sets up. Each check compares a sample mean with
// its expectation, tolerance 4.5 standard errors (sd/sqrt(n)); normal and nearly normal ones also
// their variance, tolerance 4.5 var sqrt(2/(n-1)). A single check of a correct simulator fails
// with probability below 1e-5.
TEST(CalibrationData, TruthIsDrawnFromThePriorTheFileSetsUp) {
  mrb::SimConfig c;
  c.subjects = 1;
  c.occasions = 2;
  c.steps = 1;
  c.resolutions = 1;
  c.iterations = 2;
  c.burn_in = 1;
  c.truth_from_prior = true;
  const int n = 4000;
  struct Case {
    int k;
    bool positive;  // kept non-negative by its block's constraint
  };
  const Case cases[] = {{0, true}, {7, false}, {14, true}, {21, true}, {28, false},
                        {35, true}, {42, true}, {1, false}, {30, false}};
  std::vector<Moments> para(sizeof cases / sizeof cases[0]);
  Moments inv_sig[3], mu[3], lamb_z[3];
  mrb::Simulation first;
  for (int s = 1; s <= n; ++s) {
    c.seed = 1000 + s;
    mrb::Simulation sim = mrb::simulate(c);
    const auto& t = sim.truth;
    auto field = [&](const char* name) -> const std::vector<double>& {
      for (const auto& f : t)
        if (f.first == name) return f.second.values;
      throw std::runtime_error(name);
    };
    const std::vector<double>& p = field("para");
    for (std::size_t j = 0; j < para.size(); ++j) {
      if (cases[j].positive) {
        ASSERT_GT(p[cases[j].k], 0.0) << "para " << cases[j].k;
      }
      para[j].add(p[cases[j].k]);
    }
    const std::vector<double>& sig = field("SIG");
    const std::vector<double>& m = field("mu");
    const std::vector<double>& l = field("Lamb");
    for (int i = 0; i < 3; ++i) {
      inv_sig[i].add(1.0 / sig[i]);
      mu[i].add(m[i]);
      lamb_z[i].add((l[i] - sim.data[17].values[i]) / std::sqrt(sim.data[18].values[i] * sig[i]));
    }
    if (s == 1) first = sim;
  }
  for (std::size_t j = 0; j < para.size(); ++j) {
    SCOPED_TRACE("para " + std::to_string(cases[j].k));
    double mean, var;
    normal_moments(prior_mean(first, cases[j].k), prior_var(first, cases[j].k), cases[j].positive,
                   &mean, &var);
    EXPECT_NEAR(para[j].mean(), mean, 4.5 * std::sqrt(var / n));
    EXPECT_NEAR(para[j].var(), var, 4.5 * var * std::sqrt(2.0 / (n - 1)));
  }
  // Measurement model (cells 16-19): 1/SIG ~ Gamma(shape a, rate b), mean a/b and sd sqrt(a)/b;
  // free intercepts N(mean, var); free loadings N(m, v SIG), standardised to N(0, 1). Item 0's
  // intercept and loading are held fixed at 0 and 1 by the analysis, and so in the truth.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    const double a = first.data[19].values[i], b = first.data[19].values[3 + i];
    EXPECT_NEAR(inv_sig[i].mean(), a / b, 4.5 * std::sqrt(a) / b / std::sqrt(n));
    if (i == 0) {
      EXPECT_EQ(mu[i].sum, 0.0);
      EXPECT_EQ(lamb_z[i].sum2, 0.0);
      EXPECT_EQ(first.data[12].values[0], 0.0);   // intercept held fixed ...
      EXPECT_EQ(first.data[11].values[0], 0.0);   // ... at 0
      EXPECT_EQ(first.data[10].values[0], 0.0);   // loading held fixed ...
      EXPECT_EQ(first.data[9].values[0], 1.0);    // ... at 1
      continue;
    }
    const double mv = first.data[16].values[3 + i];
    EXPECT_NEAR(mu[i].mean(), first.data[16].values[i], 4.5 * std::sqrt(mv / n));
    EXPECT_NEAR(mu[i].var(), mv, 4.5 * mv * std::sqrt(2.0 / (n - 1)));
    EXPECT_NEAR(lamb_z[i].mean(), 0.0, 4.5 / std::sqrt(n));
    EXPECT_NEAR(lamb_z[i].var(), 1.0, 4.5 * std::sqrt(2.0 / (n - 1)));
  }
}

// One calibration data set: what the analysis is told and assumes is what generated the data.
// The standardised Euler increments of the true path on the last resolution's grid (step lengths
// of cell 2 halved, inputs of cell 25, covariates of cell 23) are N(0, 1): mean within 4.5/sqrt(n),
// variance within 4.5 sqrt(2/(n-1)).
TEST(CalibrationData, PathsFollowTheAnalysisModelOnTheLastGrid) {
  mrb::SimConfig c;
  c.subjects = 300;
  c.occasions = 6;
  c.steps = 2;
  c.resolutions = 2;
  c.seed = 77;
  c.truth_from_prior = true;
  const mrb::Simulation s = mrb::simulate(c);
  const int N = c.subjects, K = c.occasions, M = c.steps, nseg = K - 1;
  const int npt0 = nseg * M + 1, Mf = 2 * M, nptf = nseg * Mf + 1;
  const mrb::MatArray* path = nullptr;
  const mrb::MatArray* para = nullptr;
  for (const auto& f : s.truth) {
    if (f.first == "path") path = &f.second;
    if (f.first == "para") para = &f.second;
  }
  ASSERT_TRUE(path && para);
  ASSERT_EQ(path->rows, static_cast<std::size_t>(N));
  ASSERT_EQ(path->cols, static_cast<std::size_t>(nptf));
  for (double x : s.data[23].values) ASSERT_EQ(x, 0.0);  // no covariates
  Moments z;
  for (int i = 0; i < N; ++i) {
    SCOPED_TRACE(i);
    const double y0 = path->values[i];
    // The first point, which no update moves, is the true one in the starting path and in the
    // starting latent values.
    ASSERT_EQ(s.data[0].values[static_cast<std::size_t>(i) * npt0], y0);
    ASSERT_EQ(s.data[20].values[static_cast<std::size_t>(i) * K], y0);
    for (int k = 0; k + 1 < nptf; ++k) {
      const int kc = k / 2;  // the first-resolution step that k halves
      const double h = s.data[2].values[static_cast<std::size_t>(i) * (npt0 - 1) + kc] / 2;
      const double* u = &s.data[25].values[(static_cast<std::size_t>(i) * (npt0 - 1) + kc) * 2];
      // Pull 1 alone in intervals 0, 2, 4, pull 2 alone in 1, 3.
      ASSERT_EQ(u[0], (kc / M) % 2 == 0 ? 1.0 : 0.0);
      ASSERT_EQ(u[1], (kc / M) % 2 == 0 ? 0.0 : 1.0);
      double y = path->values[i + static_cast<std::size_t>(N) * k];
      double y1 = path->values[i + static_cast<std::size_t>(N) * (k + 1)];
      double mu = mrb::first_component_drift(&y, para->values.data(), &s.data[23].values[i * 7], u);
      z.add((y1 - y - mu * h) / std::sqrt(mrb::diffusion_rate(&y, para->values.data()) * h));
    }
  }
  EXPECT_NEAR(z.mean(), 0.0, 4.5 / std::sqrt(z.n));
  EXPECT_NEAR(z.var(), 1.0, 4.5 * std::sqrt(2.0 / (z.n - 1)));
}

// ---------------------------------------------------------------------------------------------
// The recovery itself.

constexpr int kReplicates = 40;
constexpr long kSeed = 5100;
constexpr int kSubjects = 24, kOccasions = 6, kSteps = 2, kResolutions = 2;
constexpr int kIterations = 3000, kBurnIn = 1500;
constexpr double kAlpha = 0.01;

struct Param {
  int index;
  const char* name;
};
const Param kParams[] = {{42, "sigma2"},          {0, "rate1.intercept"},
                         {7, "target1.intercept"}, {14, "exponent1.intercept"},
                         {21, "rate2.intercept"},  {28, "target2.intercept"},
                         {35, "exponent2.intercept"}};
constexpr int kNumParams = sizeof kParams / sizeof kParams[0];

// para of the 'truth' struct of a simulated input file (43 values; empty when unreadable).
std::vector<double> read_true_para(const std::string& path) {
  std::vector<double> p;
  mat_t* m = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (!m) return p;
  matvar_t* s = Mat_VarRead(m, "truth");
  if (s && s->class_type == MAT_C_STRUCT) {
    matvar_t* f = Mat_VarGetStructFieldByName(s, "para", 0);
    if (f && f->class_type == MAT_C_DOUBLE && f->data) {
      const double* v = static_cast<const double*>(f->data);
      p.assign(v, v + f->dims[0] * f->dims[1]);
    }
  }
  if (s) Mat_VarFree(s);
  Mat_Close(m);
  return p;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : mrb::sorted_quantile(v, 0.5);
}

// Acceptance interval [lo, hi] of a Binomial(n, p) count at level a (a/2 in each tail).
void binomial_bounds(int n, double p, double a, int* lo, int* hi) {
  *lo = 0;
  while (*lo < n && gsl_cdf_binomial_P(*lo, p, n) <= a / 2) ++*lo;  // P(C < lo) <= a/2
  *hi = n;
  while (*hi > 0 && gsl_cdf_binomial_Q(*hi - 1, p, n) <= a / 2) --*hi;  // P(C > hi) <= a/2
}

TEST(Recovery, NinetyPercentIntervalsCoverTheTruthAtTheNominalRate) {
  clit::TempDir dir("recovery");
  int jobs = 2;
  if (const char* e = std::getenv("MRBRIDGE_TEST_JOBS")) jobs = std::max(1, std::atoi(e));

  // One replicate: simulate, analyse, keep the status and the stored draws (the path store of
  // 3000 files per replicate is dropped as soon as the run ends).
  const std::string script = dir.path + "/replicate.sh";
  {
    std::ofstream f(script);
    f << "k=$1\n"
      << "d=" << q(dir.path) << "/rep$k\n"
      << "seed=$((" << kSeed << " + k))\n"
      << "mkdir -p \"$d\" || exit 1\n"
      << clit::runner() << " simulate --truth-from-prior --out \"$d/in.mat\" --subjects "
      << kSubjects << " --occasions " << kOccasions << " --steps " << kSteps
      << " --resolutions " << kResolutions << " --iterations " << kIterations << " --burn-in "
      << kBurnIn << " --seed $seed >\"$d/simulate.log\" 2>&1\n"
      << "status=$?\n"
      << "if [ $status -eq 0 ]; then\n"
      << "  " << clit::runner()
      << " run \"$d/in.mat\" --seed $seed --dir \"$d/run\" >/dev/null 2>\"$d/run.err\"\n"
      << "  status=$?\n"
      << "fi\n"
      << "rm -rf \"$d/run/EY\"\n"
      << "echo $status >\"$d/status\"\n";
  }
  std::string list;
  for (int k = 0; k < kReplicates; ++k) list += std::to_string(k) + "\n";
  {
    std::ofstream f(dir.path + "/replicates.txt");
    f << list;
  }
  const auto t0 = std::chrono::steady_clock::now();
  mrbt::CommandResult r = mrbt::run_command("xargs -P " + std::to_string(jobs) + " -n 1 sh " +
                                            q(script) + " < " + q(dir.path + "/replicates.txt"));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(r.exit_status, 0) << r.err;

  struct Result {
    bool covered = false;
    int side = 0;  // -1 truth below the interval, +1 above
    double truth = 0, q05 = 0, q95 = 0, ess_tail = 0, rhat = 0, sd = 0;
  };
  std::vector<std::vector<Result>> res(kNumParams);
  for (int k = 0; k < kReplicates; ++k) {
    SCOPED_TRACE("replicate " + std::to_string(k) + ", seed " + std::to_string(kSeed + k));
    const std::string d = dir.path + "/rep" + std::to_string(k);
    ASSERT_EQ(mrbt::read_file(d + "/status"), "0\n")
        << mrbt::read_file(d + "/simulate.log") << mrbt::read_file(d + "/run.err");
    const std::vector<double> truth = read_true_para(d + "/in.mat");
    ASSERT_EQ(truth.size(), 43u);
    const mrb::Table draws =
        mrb::read_table(mrb::join_path(d + "/run", "Epara" + std::to_string(kResolutions - 1) + ".txt"), 43);
    ASSERT_EQ(draws.rows, static_cast<std::size_t>(kIterations - kBurnIn));
    for (int p = 0; p < kNumParams; ++p) {
      const mrb::DrawSummary s = mrb::summarise_draws(mrb::Chains{draws.column(kParams[p].index)});
      Result x;
      x.truth = truth[kParams[p].index];
      x.q05 = s.q05;
      x.q95 = s.q95;
      x.covered = x.truth >= s.q05 && x.truth <= s.q95;
      x.side = x.truth < s.q05 ? -1 : (x.truth > s.q95 ? 1 : 0);
      x.ess_tail = s.ess_tail;
      x.rhat = s.rhat;
      x.sd = s.sd;
      res[p].push_back(x);
    }
  }

  // Prior sd of each parameter (cell 6 of the input, the same in every replicate).
  std::unique_ptr<mrb::MatInputs> in = mrb::read_mat_inputs("run", dir.path + "/rep0/in.mat");
  ASSERT_EQ(in->data.elems[6].numel, 43u * 3u);
  const double* prior = in->data.elems[6].data;

  int lo, hi;
  binomial_bounds(kReplicates, 0.9, kAlpha / kNumParams, &lo, &hi);
  std::printf("%d replicates in %.0f s (%d at a time); covering intervals must number %d to %d\n",
              kReplicates, seconds, jobs, lo, hi);
  for (int p = 0; p < kNumParams; ++p)
    for (int k = 0; k < kReplicates; ++k) {
      const Result& x = res[p][k];
      if (!x.covered)
        std::printf("  miss: replicate %2d %-20s true %8.4f  90%% interval [%8.4f, %8.4f]\n", k,
                    kParams[p].name, x.truth, x.q05, x.q95);
    }
  std::printf("%-20s %8s %6s %6s %10s %10s %9s %10s\n", "parameter", "covered", "below", "above",
              "ESS_tail", "min ESS", "R-hat", "sd/prior");
  for (int p = 0; p < kNumParams; ++p) {
    SCOPED_TRACE(kParams[p].name);
    int covered = 0, below = 0, above = 0;
    std::vector<double> ess, rhat, sd;
    for (const Result& x : res[p]) {
      covered += x.covered;
      below += x.side < 0;
      above += x.side > 0;
      ess.push_back(x.ess_tail);
      rhat.push_back(x.rhat);
      sd.push_back(x.sd);
    }
    const double ess_med = median(ess), ess_min = *std::min_element(ess.begin(), ess.end());
    const double rhat_med = median(rhat);
    // Posterior sd over prior sd (the untruncated one: the truncations lie 3 sd or more away).
    const double sd_ratio = median(sd) / std::sqrt(prior[43 + kParams[p].index]);
    std::printf("%-20s %5d/%-2d %6d %6d %10.0f %10.0f %9.3f %10.2f\n", kParams[p].name, covered,
                kReplicates, below, above, ess_med, ess_min, rhat_med, sd_ratio);
    // MCMC error must not be what decides the coverage.
    EXPECT_GE(ess_med, 50.0) << "median tail ESS";
    EXPECT_GE(ess_min, 10.0) << "a replicate's chain hardly moves";
    EXPECT_LE(rhat_med, 1.05) << "median split R-hat";
    // The coverage.
    EXPECT_GE(covered, lo) << covered << " of " << kReplicates << " intervals cover the truth ("
                           << below << " truths below the interval, " << above << " above)";
    EXPECT_LE(covered, hi);
    if (kParams[p].index == 42) {
      EXPECT_LT(sd_ratio, 0.75) << "the data barely inform the diffusion rate";
    }
  }
  std::fflush(stdout);
}

}  // namespace
