// Joint-distribution tests through the run's entry (Geweke 2004): the successive-conditional
// chain of joint_distribution_stat.cpp, but every step is a whole run of one iteration without
// burn-in, as a harness outside the plug-in makes it.
//
// Each step: measurements simulated from the current state with the measurement model; the two
// input cell arrays built with them and with the current para, mu, loadings, error variances,
// latent path and occasions' values as the starting values; a new analysis on them with a host
// of its own seed (drawn from the chain's generator, as a fresh runner process asks for one),
// then one of
//   - pieces: begin_resolution and run_iterations, what a run calls around the cycle, the state
//     read back from the workspace;
//   - run: mrbridge_run whole, the state read back from its full-precision files (draws-1.csv
//     and the binary path store EY/EY_0.bin);
//   - text files: mrbridge_run whole with the standard files, the state read back from
//     Epara0.txt ("%8.5f"), Emu0.txt, ELamb0.txt, ESIG0.txt ("%8.3f") and EY/EY_0_0.txt
//     ("%f"), as an outside harness that reads the standard outputs would.
// The chains are compared with the marginal-conditional simulator's moments (joint_support.h)
// by ESS-based z scores against a Bonferroni bound. The rounded read-back rounds the state at
// every step, which changes the chain's law by far less than these runs can see.
//
// Priors: the joint test's own (one subject, covariates 0, inputs 1, 3 intervals of 2 Euler
// steps, 3 items) and the calibration prior of `mrbridge simulate --truth-from-prior` (its
// error variances are inverse gamma with shape 2, so the squares of the loadings, error
// variances and measurements are not compared).
//
// Size: MRBRIDGE_JOINT_SCALE multiplies every chain's length, MRBRIDGE_JOINT_THREADS runs the
// chains on that many threads (the results do not depend on it), MRBRIDGE_JOINT_VERBOSE prints
// every row, MRBRIDGE_JOINT_ONLY=text keeps the runs whose name holds the text.
// tests/long/joint_run.sh runs the long version.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/draws_csv.h"
#include "driver/grid.h"
#include "driver/inputs.h"
#include "driver/path_store.h"
#include "driver/run.h"
#include "driver/schedule.h"
#include "driver_test_support.h"
#include "joint_support.h"

