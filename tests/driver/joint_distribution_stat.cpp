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
// subjects with missing measurements (a fixed pattern, every item of one occasion among them);
// one subject under the file's own wide prior and with its intercept sds doubled (bounded
// functions of path and measurements, the simulator conditioned on a finite path within 10^6). Each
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
#include <map>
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
  // Under a wide prior the paths and measurements have no finite moments: their bounded
  // functions are compared instead (joint_support.h, bounded_quantities). The chains mix slowly
  // there (a chain whose path is far out stays far out), so such a case runs many short chains,
  // takes its standard errors from the chains' means, and grows by its number of chains.
  bool bounded = false;
  double path_bound = HUGE_VAL;  // the simulator's draws are conditioned on |path| within it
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
// The file's own wide prior (joint_support.h, file_prior), and the same with every intercept's sd
// doubled: the chain reaches exponents far from 1/2, rates near 0 and large distances to the
// targets with both pulls on, and σ² near 0.
Case file_prior_case() {
  return {"one subject, covariates 0, the file's prior", 1, std::vector<double>(kNX, 0.0), 0, file_prior(), true, 1e6};
}
Case doubled_prior_case() {
  return {"one subject, covariates 0, the file's prior, intercept sd doubled", 1, std::vector<double>(kNX, 0.0), 0,
          file_prior(2.0), true, 1e6};
}

// The analysis' inputs of case c with prior pr, its missing measurements NaN.
mrbt::ExampleInputs inputs_for(const Case& c, const Prior& pr) {
  mrbt::ExampleInputs ex = analysis_inputs(c.nsub, c.X, c.resolution, pr);
  for (const std::vector<int>& m : c.missing)
    ex.data_cell(mrbt::kYobs).values.at(static_cast<std::size_t>((m[0] * 4 + m[1]) * kNy + m[2])) = std::nan("");
  return ex;
}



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
  bool vector_pass = false;       // the Euler pass and the joint moves' drifts in vector form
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
  for (int c = 0; c < 6; ++c)
    for (int r = 0; r < 6; ++r)
      e.intercepts_bridge.L[static_cast<std::size_t>(r + 6 * c)] = r == c ? 0.1 : (r == c + 1 ? 0.03 : 0.0);
  e.intercepts_bridge.sigma.scale = 2.0;
  e.intercepts_bridge.shaped = true;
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
  // Steps whose state had a number that is not finite, or a path value beyond 10^6, and the
  // steps of the whole cycle that changed nothing; the simulator's draws likewise.
  long long nonfinite_steps = 0, beyond_steps = 0, unchanged_steps = 0;
  long exact_draws = 0, exact_nonfinite = 0, exact_beyond = 0;
};

struct StepCounts {
  long long nonfinite = 0, beyond = 0, unchanged = 0;
};

bool same_state(const State& a, const State& b) {
  for (int k = 0; k < kNpara; ++k)
    if (!(a.para[k] == b.para[k])) return false;
  for (std::size_t k = 0; k < a.path.size(); ++k)
    if (!(a.path[k] == b.path[k])) return false;
  return true;
}

