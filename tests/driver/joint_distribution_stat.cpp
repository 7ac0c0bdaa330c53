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
// different covariates, so it is off; the second resolution's grid (its steps halved). Each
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
#include "joint_support.h"
#include "support/example_inputs.h"

namespace {

using namespace jointt;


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

// The analysis' inputs of case c with prior pr.
mrbt::ExampleInputs inputs_for(const Case& c, const Prior& pr) { return analysis_inputs(c.nsub, c.X, c.resolution, pr); }



// ---------------------------------------------------------------------------------------------
// The runs.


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
  Compared cmp = compare(series, q, ex_m);
  res.rows = std::move(cmp.rows);
  res.bound = cmp.bound;
  res.max_abs_z = cmp.max_abs_z;
  res.worst = cmp.worst;
  res.unmoved = std::move(cmp.unmoved);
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
    default: return second_resolution();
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
  const char* names[] = {"OneSubjectCovariates0", "OneSubjectNearTheBounds", "TwoSubjectsMixedCovariates", "SecondResolution"};
  return names[i.param];
}

INSTANTIATE_TEST_SUITE_P(Cases, JointDistribution, ::testing::Values(0, 1, 2, 3), case_name);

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