namespace {

using namespace jointt;

// The calibration prior of `mrbridge simulate --truth-from-prior` (src/mat/simulate.cpp):
// covariate coefficients N(0, 1), the intercepts and the diffusion variance rate narrow, free
// intercepts N(0, 10), free loadings N(1, 10 SIG), error variances inverse gamma (2, 0.2).
Prior calibration_prior() {
  Prior p;
  for (int k = 0; k < kNpara; ++k) {
    p.mean[k] = 0.0;
    p.var[k] = 1.0;
  }
  const struct { int k; double mean, var; } c[] = {{0, 0.5, 0.01},  {7, 1.0, 0.0625},  {14, 0.5, 0.01}, {21, 0.3, 0.01},
                                                   {28, -1.0, 0.0625}, {35, 0.5, 0.01}, {42, 0.3, 0.01}};
  for (const auto& q : c) {
    p.mean[q.k] = q.mean;
    p.var[q.k] = q.var;
  }
  p.mu_mean = 0.0;
  p.mu_var = 10.0;
  p.alpha = 2.0;
  p.beta = 0.2;
  p.lam_mean = 1.0;
  p.lam_var = 10.0;
  return p;
}

enum class Entry { Pieces, Run, TextFiles };

struct EntryRun {
  std::string name;
  Entry entry = Entry::Pieces;
  mrb::Sampler sampler = mrb::Sampler::Efficient;
  int chains = 8, steps = 500;  // per chain, before MRBRIDGE_JOINT_SCALE
  unsigned long seed = 1;
  // Each step's host seed is drawn from 1 ... seeds: by default from nearly every seed a run
  // takes; 100000 is the runner's range (`run --seed`, and the seed it draws when none is given),
  // so that a long chain of runner calls uses some seeds more than once.
  unsigned long seeds = 2000000000UL;
};

// The cells of one step: the current state as the starting values, the step's measurements.
void put_cells(mrbt::ExampleInputs& ex, const Grid& g, const State& s) {
  ex.data_cell(mrbt::kPara0).values.assign(s.para, s.para + kNpara);
  ex.data_cell(mrbt::kMu0).values.assign(s.mu, s.mu + kNy);
  ex.data_cell(mrbt::kLamb0).values.assign(s.lamb, s.lamb + kNy);
  ex.data_cell(mrbt::kSig0).values.assign(s.sig, s.sig + kNy);
  std::vector<double>& y0 = ex.data_cell(mrbt::kY0).values;
  std::copy(s.path.begin(), s.path.end(), y0.begin());
  std::vector<double>& eta0 = ex.data_cell(mrbt::kEta0).values;
  std::vector<double>& yobs = ex.data_cell(mrbt::kYobs).values;
  const std::size_t ldo = static_cast<std::size_t>(g.nsub) * g.maxocc;
  for (int i = 0; i < g.nsub; ++i)
    for (std::size_t v = 0; v < g.occ[static_cast<std::size_t>(i)].size(); ++v) {
      const std::size_t row = static_cast<std::size_t>(i) * g.maxocc + v;
      eta0[row] = s.path[static_cast<std::size_t>(i) * g.npt + g.occ[static_cast<std::size_t>(i)][v]];
      for (int m = 0; m < kNy; ++m) yobs[row * kNy + m] = s.y[row + m * ldo];
    }
}

std::vector<double> read_numbers(const std::string& name) {
  std::ifstream f(name);
  if (!f) throw std::runtime_error("cannot read " + name);
  std::vector<double> v;
  double x;
  while (f >> x) v.push_back(x);
  return v;
}

// The last line of draws-1.csv: ".chain,.iteration,.draw," then para, mu, the free loadings, SIG.
std::vector<double> read_draws_csv(const std::string& name) {
  std::ifstream f(name);
  std::string line, last;
  while (std::getline(f, line))
    if (!line.empty()) last = line;
  std::vector<double> v;
  std::stringstream ss(last);
  std::string cell;
  int k = 0;
  while (std::getline(ss, cell, ','))
    if (k++ >= 3) v.push_back(std::stod(cell));
  return v;
}

// The state after the step's run, from the run's files in dir (the modes that call mrbridge_run).
void read_run_files(const std::string& dir, bool text, const Grid& g, State& s) {
  const int nfree = kNy - 1;  // items 2 and 3 have free loadings
  std::vector<double> para, mu, lamb, sig, path;
  if (text) {
    para = read_numbers(dir + "Epara0.txt");
    mu = read_numbers(dir + "Emu0.txt");
    lamb = read_numbers(dir + "ELamb0.txt");
    sig = read_numbers(dir + "ESIG0.txt");
    path = read_numbers(dir + "EY/EY_0_0.txt");
  } else {
    const std::vector<double> d = read_draws_csv(dir + mrb::draws_csv_name(0));
    if (d.size() != static_cast<std::size_t>(kNpara + kNy + nfree + kNy)) throw std::runtime_error("draws-1.csv: wrong width");
    para.assign(d.begin(), d.begin() + kNpara);
    mu.assign(d.begin() + kNpara, d.begin() + kNpara + kNy);
    lamb.assign(d.begin() + kNpara + kNy, d.begin() + kNpara + kNy + nfree);
    sig.assign(d.begin() + kNpara + kNy + nfree, d.end());
    std::FILE* f = std::fopen((dir + mrb::binary_store_name(0)).c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open the binary path store");
    mrb::PathStoreHeader h;
    std::string why;
    if (!mrb::read_store_header(f, &h, &why) || h.draws != 1) throw std::runtime_error("path store: " + why);
    path.resize(h.values_per_draw);
    const bool ok = mrb::read_store_draw(f, h, 0, path.data());
    std::fclose(f);
    if (!ok) throw std::runtime_error("path store: read error");
  }
  if (para.size() != static_cast<std::size_t>(kNpara) || mu.size() != kNy || lamb.size() != static_cast<std::size_t>(nfree) || sig.size() != kNy)
    throw std::runtime_error("a draw file in " + dir + " has the wrong number of values");
  std::copy(para.begin(), para.end(), s.para);
  std::copy(mu.begin(), mu.end(), s.mu);
  s.lamb[0] = 1.0;
  for (int m = 1; m < kNy; ++m) s.lamb[m] = lamb[static_cast<std::size_t>(m - 1)];
  std::copy(sig.begin(), sig.end(), s.sig);
  // The stores hold each subject's points up to its last occasion, subject after subject.
  std::size_t at = 0;
  for (int i = 0; i < g.nsub; ++i) {
    const int n = g.occ[static_cast<std::size_t>(i)].back() + 1;
    for (int k = 0; k < n; ++k) s.path[static_cast<std::size_t>(i) * g.npt + static_cast<std::size_t>(k)] = path.at(at++);
  }
  if (at != path.size()) throw std::runtime_error("the path store holds " + std::to_string(path.size()) + " values, not " + std::to_string(at));
}

// One step: a new analysis on the cells, one iteration, the state after it into s.
void run_step(const EntryRun& run, mrbt::ExampleInputs& ex, const Grid& g, State& s, long host_seed, const std::string& dir) {
  put_cells(ex, g, s);
  QuietHost host(host_seed);
  mrb::GeneratorState gen;  // a fresh process: the stream is seeded from the host
  mrb::RunOptions opt;
  opt.sampler = run.sampler;
  opt.dir = dir;
  if (run.entry == Entry::Pieces) {
    const mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
    mrb::check_sampler_inputs(opt.sampler, in);
    mrb::Analysis a(in, host, gen, opt);
    a.position = mrb::RunPosition{0, -1};
    mrb::begin_resolution(a, 0);
    mrb::run_iterations(a, 0, 0);
    mrb::end_resolution(a, 0);
    get_state(a, s);
    return;
  }
  const bool text = run.entry == Entry::TextFiles;
  if (!text) {
    opt.draws_csv = true;
    opt.path_store = mrb::RunOptions::PathStore::Binary;
  }
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), host, gen, opt);
  read_run_files(dir + "/", text, g, s);
  // The acceptance records are appended run after run; the next step starts without them.
  std::remove((dir + "/ACC_CR.txt").c_str());
  std::remove((dir + "/ACC_bet_mh.txt").c_str());
}