// One chain group: chains c0, c0 + stride, ... of the run, on an analysis of their own.
void run_chains(const Case& cs, const ChainRun& run, const mrbt::ExampleInputs& ex, int c0, int stride, int nchains, long steps, long batch,
                const std::vector<Quantity>& q, std::vector<std::vector<std::vector<double>>>& series,
                std::vector<long long>& attempts, std::vector<long long>& accepted, StepCounts& counts) {
  QuietHost host(static_cast<long>(1000 + 37 * c0 + run.seed));
  mrb::GeneratorState gen;
  mrb::RunOptions opt;
  opt.sampler = run.kernel == Kernel::Standard ? mrb::Sampler::Standard : mrb::Sampler::Efficient;
  opt.vector_pass = run.vector_pass;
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
  long cycles_run = 0;
  for (int c = c0; c < nchains; c += stride) {
    gsl_rng_set(r, run.seed * 7919 + static_cast<unsigned long>(c) * 104729 + 17);
    State s = simulate(r, g, truth, nullptr, cs.path_bound);
    put_state(a, s);
    std::vector<std::vector<double>>& out = series[static_cast<std::size_t>(c)];
    std::vector<double> acc(q.size(), 0.0);
    State before = s;
    for (long t = 0; t < steps; ++t) {
      simulate_measurements(r, g, s);
      put_measurements(a, s);
      before = s;
      if (a.efficient) {
        // Each cycle as an iteration of its own, as the schedule numbers them: the subjects'
        // path-update streams are keyed by it, so no two cycles of this analysis share one.
        a.position.iteration = static_cast<int>(cycles_run++);
        mrb::efficient_cycle(a, cs.resolution);
      } else
        mrb::update_cycle(a, cs.resolution);
      get_state(a, s);
      if (!all_finite(s)) ++counts.nonfinite;
      if (!(largest_path_value(s) <= std::min(1e6, cs.path_bound))) ++counts.beyond;
      if (same_state(before, s)) ++counts.unchanged;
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
  const long steps = cs.bounded ? run.steps : run.steps * scale_factor();
  const int nchains = cs.bounded ? static_cast<int>(run.chains * scale_factor()) : run.chains;
  // A long run keeps batch means of `batch` steps, at most kKept per chain: the standard error of
  // the mean is that of the batch means, from their ESS (a batch of one step below kKept steps).
  // Standard errors from the chains' means need only each half's mean (two, to see what moved).
  const long kKept = cs.bounded ? 2 : 4000;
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
  const std::vector<Quantity> q = cs.bounded ? bounded_quantities(g) : quantities(g);
  std::vector<std::vector<std::vector<double>>> series(
      static_cast<std::size_t>(nchains), std::vector<std::vector<double>>(q.size(), std::vector<double>(static_cast<std::size_t>(kept))));
  const int nthreads = std::min(thread_count(), nchains);
  std::vector<std::vector<long long>> att(static_cast<std::size_t>(nthreads), std::vector<long long>(mrb::kEfficientMoves, 0)),
      acc = att;
  std::vector<StepCounts> counts(static_cast<std::size_t>(nthreads));
  std::vector<std::thread> pool;
  for (int t = 0; t < nthreads; ++t)
    pool.emplace_back([&, t] {
      run_chains(cs, run, ex, t, nthreads, nchains, kept * batch, batch, q, series, att[static_cast<std::size_t>(t)], acc[static_cast<std::size_t>(t)],
                 counts[static_cast<std::size_t>(t)]);
    });
  for (std::thread& th : pool) th.join();

  // The simulator: at least as many independent draws as the chains' steps, so that its error
  // is the smaller part.
  const long nexact = std::min<long>(20000000, std::max<long>(200000, 2 * steps * nchains));
  // A wide case's simulator redraws most of its draws (beyond the bound): its moments are drawn
  // once per case, for as many draws as its largest run needs, and shared by its runs.
  static std::map<std::string, Exact> wide_exact;
  Exact ex_m;
  if (cs.bounded) {
    Exact& e = wide_exact[cs.name];
    if (e.draws < nexact) e = exact_moments(g, cs.truth, q, nexact, 4242, cs.path_bound);
    ex_m = e;
  } else {
    ex_m = exact_moments(g, cs.truth, q, nexact, 4242 + run.seed, cs.path_bound);
  }

  Result res;
  res.steps = kept * batch * nchains;
  res.attempts.assign(mrb::kEfficientMoves, 0);
  res.accepted.assign(mrb::kEfficientMoves, 0);
  for (int t = 0; t < nthreads; ++t)
    for (int k = 0; k < mrb::kEfficientMoves; ++k) {
      res.attempts[static_cast<std::size_t>(k)] += att[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
      res.accepted[static_cast<std::size_t>(k)] += acc[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
    }
  for (const StepCounts& c : counts) {
    res.nonfinite_steps += c.nonfinite;
    res.beyond_steps += c.beyond;
    res.unchanged_steps += c.unchanged;
  }
  res.exact_draws = ex_m.draws;
  res.exact_nonfinite = ex_m.nonfinite;
  res.exact_beyond = ex_m.beyond;
  Compared cmp = compare(series, q, ex_m, cs.bounded);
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
  std::snprintf(line, sizeof line,
                "  chains: %lld steps not finite, %lld with a path beyond min(1e6, bound %g), %lld that changed nothing; "
                "simulator: %ld draws kept, %ld redrawn\n",
                r.nonfinite_steps, r.beyond_steps, cs.path_bound, r.unchanged_steps, r.exact_draws, r.exact_nonfinite);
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
  // From a finite start no move may take the state to a number that is not finite (a move whose
  // log ratio is not a number or -inf is a refusal).
  EXPECT_EQ(r.nonfinite_steps, 0) << cs.name << " | " << run.name << ": steps with a state that is not finite";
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
    {"shift", 10},  {"scale", 11},  {"intercepts+bridge", 12},
    {"path update", mrb::EfficientSampler::kPathUpdatePart},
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
  ChainRun vector = whole;
  vector.name = "efficient, whole cycle, vector pass";
  vector.vector_pass = true;
  vector.seed = 14;
  runs.push_back(vector);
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
    // The joint moves again with their drifts and proposal passes in vector form.
    if (p.bit >= 8 && p.bit <= 11) {
      alone.name += ", vector pass";
      alone.vector_pass = true;
      alone.seed += 50;
      runs.push_back(alone);
    }
  }
  if (cs.bounded)
    for (ChainRun& r : runs) {
      r.chains = 1000;
      r.steps = 10;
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
    case 4: return missing_items();
    case 5: return file_prior_case();
    default: return doubled_prior_case();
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
                         "TwoSubjectsMissingItems", "OneSubjectFilePrior", "OneSubjectFilePriorInterceptSdDoubled"};
  return names[i.param];
}

INSTANTIATE_TEST_SUITE_P(Cases, JointDistribution, ::testing::Values(0, 1, 2, 3, 4, 5, 6), case_name);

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