struct Result {
  Compared cmp;
  long long steps = 0;
  double seconds = 0;
};

Result run_entry(const Prior& truth, bool squares_of_heavy, const EntryRun& run) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<double> X(kNX, 0.0);
  const mrbt::ExampleInputs ex0 = analysis_inputs(1, X, 0, truth);
  Grid g;
  {
    QuietHost host(1);
    mrb::GeneratorState gen;
    const mrb::RunInputs in = mrb::read_inputs(ex0.scalars_view(), ex0.data_view());
    mrb::Analysis a(in, host, gen, mrb::RunOptions());
    mrb::begin_resolution(a, 0);
    g = grid_of(a.ws);
  }
  const std::vector<Quantity> q = quantities(g, squares_of_heavy);
  const long steps = run.steps * scale_factor();
  constexpr long kKept = 4000;
  const long batch = std::max<long>(1, steps / kKept), kept = steps / batch;
  std::vector<std::vector<std::vector<double>>> series(
      static_cast<std::size_t>(run.chains), std::vector<std::vector<double>>(q.size(), std::vector<double>(static_cast<std::size_t>(kept))));
  const int nthreads = std::min(thread_count(), run.chains);
  std::vector<std::string> failures(static_cast<std::size_t>(nthreads));
  std::vector<std::thread> pool;
  for (int t = 0; t < nthreads; ++t)
    pool.emplace_back([&, t] {
      try {
        const drvt::TempDir dir("jointrun");
        mrbt::ExampleInputs ex = ex0;
        gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
        for (int c = t; c < run.chains; c += nthreads) {
          gsl_rng_set(r, run.seed * 7919 + static_cast<unsigned long>(c) * 104729 + 17);
          State s = simulate(r, g, truth);
          std::vector<std::vector<double>>& out = series[static_cast<std::size_t>(c)];
          std::vector<double> acc(q.size(), 0.0);
          for (long k = 0; k < kept * batch; ++k) {
            simulate_measurements(r, g, s);
            const long host_seed = 1 + static_cast<long>(gsl_rng_uniform_int(r, run.seeds));
            run_step(run, ex, g, s, host_seed, dir.path);
            for (std::size_t j = 0; j < q.size(); ++j) acc[j] += q[j].f(s);
            if ((k + 1) % batch == 0)
              for (std::size_t j = 0; j < q.size(); ++j) {
                out[j][static_cast<std::size_t>(k / batch)] = acc[j] / static_cast<double>(batch);
                acc[j] = 0.0;
              }
          }
        }
        gsl_rng_free(r);
      } catch (const std::exception& e) {
        failures[static_cast<std::size_t>(t)] = e.what();
      }
    });
  for (std::thread& th : pool) th.join();
  for (const std::string& f : failures)
    if (!f.empty()) throw std::runtime_error(f);
  const long nexact = std::min<long>(20000000, std::max<long>(200000, 2 * steps * run.chains));
  const Exact ex_m = exact_moments(g, truth, q, nexact, 4242 + run.seed);
  Result res;
  res.cmp = compare(series, q, ex_m);
  res.steps = kept * batch * run.chains;
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return res;
}

std::string report(const std::string& prior, const EntryRun& run, const Result& r, bool all_rows) {
  std::string s;
  char line[400];
  std::snprintf(line, sizeof line, "JOINT-RUN %s | %s: %lld steps, %zu quantities (%zu unmoved), max |z| %.2f (%s), bound %.2f, %.1f s\n",
                prior.c_str(), run.name.c_str(), r.steps, r.cmp.rows.size(), r.cmp.unmoved.size(), r.cmp.max_abs_z, r.cmp.worst.c_str(),
                r.cmp.bound, r.seconds);
  s += line;
  for (const Comparison& c : r.cmp.rows) {
    if (!all_rows && std::fabs(c.z) < 2.5 && c.name != "target1.intercept") continue;
    std::snprintf(line, sizeof line, "  %-40s chain %12.6g +- %-10.3g (ESS %9.0f)  exact %12.6g +- %-10.3g  z %+6.2f\n",
                  c.name.c_str(), c.chain_mean, c.chain_se, c.ess, c.exact_mean, c.exact_se, c.z);
    s += line;
  }
  return s;
}

bool verbose() { return std::getenv("MRBRIDGE_JOINT_VERBOSE") != nullptr; }
bool selected(const EntryRun& run) {
  const char* only = std::getenv("MRBRIDGE_JOINT_ONLY");
  return only == nullptr || run.name.find(only) != std::string::npos;
}

Result measure(const std::string& prior_name, const Prior& truth, bool squares_of_heavy, const EntryRun& run) {
  const Result r = run_entry(truth, squares_of_heavy, run);
  std::printf("%s", report(prior_name, run, r, verbose()).c_str());
  std::fflush(stdout);
  return r;
}

void expect_passes(const std::string& prior_name, const Prior& truth, bool squares_of_heavy, const EntryRun& run) {
  const Result r = measure(prior_name, truth, squares_of_heavy, run);
  ASSERT_FALSE(r.cmp.rows.empty());
  for (const Comparison& c : r.cmp.rows)
    EXPECT_LE(std::fabs(c.z), r.cmp.bound) << prior_name << " | " << run.name << ": " << c.name << " chain " << c.chain_mean << " +- "
                                           << c.chain_se << ", exact " << c.exact_mean << " +- " << c.exact_se << ", z " << c.z;
}

std::vector<EntryRun> entry_runs() {
  std::vector<EntryRun> runs;
  for (mrb::Sampler smp : {mrb::Sampler::Efficient, mrb::Sampler::Standard}) {
    const std::string who = smp == mrb::Sampler::Efficient ? "efficient" : "standard";
    EntryRun pieces;
    pieces.name = who + ", begin_resolution + run_iterations";
    pieces.sampler = smp;
    pieces.steps = smp == mrb::Sampler::Efficient ? 400 : 600;
    pieces.seed = smp == mrb::Sampler::Efficient ? 31 : 32;
    runs.push_back(pieces);
    EntryRun whole = pieces;
    whole.name = who + ", mrbridge_run, full-precision files";
    whole.entry = Entry::Run;
    whole.steps = pieces.steps / 2;
    whole.seed += 10;
    runs.push_back(whole);
  }
  return runs;
}

// Both samplers through the run's entry, on the joint test's prior and on the calibration prior.
TEST(JointDistributionThroughTheRun, BothSamplersOneIterationPerRun) {
  for (const EntryRun& run : entry_runs())
    if (selected(run)) expect_passes("joint-test prior", base_prior(), true, run);
}

TEST(JointDistributionThroughTheRun, BothSamplersOnTheCalibrationPrior) {
  for (const EntryRun& run : entry_runs())
    if (selected(run)) expect_passes("calibration prior", calibration_prior(), false, run);
}

// The outside harness that reads the rounded text files back, with host seeds from the whole
// range and from the runner's. Rounding the state at every step makes another chain, but one
// whose law differs from the joint law by far less than any run here can see (the largest
// rounding is 5e-4 on mu, the loadings and SIG), so it must pass as well. 400 steps a chain
// (3200 in all): at 1600, once the intercepts also moved with the bridge innovations, seed 51's
// chain held the path's last points low for a stretch longer than its ESS estimate allowed for
// (z -5.2 at an ESS of 352 on the last imputed point squared); the same chain run 4 times as
// long is at max |z| 2.8, so the law is right and 1600 steps were too few to judge it by.
TEST(JointDistributionThroughTheRun, TextFilesReadBack) {
  EntryRun run;
  run.name = "efficient, mrbridge_run, state read back from the text files";
  run.entry = Entry::TextFiles;
  run.steps = 400;
  run.seed = 51;
  EntryRun runner = run;
  runner.name = "efficient, mrbridge_run, text files read back, host seeds 1 ... 100000 as the runner's";
  runner.seeds = 100000;
  runner.seed = 52;
  for (const EntryRun& x : {run, runner}) {
    if (!selected(x)) continue;
    expect_passes("joint-test prior", base_prior(), true, x);
  }
}

}  // namespace
