// Simulation-based calibration: the uniformity checks of ranks (chi-square over bins, the
// simultaneous ECDF band of Säilynoja, Bürkner and Vehtari 2022) and the `sbc` subcommand that
// simulates the replicates, analyses them here or on Slurm, ranks the truths and reports.
#include "jobs/sbc.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gsl/gsl_roots.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include "jobs/chains.h"
#include "cli/commands.h"
#include "posterior/diagnostics.h"
#include "cli/options.h"
#include "posterior/report.h"
#include "posterior/results.h"
#include "mat/simulate.h"
#include "jobs/slurm.h"
#include "driver/sampler.h"
// The host layer (Error, fail, exit statuses) lives in base/ on newer trees, in driver/ before.
#include "base/host.h"
#include "driver/files.h"

namespace mrb {

// ---------------------------------------------------------------------------------------------
// Uniformity of ranks.

int binomial_quantile(double q, int n, double p) {
  if (q <= 0) return 0;
  if (p <= 0) return 0;
  if (p >= 1) return n;
  // Start near the normal approximation and walk to the exact answer.
  const double sd = std::sqrt(n * p * (1 - p));
  int k = static_cast<int>(std::floor(n * p + sd * gsl_cdf_ugaussian_Pinv(std::min(std::max(q, 1e-300), 1 - 1e-16))));
  k = std::min(std::max(k, 0), n);
  while (k > 0 && gsl_cdf_binomial_P(static_cast<unsigned>(k - 1), p, static_cast<unsigned>(n)) >= q) --k;
  while (k < n && gsl_cdf_binomial_P(static_cast<unsigned>(k), p, static_cast<unsigned>(n)) < q) ++k;
  return k;
}

double band_probability(int n, const std::vector<double>& z, const std::vector<int>& lower,
                        const std::vector<int>& upper) {
  // prob[k]: probability that the count at the current point is k and every earlier count was
  // inside its bounds.
  std::vector<double> prob(static_cast<std::size_t>(n) + 1, 0.0), next(prob.size());
  prob[0] = 1.0;  // at z = 0 the count is 0
  int lo_prev = 0, hi_prev = 0;
  double z_prev = 0;
  for (std::size_t i = 0; i < z.size(); ++i) {
    const double step = (z[i] - z_prev) / (1 - z_prev);
    std::fill(next.begin(), next.end(), 0.0);
    const int lo = std::max(lower[i], 0), hi = std::min(upper[i], n);
    for (int k = lo_prev; k <= hi_prev; ++k) {
      const double pk = prob[static_cast<std::size_t>(k)];
      if (pk == 0) continue;
      for (int m = std::max(k, lo); m <= hi; ++m)
        next[static_cast<std::size_t>(m)] +=
            pk * gsl_ran_binomial_pdf(static_cast<unsigned>(m - k), step, static_cast<unsigned>(n - k));
    }
    prob.swap(next);
    lo_prev = lo;
    hi_prev = std::max(lo, hi);
    z_prev = z[i];
  }
  double total = 0;
  for (int k = lo_prev; k <= hi_prev; ++k) total += prob[static_cast<std::size_t>(k)];
  return total;
}

namespace {

void bounds_for(int n, const std::vector<double>& z, double gamma, std::vector<int>* lo, std::vector<int>* hi) {
  lo->resize(z.size());
  hi->resize(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) {
    (*lo)[i] = binomial_quantile(gamma / 2, n, z[i]);
    (*hi)[i] = binomial_quantile(1 - gamma / 2, n, z[i]);
  }
}

struct BandProblem {
  int n;
  const std::vector<double>* z;
  double target;  // 1 - alpha
};

// Coverage minus its target as a function of log(gamma), for GSL's root solver.
double coverage_gap(double log_gamma, void* params) {
  const BandProblem* b = static_cast<const BandProblem*>(params);
  std::vector<int> lo, hi;
  bounds_for(b->n, *b->z, std::exp(log_gamma), &lo, &hi);
  return band_probability(b->n, *b->z, lo, hi) - b->target;
}

}  // namespace

EcdfBand ecdf_band(int n, const std::vector<double>& z, double alpha) {
  EcdfBand band;
  band.n = n;
  band.alpha = alpha;
  band.z = z;
  BandProblem prob{n, &z, 1 - alpha};
  gsl_function f{coverage_gap, &prob};
  double a = std::log(alpha), b = a;
  double gamma = alpha;
  if (coverage_gap(a, &prob) < 0) {
    // Find a lower end with enough coverage, then bisect: the coverage is a decreasing step
    // function of gamma, so the solver ends at a jump; its lower end keeps the coverage.
    a = b - 2;
    while (coverage_gap(a, &prob) < 0 && a > -700) a -= 4;
    gsl_root_fsolver* s = gsl_root_fsolver_alloc(gsl_root_fsolver_bisection);
    if (!s) fail("mrbridge:alloc", "out of memory: could not create a root solver");
    gsl_error_handler_t* old = gsl_set_error_handler_off();
    gsl_root_fsolver_set(s, &f, a, b);
    for (int it = 0; it < 200; ++it) {
      if (gsl_root_fsolver_iterate(s) != GSL_SUCCESS) break;
      const double lo = gsl_root_fsolver_x_lower(s), hi = gsl_root_fsolver_x_upper(s);
      if (gsl_root_test_interval(lo, hi, 1e-9, 1e-9) == GSL_SUCCESS) break;
    }
    double lo = gsl_root_fsolver_x_lower(s);
    gsl_root_fsolver_free(s);
    gsl_set_error_handler(old);
    // The solver keeps a sign change; make sure the end taken has the coverage.
    while (coverage_gap(lo, &prob) < 0) lo -= 1e-6;
    gamma = std::exp(lo);
  }
  band.gamma = gamma;
  bounds_for(n, z, gamma, &band.lower, &band.upper);
  band.coverage = band_probability(n, z, band.lower, band.upper);
  return band;
}

std::vector<int> rank_points(int L, int max_points) {
  std::vector<int> pts;
  if (L < 1) return pts;
  if (L <= max_points) {
    for (int j = 1; j <= L; ++j) pts.push_back(j);
    return pts;
  }
  for (int i = 1; i <= max_points; ++i) {
    const int j = static_cast<int>(std::lround(static_cast<double>(i) * (L + 1) / (max_points + 1)));
    if (j >= 1 && j <= L && (pts.empty() || j > pts.back())) pts.push_back(j);
  }
  return pts;
}

RankUniformity test_rank_uniformity(const std::vector<int>& ranks, int L, int bins, double alpha_each) {
  RankUniformity u;
  u.n = static_cast<int>(ranks.size());
  u.L = L;
  u.bins = bins = std::min(std::max(bins, 2), L + 1);
  u.alpha_each = alpha_each;
  for (int b = 0; b <= bins; ++b) u.bin_edges.push_back(static_cast<int>(static_cast<long long>(b) * (L + 1) / bins));
  u.bin_counts.assign(static_cast<std::size_t>(bins), 0);
  for (int r : ranks) {
    const int b = static_cast<int>(std::upper_bound(u.bin_edges.begin(), u.bin_edges.end(), r) - u.bin_edges.begin()) - 1;
    ++u.bin_counts[static_cast<std::size_t>(std::min(std::max(b, 0), bins - 1))];
  }
  u.chi2 = 0;
  for (int b = 0; b < bins; ++b) {
    const double e = static_cast<double>(u.n) * (u.bin_edges[b + 1] - u.bin_edges[b]) / (L + 1);
    u.bin_expected.push_back(e);
    if (e > 0) u.chi2 += (u.bin_counts[b] - e) * (u.bin_counts[b] - e) / e;
  }
  u.chi2_p = u.n > 0 ? gsl_cdf_chisq_Q(u.chi2, bins - 1) : 1.0;
  if (u.n > 0) {
    u.points = rank_points(L, std::max(1, std::min(u.n, 200)));
    std::vector<double> z;
    for (int j : u.points) z.push_back(static_cast<double>(j) / (L + 1));
    u.band = ecdf_band(u.n, z, alpha_each);
    for (std::size_t i = 0; i < u.points.size(); ++i) {
      int below = 0;
      for (int r : ranks)
        if (r < u.points[i]) ++below;
      u.ecdf_counts.push_back(below);
      if (below < u.band.lower[i] || below > u.band.upper[i]) u.ecdf_inside = false;
    }
  }
  u.uniform = u.chi2_p >= alpha_each && u.ecdf_inside;
  return u;
}

std::vector<double> thin_evenly(const std::vector<double>& series, int L) {
  const std::size_t n = series.size();
  if (L <= 0) return {};
  if (n <= static_cast<std::size_t>(L)) return series;
  std::vector<double> out;
  for (int j = 0; j < L; ++j) out.push_back(series[(static_cast<std::size_t>(j) + 1) * n / static_cast<std::size_t>(L) - 1]);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The study.

namespace {

using json = nlohmann::ordered_json;

const char* const kSbcHelp =
    "Usage: mrbridge sbc --replicates R --dir DIR [--jobs J | --slurm [Slurm options]]\n"
    "                    [--draws L] [--bins B] [--alpha A] [--seed N]\n"
    "                    [--subjects N] [--occasions K] [--steps M] [--resolutions R]\n"
    "                    [--iterations I] [--burn-in B] [--sampler S]\n"
    "       mrbridge sbc --dir DIR [--jobs J | --slurm ...]     (resume a study)\n"
    "\n"
    "Simulation-based calibration of the whole analysis. Replicate k draws its true values\n"
    "from the analysis' prior (as 'mrbridge simulate --truth-from-prior' does; DIR/rep-k/data.mat\n"
    "holds the data and the truth) and is analysed by 'mrbridge run' in DIR/rep-k/run. For each\n"
    "parameter of the drift and diffusion (the intercepts and sigma2), the free measurement\n"
    "parameters and two latent values (subject 1 at the middle and the last occasion), the rank\n"
    "of the truth among L draws of the last resolution is found: L draws spread evenly over the\n"
    "chain, nearly independent when the replicate's effective sample size (the smallest bulk\n"
    "or tail ESS of the ranked quantities) is at least L. Replicates whose ESS is below L are\n"
    "kept, counted and shown. If the analysis is calibrated, every rank is uniform on 0 ... L.\n"
    "That is checked per quantity by a chi-square test over B bins and by the simultaneous ECDF\n"
    "band of Saeilynoja, Buerkner and Vehtari (2022), each at level A / (2 Q) for Q quantities\n"
    "(Bonferroni: a calibrated analysis flags some quantity with probability at most A).\n"
    "\n"
    "DIR/sbc.csv holds the ranks (one row per replicate), DIR/sbc.html the rank histograms, the\n"
    "ECDF-difference plots with their bands and a verdict per quantity, DIR/sbc.json the\n"
    "settings and the verdicts. Running the same command again (or 'mrbridge sbc --dir DIR')\n"
    "resumes: finished replicates are kept, the others simulated and analysed again.\n"
    "\n"
    "Options (defaults in brackets):\n"
    "  --replicates R     replicates, 2 to 100000\n"
    "  --dir DIR          study directory (created if missing)\n"
    "  --jobs J           analyses running at once here [the number of processors]\n"
    "  --draws L          draws each truth is ranked among [19]; ranks run from 0 to L\n"
    "  --bins B           bins of the chi-square test and the histograms\n"
    "                     [R / 5, at least 2, at most 20 and L + 1]\n"
    "  --alpha A          family-wise level of the verdicts [0.05]\n"
    "  --seed N           base seed, 1 to 100000 [1]: replicate k is simulated with seed\n"
    "                     1 + ((N * 104729 + k * 7919) mod 4294967291) and analysed with\n"
    "                     seed 1 + ((N - 1 + (k - 1) * 7919) mod 100000)\n"
    "  --subjects N, --occasions K, --steps M, --resolutions R, --iterations I, --burn-in B\n"
    "                     the simulated design and run length, as for 'mrbridge simulate'\n"
    "                     [10, 6, 2, 1, 4000, 1000]\n"
    "  --sampler S        standard or efficient: the sampler of every analysis ('mrbridge\n"
    "                     run --help') [standard]\n"
    "  --collect          only rank and report the finished replicates (the Slurm study's\n"
    "                     last job runs this); nothing is simulated or run\n"
    "A test aid: --analysis-prior-shift X moves the analysis' prior means of the drift and\n"
    "diffusion intercepts by X prior standard deviations away from the prior the truth is drawn\n"
    "from, a deliberately wrong analysis that the checks must flag.\n"
    "\n"
    "Slurm options (with --slurm the analyses run as one array job, followed by a job that\n"
    "collects them; the command returns once both are submitted):\n";

const char* const kSbcTail =
    "\n"
    "Exit status: 0 every quantity looks uniform (or, with --slurm, the jobs were submitted);\n"
    "1 some quantity is flagged non-uniform; 2 the study is incomplete (some replicate has not\n"
    "finished: the results cover the finished ones); 64 usage error.\n";

struct Settings {
  long replicates = 0;
  long seed = 1;
  long draws = 19;
  long bins = 0;  // 0: automatic
  double alpha = 0.05;
  double prior_shift = 0;
  std::string sampler = "standard";  // run --sampler of every replicate's analysis
  SimConfig sim;
};

void default_sim(SimConfig* c) {
  c->subjects = 10;
  c->occasions = 6;
  c->steps = 2;
  c->resolutions = 1;
  c->iterations = 4000;
  c->burn_in = 1000;
  c->truth_from_prior = true;
}

json settings_json(const Settings& s) {
  json j;
  j["replicates"] = s.replicates;
  j["seed"] = s.seed;
  j["draws"] = s.draws;
  j["bins"] = s.bins;
  j["alpha"] = s.alpha;
  j["analysis_prior_shift"] = s.prior_shift;
  j["subjects"] = s.sim.subjects;
  j["occasions"] = s.sim.occasions;
  j["steps"] = s.sim.steps;
  j["resolutions"] = s.sim.resolutions;
  j["iterations"] = s.sim.iterations;
  j["burn_in"] = s.sim.burn_in;
  // Only a study that asks for another sampler records one (records of standard studies stay
  // as they were).
  if (s.sampler != "standard") j["sampler"] = s.sampler;
  return j;
}

unsigned long sim_seed(long base, long k) {
  const unsigned long long m = 4294967291ULL;
  return static_cast<unsigned long>(1 + (static_cast<unsigned long long>(base) * 104729ULL +
                                         static_cast<unsigned long long>(k) * 7919ULL) % m);
}

long bins_for(const Settings& s) {
  if (s.bins > 0) return std::min(s.bins, s.draws + 1);
  return std::min<long>(std::min<long>(20, s.draws + 1), std::max<long>(2, s.replicates / 5));
}

// The quantities ranked, with where their draws are found.
struct Quantity {
  std::string name;
  enum Source { Para, Mu, Lamb, Sig, Latent } source;
  int column;  // column of the draws file, or for Latent the occasion (0-based) of subject 1
};

std::vector<Quantity> quantities(const SimConfig& c) {
  std::vector<Quantity> q;
  for (int k : {0, 7, 14, 21, 28, 35, 42}) q.push_back({para_name(k), Quantity::Para, k});
  q.push_back({"mu[1]", Quantity::Mu, 1});
  q.push_back({"mu[2]", Quantity::Mu, 2});
  q.push_back({"Lamb[1]", Quantity::Lamb, 0});
  q.push_back({"Lamb[2]", Quantity::Lamb, 1});
  for (int m = 0; m < 3; ++m) q.push_back({"SIG[" + std::to_string(m) + "]", Quantity::Sig, m});
  const int mid = c.occasions / 2, last = c.occasions - 1;
  if (mid != last && mid > 0) q.push_back({"eta[1," + std::to_string(mid + 1) + "]", Quantity::Latent, mid});
  q.push_back({"eta[1," + std::to_string(last + 1) + "]", Quantity::Latent, last});
  return q;
}

// The true values of the quantities from a simulation.
std::vector<double> truths(const Simulation& s, const std::vector<Quantity>& qs) {
  auto field = [&](const char* name) -> const std::vector<double>& {
    for (const auto& f : s.truth)
      if (f.first == name) return f.second.values;
    fail("mrbridge:sbc:truth", std::string("the simulation has no truth field ") + name);
  };
  std::vector<double> t;
  for (const Quantity& q : qs) {
    switch (q.source) {
      case Quantity::Para: t.push_back(field("para")[static_cast<std::size_t>(q.column)]); break;
      case Quantity::Mu: t.push_back(field("mu")[static_cast<std::size_t>(q.column)]); break;
      case Quantity::Lamb: t.push_back(field("Lamb")[static_cast<std::size_t>(q.column + 1)]); break;
      case Quantity::Sig: t.push_back(field("SIG")[static_cast<std::size_t>(q.column)]); break;
      case Quantity::Latent: t.push_back(s.eta_true[static_cast<std::size_t>(q.column)]); break;
    }
  }
  return t;
}

std::string rep_name(long k) { return "rep-" + std::to_string(k); }

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("mrbridge:sbc:write", "cannot write " + tmp + ": " + std::strerror(errno));
    out << text;
    out.flush();
    if (!out) fail("mrbridge:sbc:write", "cannot write " + tmp);
  }
  chmod(tmp.c_str(), mode);
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    fail("mrbridge:sbc:write", "cannot write " + path + ": " + std::strerror(errno));
}

std::string read_file(const std::string& path) {
  std::string text;
  read_whole_file(path, &text);
  return text;
}

// Exit status a replicate's analysis left in DIR/rep-k/exit; -1 when there is none.
int replicate_exit(const std::string& rep_dir) {
  const std::string t = read_file(join_path(rep_dir, "exit"));
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  return end == t.c_str() ? -1 : static_cast<int>(v);
}

bool replicate_finished(const std::string& rep_dir, int last_res) {
  return replicate_exit(rep_dir) == 0 &&
         path_exists(join_path(join_path(rep_dir, "run"), "Epara" + std::to_string(last_res) + ".txt"));
}

// Simulates replicate k afresh into DIR/rep-k (data.mat, truth.txt), removing an earlier
// attempt's analysis.
void prepare_replicate(const std::string& dir, long k, const Settings& st, const std::vector<Quantity>& qs) {
  const std::string rd = join_path(dir, rep_name(k));
  std::error_code ec;
  std::filesystem::remove_all(join_path(rd, "run"), ec);
  std::filesystem::remove(join_path(rd, "exit"), ec);
  const std::string made = make_directories(join_path(rd, "run"));
  if (!made.empty()) fail("mrbridge:sbc:dir", rd + ": " + made);
  SimConfig c = st.sim;
  c.seed = sim_seed(st.seed, k);
  Simulation s = simulate(c);
  if (st.prior_shift != 0) {
    // The test aid: the analysis' prior means of the intercepts and sigma2 moved by shift sd.
    MatArray& prior = s.data[6];
    const std::size_t np = prior.rows;
    for (std::size_t p : {0u, 7u, 14u, 21u, 28u, 35u, 42u}) prior.values[p] += st.prior_shift * std::sqrt(prior.values[np + p]);
  }
  write_simulation("sbc", join_path(rd, "data.mat"), s, MatFormat::V7);
  const std::vector<double> t = truths(s, qs);
  std::ostringstream o;
  for (std::size_t i = 0; i < qs.size(); ++i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", t[i]);
    o << qs[i].name << " " << buf << "\n";
  }
  write_file(join_path(rd, "truth.txt"), o.str());
}

std::map<std::string, double> read_truth(const std::string& rep_dir) {
  std::map<std::string, double> m;
  std::istringstream in(read_file(join_path(rep_dir, "truth.txt")));
  std::string name;
  double v;
  while (in >> name >> v) m[name] = v;
  return m;
}

// One replicate's ranks.
struct RepResult {
  long k = 0;
  bool ok = false;
  std::string why;  // when not ok
  double ess = 0;
  std::vector<int> ranks;
};

RepResult rank_replicate(const std::string& dir, long k, const Settings& st, const std::vector<Quantity>& qs) {
  RepResult res;
  res.k = k;
  const std::string rd = join_path(dir, rep_name(k)), run = join_path(rd, "run");
  const int last = st.sim.resolutions - 1;
  const int code = replicate_exit(rd);
  if (code != 0) {
    res.why = code < 0 ? "not finished" : "analysis failed (exit status " + std::to_string(code) + ")";
    return res;
  }
  try {
    const std::map<std::string, double> truth = read_truth(rd);
    const std::string r = std::to_string(last);
    const Table para = read_table(join_path(run, "Epara" + r + ".txt"));
    const Table mu = read_table(join_path(run, "Emu" + r + ".txt"));
    const Table lamb = read_table(join_path(run, "ELamb" + r + ".txt"));
    const Table sig = read_table(join_path(run, "ESIG" + r + ".txt"));
    std::vector<std::vector<double>> series;
    const int nstore = count_path_store(run, last);
    std::vector<std::vector<double>> paths;
    for (const Quantity& q : qs) {
      switch (q.source) {
        case Quantity::Para: series.push_back(para.column(static_cast<std::size_t>(q.column))); break;
        case Quantity::Mu: series.push_back(mu.column(static_cast<std::size_t>(q.column))); break;
        case Quantity::Lamb: series.push_back(lamb.column(static_cast<std::size_t>(q.column))); break;
        case Quantity::Sig: series.push_back(sig.column(static_cast<std::size_t>(q.column))); break;
        case Quantity::Latent: {
          if (paths.empty())
            for (int s = 0; s < nstore; ++s) paths.push_back(read_path_store(run, last, s));
          // Subject 1's occasion v sits at grid index v * steps * 2^last of its path.
          const std::size_t at = static_cast<std::size_t>(q.column) * static_cast<std::size_t>(st.sim.steps) << last;
          std::vector<double> x;
          for (const auto& p : paths) {
            if (at >= p.size()) fail("mrbridge:sbc:paths", run + ": a path-store file is shorter than the grid");
            x.push_back(p[at]);
          }
          series.push_back(x);
          break;
        }
      }
    }
    double ess = INFINITY;
    for (const auto& x : series) {
      if (x.size() < 4) fail("mrbridge:sbc:draws", run + ": fewer than 4 stored draws");
      const Chains ch = {x};
      const double b = ess_bulk(ch), t = ess_tail(ch);
      if (std::isfinite(b)) ess = std::min(ess, b);
      if (std::isfinite(t)) ess = std::min(ess, t);
    }
    res.ess = std::isfinite(ess) ? ess : 0;
    // Ties (draws stored with fewer digits than the truth) are split by a fair coin of the
    // replicate's own generator.
    std::unique_ptr<gsl_rng, void (*)(gsl_rng*)> rng(gsl_rng_alloc(gsl_rng_mt19937), gsl_rng_free);
    gsl_rng_set(rng.get(), sim_seed(st.seed, k));
    for (std::size_t i = 0; i < qs.size(); ++i) {
      auto t = truth.find(qs[i].name);
      if (t == truth.end()) fail("mrbridge:sbc:truth", join_path(rd, "truth.txt") + " has no value of " + qs[i].name);
      const std::vector<double> d = thin_evenly(series[i], static_cast<int>(st.draws));
      if (d.size() < static_cast<std::size_t>(st.draws))
        fail("mrbridge:sbc:draws", run + ": " + std::to_string(d.size()) + " stored draws, fewer than --draws " +
                                       std::to_string(st.draws));
      int rank = 0;
      for (double v : d) {
        if (v < t->second) ++rank;
        else if (v == t->second && gsl_rng_uniform(rng.get()) < 0.5) ++rank;
      }
      res.ranks.push_back(rank);
    }
    res.ok = true;
  } catch (const Error& e) {
    res.why = e.what();
  }
  return res;
}

// ---------------------------------------------------------------------------------------------
// The page.

std::string fmt(double x, const char* f = "%.3g") {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, x);
  return buf;
}

std::string histogram_svg(const RankUniformity& u, const std::string& name) {
  const double W = 360, H = 200, ml = 40, mr = 10, mt = 24, mb = 30;
  const double pw = W - ml - mr, ph = H - mt - mb;
  // Pointwise 99% range of each bin's count under uniformity.
  std::vector<int> lo, hi;
  int top = 1;
  for (int b = 0; b < u.bins; ++b) {
    const double p = static_cast<double>(u.bin_edges[b + 1] - u.bin_edges[b]) / (u.L + 1);
    lo.push_back(binomial_quantile(0.005, u.n, p));
    hi.push_back(binomial_quantile(0.995, u.n, p));
    top = std::max({top, u.bin_counts[b], hi.back()});
  }
  auto X = [&](double r) { return ml + pw * r / (u.L + 1); };
  auto Y = [&](double c) { return mt + ph * (1 - c / top); };
  std::ostringstream o;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" width=\"" << W << "\" height=\"" << H << "\">"
    << "<title>" << html_escape("rank histogram of " + name) << "</title>"
    << "<text x=\"" << ml << "\" y=\"15\" class=\"pt\">" << html_escape("ranks of " + name) << "</text>";
  for (int b = 0; b < u.bins; ++b) {
    const double x0 = X(u.bin_edges[b]), x1 = X(u.bin_edges[b + 1]);
    o << "<rect class=\"band\" x=\"" << fmt(x0, "%.1f") << "\" y=\"" << fmt(Y(hi[b]), "%.1f") << "\" width=\""
      << fmt(x1 - x0, "%.1f") << "\" height=\"" << fmt(Y(lo[b]) - Y(hi[b]), "%.1f") << "\"/>";
    o << "<rect class=\"bar\" x=\"" << fmt(x0 + 1, "%.1f") << "\" y=\"" << fmt(Y(u.bin_counts[b]), "%.1f")
      << "\" width=\"" << fmt(std::max(0.5, x1 - x0 - 2), "%.1f") << "\" height=\""
      << fmt(Y(0) - Y(u.bin_counts[b]), "%.1f") << "\"/>";
    o << "<line class=\"exp\" x1=\"" << fmt(x0, "%.1f") << "\" x2=\"" << fmt(x1, "%.1f") << "\" y1=\""
      << fmt(Y(u.bin_expected[b]), "%.1f") << "\" y2=\"" << fmt(Y(u.bin_expected[b]), "%.1f") << "\"/>";
  }
  o << "<line class=\"axis\" x1=\"" << ml << "\" x2=\"" << ml + pw << "\" y1=\"" << Y(0) << "\" y2=\"" << Y(0) << "\"/>"
    << "<line class=\"axis\" x1=\"" << ml << "\" x2=\"" << ml << "\" y1=\"" << mt << "\" y2=\"" << Y(0) << "\"/>"
    << "<text x=\"" << ml << "\" y=\"" << H - 10 << "\" class=\"tick\">0</text>"
    << "<text x=\"" << ml + pw - 20 << "\" y=\"" << H - 10 << "\" class=\"tick\">" << u.L << "</text>"
    << "<text x=\"" << 4 << "\" y=\"" << mt + 8 << "\" class=\"tick\">" << top << "</text>"
    << "<text x=\"" << ml + pw / 2 - 15 << "\" y=\"" << H - 10 << "\" class=\"tick\">rank</text></svg>";
  return o.str();
}

std::string ecdf_svg(const RankUniformity& u, const std::string& name) {
  const double W = 360, H = 200, ml = 48, mr = 10, mt = 24, mb = 30;
  const double pw = W - ml - mr, ph = H - mt - mb;
  double span = 0.05;
  std::vector<double> z, lo, hi, d;
  for (std::size_t i = 0; i < u.points.size(); ++i) {
    const double zi = static_cast<double>(u.points[i]) / (u.L + 1);
    z.push_back(zi);
    lo.push_back(static_cast<double>(u.band.lower[i]) / u.n - zi);
    hi.push_back(static_cast<double>(u.band.upper[i]) / u.n - zi);
    d.push_back(static_cast<double>(u.ecdf_counts[i]) / u.n - zi);
    span = std::max({span, std::fabs(lo.back()), std::fabs(hi.back()), std::fabs(d.back())});
  }
  span *= 1.1;
  auto X = [&](double v) { return ml + pw * v; };
  auto Y = [&](double v) { return mt + ph * (0.5 - v / (2 * span)); };
  std::ostringstream o;
  o << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" width=\"" << W << "\" height=\"" << H << "\">"
    << "<title>" << html_escape("ECDF difference of " + name) << "</title>"
    << "<text x=\"" << ml << "\" y=\"15\" class=\"pt\">" << html_escape("ECDF - uniform, " + name) << "</text>";
  if (!z.empty()) {
    o << "<polygon class=\"band\" points=\"" << fmt(X(0), "%.1f") << "," << fmt(Y(0), "%.1f");
    for (std::size_t i = 0; i < z.size(); ++i) o << " " << fmt(X(z[i]), "%.1f") << "," << fmt(Y(hi[i]), "%.1f");
    o << " " << fmt(X(1), "%.1f") << "," << fmt(Y(0), "%.1f");
    for (std::size_t i = z.size(); i-- > 0;) o << " " << fmt(X(z[i]), "%.1f") << "," << fmt(Y(lo[i]), "%.1f");
    o << "\"/>";
    o << "<polyline class=\"line\" points=\"" << fmt(X(0), "%.1f") << "," << fmt(Y(0), "%.1f");
    for (std::size_t i = 0; i < z.size(); ++i) o << " " << fmt(X(z[i]), "%.1f") << "," << fmt(Y(d[i]), "%.1f");
    o << " " << fmt(X(1), "%.1f") << "," << fmt(Y(0), "%.1f") << "\"/>";
    for (std::size_t i = 0; i < z.size(); ++i)
      if (u.ecdf_counts[i] < u.band.lower[i] || u.ecdf_counts[i] > u.band.upper[i])
        o << "<circle class=\"out\" cx=\"" << fmt(X(z[i]), "%.1f") << "\" cy=\"" << fmt(Y(d[i]), "%.1f") << "\" r=\"2.5\"/>";
  }
  o << "<line class=\"axis\" x1=\"" << ml << "\" x2=\"" << ml + pw << "\" y1=\"" << Y(0) << "\" y2=\"" << Y(0) << "\"/>"
    << "<line class=\"axis\" x1=\"" << ml << "\" x2=\"" << ml << "\" y1=\"" << mt << "\" y2=\"" << mt + ph << "\"/>"
    << "<text x=\"2\" y=\"" << fmt(Y(span / 1.1) + 4, "%.1f") << "\" class=\"tick\">" << fmt(span / 1.1, "%+.2f") << "</text>"
    << "<text x=\"2\" y=\"" << fmt(Y(-span / 1.1) + 4, "%.1f") << "\" class=\"tick\">" << fmt(-span / 1.1, "%+.2f") << "</text>"
    << "<text x=\"" << ml + pw / 2 - 40 << "\" y=\"" << H - 10 << "\" class=\"tick\">fractional rank</text></svg>";
  return o.str();
}

struct Outcome {
  std::vector<RepResult> reps;
  std::vector<RankUniformity> tests;
  int ok = 0, missing = 0, low_ess = 0;
  bool any_flag = false;
};

Outcome collect(const std::string& dir, const Settings& st, const std::vector<Quantity>& qs) {
  Outcome out;
  for (long k = 1; k <= st.replicates; ++k) {
    out.reps.push_back(rank_replicate(dir, k, st, qs));
    if (out.reps.back().ok) {
      ++out.ok;
      if (out.reps.back().ess < st.draws) ++out.low_ess;
    } else {
      ++out.missing;
    }
  }
  const double alpha_each = st.alpha / (2.0 * static_cast<double>(qs.size()));
  for (std::size_t i = 0; i < qs.size(); ++i) {
    std::vector<int> ranks;
    for (const auto& r : out.reps)
      if (r.ok) ranks.push_back(r.ranks[i]);
    out.tests.push_back(test_rank_uniformity(ranks, static_cast<int>(st.draws), static_cast<int>(bins_for(st)), alpha_each));
    if (!out.tests.back().uniform && !ranks.empty()) out.any_flag = true;
  }
  return out;
}

void write_results(const std::string& dir, const Settings& st, const std::vector<Quantity>& qs, const Outcome& out,
                   json* record) {
  // sbc.csv: one row per replicate.
  std::ostringstream csv;
  csv << "replicate,simulation_seed,analysis_seed,status,ess,ess_below_draws";
  for (const auto& q : qs) csv << "," << q.name;
  csv << "\n";
  for (const auto& r : out.reps) {
    csv << r.k << "," << sim_seed(st.seed, r.k) << "," << chain_seed(st.seed, static_cast<int>(r.k)) << ","
        << (r.ok ? "ok" : "missing") << ",";
    if (r.ok) csv << fmt(r.ess, "%.1f") << "," << (r.ess < st.draws ? 1 : 0);
    else csv << ",";
    for (std::size_t i = 0; i < qs.size(); ++i) csv << "," << (r.ok ? std::to_string(r.ranks[i]) : "");
    csv << "\n";
  }
  write_file(join_path(dir, "sbc.csv"), csv.str());

  json res = json::array();
  for (std::size_t i = 0; i < qs.size(); ++i) {
    const RankUniformity& u = out.tests[i];
    json q;
    q["quantity"] = qs[i].name;
    q["replicates"] = u.n;
    q["chi2"] = u.chi2;
    q["chi2_p"] = u.chi2_p;
    q["ecdf_inside_band"] = u.ecdf_inside;
    q["level_each"] = u.alpha_each;
    q["verdict"] = u.n == 0 ? "no data" : u.uniform ? "uniform" : "non-uniform";
    res.push_back(q);
  }
  (*record)["results"] = {{"replicates_ranked", out.ok},
                          {"replicates_missing", out.missing},
                          {"replicates_ess_below_draws", out.low_ess},
                          {"quantities", res}};

  // sbc.html
  std::ostringstream h;
  h << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>mrbridge calibration: "
    << html_escape(dir) << "</title>\n<style>\n"
       "body{font-family:sans-serif;margin:1.5em;max-width:1200px}table{border-collapse:collapse}"
       "td,th{border:1px solid #bbb;padding:2px 6px;text-align:right}th{background:#eee}"
       "td.l{text-align:left}.flag{background:#fbb}.okv{background:#cfc}.note{color:#a40}"
       "svg.plot{border:1px solid #ddd;margin:4px}.pt{font-size:12px;font-weight:bold}.tick{font-size:10px}"
       ".bar{fill:#4a7ab5}.band{fill:#ddd}.exp{stroke:#222;stroke-dasharray:3,2}.axis{stroke:#444}"
       ".line{fill:none;stroke:#4a7ab5;stroke-width:1.5}.out{fill:#c00}"
       "div.q{display:inline-block;vertical-align:top;margin:0 1em 1em 0}\n</style></head><body>\n";
  h << "<h1>Simulation-based calibration</h1>\n<p>Study directory <code>" << html_escape(dir) << "</code>: "
    << st.replicates << " replicates (" << out.ok << " ranked, " << out.missing << " missing or failed), ranks among L = "
    << st.draws << " draws of the last resolution, " << bins_for(st) << " bins; " << st.sim.subjects << " subjects, "
    << st.sim.occasions << " occasions, " << st.sim.steps << " steps per interval, " << st.sim.resolutions
    << " resolution(s) of " << st.sim.iterations << " iterations (" << st.sim.burn_in << " burn-in); base seed "
    << st.seed << ".</p>\n";
  if (st.prior_shift != 0)
    h << "<p class=\"note\">The analysis prior is shifted by " << fmt(st.prior_shift)
      << " prior standard deviations from the prior the truth was drawn from (a test of the checks): "
         "non-uniform ranks are expected.</p>\n";
  if (out.missing)
    h << "<p class=\"note\">" << out.missing << " replicate(s) have no ranks (not finished or failed); the checks use the "
      << out.ok << " others.</p>\n";
  h << "<p" << (out.low_ess ? " class=\"note\"" : "") << ">" << out.low_ess << " of " << out.ok
    << " ranked replicate(s) have an effective sample size below L = " << st.draws
    << ": their L draws are not nearly independent, which makes ranks pile up at the ends. They are kept in "
       "the checks and marked in sbc.csv (ess_below_draws).</p>\n";
  h << "<p>Each quantity is checked by a chi-square test over the bins and by the simultaneous ECDF band "
       "(S&auml;ilynoja, B&uuml;rkner and Vehtari 2022), each at level "
    << fmt(st.alpha / (2.0 * qs.size())) << " = " << fmt(st.alpha) << " / (2 &times; " << qs.size()
    << "), so that a calibrated analysis flags any quantity with probability at most " << fmt(st.alpha)
    << ". The histograms show each bin's pointwise 99% range (grey) and its expected count (dashed); the "
       "ECDF plots the difference between the ranks' ECDF and the uniform one inside the simultaneous band.</p>\n";
  h << "<table><tr><th>quantity</th><th>ranked</th><th>chi-square</th><th>p</th><th>ECDF in band</th><th>verdict</th></tr>\n";
  for (std::size_t i = 0; i < qs.size(); ++i) {
    const RankUniformity& u = out.tests[i];
    const std::string verdict = u.n == 0 ? "no data" : u.uniform ? "uniform" : "non-uniform";
    h << "<tr><td class=\"l\">" << html_escape(qs[i].name) << "</td><td>" << u.n << "</td><td>" << fmt(u.chi2)
      << "</td><td>" << fmt(u.chi2_p) << "</td><td>" << (u.ecdf_inside ? "yes" : "no") << "</td><td class=\""
      << (u.uniform ? "okv" : "flag") << "\">" << verdict << "</td></tr>\n";
  }
  h << "</table>\n";
  for (std::size_t i = 0; i < qs.size(); ++i) {
    if (out.tests[i].n == 0) continue;
    h << "<div class=\"q\"><h3>" << html_escape(qs[i].name) << "</h3>" << histogram_svg(out.tests[i], qs[i].name)
      << ecdf_svg(out.tests[i], qs[i].name) << "</div>\n";
  }
  h << "</body></html>\n";
  write_file(join_path(dir, "sbc.html"), h.str());
}

// ---------------------------------------------------------------------------------------------
// Running the replicates.

volatile std::sig_atomic_t g_sbc_stop = 0;
extern "C" void on_sbc_stop(int sig) { g_sbc_stop = sig; }

struct PoolCtx {
  std::string dir;
  std::vector<long> ks;
  std::vector<ChainRecord>* recs;
  std::vector<bool> written;
};
void leave_exit_records(void* p) {
  PoolCtx* c = static_cast<PoolCtx*>(p);
  for (std::size_t i = 0; i < c->ks.size(); ++i) {
    const ChainRecord& r = (*c->recs)[i];
    if (c->written[i] || (r.status != "ok" && r.status != "failed")) continue;
    const int code = r.status == "ok" ? 0 : (r.exit_code >= 0 ? r.exit_code : 128 + r.signal);
    try {
      write_file(join_path(join_path(c->dir, rep_name(c->ks[i])), "exit"), std::to_string(code) + "\n");
      c->written[i] = true;
    } catch (const Error& e) {
      std::fprintf(stderr, "mrbridge sbc: %s\n", e.what());
    }
  }
}

std::string index_list(const std::vector<long>& ks) {
  std::string s;
  for (std::size_t i = 0; i < ks.size();) {
    std::size_t j = i;
    while (j + 1 < ks.size() && ks[j + 1] == ks[j] + 1) ++j;
    if (!s.empty()) s += ",";
    s += std::to_string(ks[i]);
    if (j > i) s += "-" + std::to_string(ks[j]);
    i = j + 1;
  }
  return s;
}

std::string replicates_script(const std::string& runner, const std::string& base, long replicates, long seed,
                              const std::string& sampler) {
  std::ostringstream s;
  s << "#!/bin/bash\n"
       "# Replicates of an mrbridge calibration study as a Slurm array job: task k analyses\n"
       "# rep-k/data.mat into rep-k/run and leaves the exit status in rep-k/exit. Written by\n"
       "# 'mrbridge sbc --slurm'.\n"
       "set -u\n";
  s << "runner=" << sh_quote(runner) << "\nbase=" << sh_quote(base) << "\nnrep=" << replicates << "\n";
  s << "k=${SLURM_ARRAY_TASK_ID:-}\n"
       "case $k in\n"
       "  ''|*[!0-9]*) echo \"mrbridge: this script runs as a task of a Slurm array job\" >&2; exit 64 ;;\n"
       "esac\n"
       "if [ \"$k\" -lt 1 ] || [ \"$k\" -gt \"$nrep\" ]; then echo \"mrbridge: no replicate $k\" >&2; exit 64; fi\n"
       "seed=$(( 1 + ((" << seed << " - 1 + (k - 1) * 7919) % 100000) ))\n"
       "rep=$base/rep-$k\n"
       "rm -f -- \"$rep/exit\"\n"
       "if [ \"${SLURM_RESTART_COUNT:-0}\" -gt 0 ]; then rm -rf -- \"$rep/run\"; mkdir -p -- \"$rep/run\" || exit 73; fi\n"
       "\"$runner\" run \"$rep/data.mat\" --seed \"$seed\" --dir \"$rep/run\" --log \"$rep/run/console.log\"" <<
           (sampler != "standard" ? " --sampler " + sh_quote(sampler) : std::string()) << " \\\n"
       "  </dev/null >\"$rep/run/stdout.log\" 2>\"$rep/run/stderr.log\"\n"
       "status=$?\n"
       "echo \"$status\" >\"$rep/exit.tmp\" && mv -f -- \"$rep/exit.tmp\" \"$rep/exit\"\n"
       "exit \"$status\"\n";
  return s.str();
}

std::string collect_script(const std::string& runner, const std::string& base) {
  std::ostringstream s;
  s << "#!/bin/bash\n"
       "# Last job of an mrbridge calibration study on Slurm: ranks the finished replicates and\n"
       "# writes sbc.csv and sbc.html. Written by 'mrbridge sbc --slurm'.\n"
       "set -u\n";
  s << "runner=" << sh_quote(runner) << "\nbase=" << sh_quote(base) << "\n";
  s << "\"$runner\" sbc --collect --dir \"$base\"\n";
  return s.str();
}

int usage(const std::string& m) { return report_usage_error(UsageError("sbc", m)); }

}  // namespace

int cmd_sbc(int argc, char** argv) {
  Settings st;
  default_sim(&st.sim);
  std::string dir;
  long jobs = 0;
  bool collect_only = false;
  SlurmOptions slurm;
  std::set<std::string> given;
  try {
    ArgScanner a("sbc", argc, argv);
    while (a.next()) {
      const std::string n = a.name();
      if (!a.is_option()) throw UsageError("sbc", "unexpected argument '" + n + "'");
      if (n == "--help" || n == "-h") {
        std::printf("%s%s%s", kSbcHelp, kSlurmOptionsHelp, kSbcTail);
        return kExitOk;
      }
      if (take_slurm_option(a, &slurm)) continue;
      given.insert(n);
      auto num = [&](long lo, long hi) { return parse_long("sbc", n, a.value(), lo, hi); };
      auto real = [&](double lo, double hi) {
        const std::string v = a.value();
        char* end = nullptr;
        const double x = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != '\0' || !(x >= lo && x <= hi))
          throw UsageError("sbc", n + " needs a number from " + fmt(lo) + " to " + fmt(hi) + ", got '" + v + "'");
        return x;
      };
      if (n == "--replicates") st.replicates = num(2, 100000);
      else if (n == "--dir") {
        dir = a.value();
        if (dir.empty()) throw UsageError("sbc", "--dir needs a directory name");
      } else if (n == "--jobs") jobs = num(1, 10000);
      else if (n == "--draws") st.draws = num(1, 100000);
      else if (n == "--bins") st.bins = num(2, 1000);
      else if (n == "--alpha") st.alpha = real(1e-9, 0.5);
      else if (n == "--seed") st.seed = num(1, 100000);
      else if (n == "--analysis-prior-shift") st.prior_shift = real(-100, 100);
      else if (n == "--sampler") {
        const std::string v = a.value();
        Sampler parsed;
        if (!sampler_from_name(v, &parsed))
          throw UsageError("sbc", "--sampler needs 'standard' or 'efficient', got '" + v + "'");
        st.sampler = v;
      }
      else if (n == "--subjects") st.sim.subjects = static_cast<int>(num(1, 100000));
      else if (n == "--occasions") st.sim.occasions = static_cast<int>(num(2, 10000));
      else if (n == "--steps") st.sim.steps = static_cast<int>(num(1, 10000));
      else if (n == "--resolutions") st.sim.resolutions = static_cast<int>(num(1, 12));
      else if (n == "--iterations") st.sim.iterations = static_cast<int>(num(1, 100000000));
      else if (n == "--burn-in") st.sim.burn_in = static_cast<int>(num(0, 100000000));
      else if (n == "--collect") {
        a.no_value();
        collect_only = true;
      } else a.unknown();
    }
    check_slurm_options("sbc", slurm);
    if (dir.empty()) throw UsageError("sbc", "--dir is missing");
    if (slurm.enabled && given.count("--jobs")) throw UsageError("sbc", "--jobs does not apply with --slurm");
    if (slurm.requeue) throw UsageError("sbc", "--requeue applies to chains (run --chains K --slurm), not to sbc");
    if (given.count("--iterations") && !given.count("--burn-in")) st.sim.burn_in = st.sim.iterations / 2;
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }

  if (slurm.enabled && !on_path("sbatch")) {
    std::fprintf(stderr, "mrbridge: error (mrbridge:slurm:submit): sbatch is not on PATH (is Slurm installed here?)\n");
    return kExitHostError;
  }
  // A study already in DIR: its settings hold; the ones given again must agree.
  const std::string record_path = join_path(dir, "sbc.json");
  json record;
  if (path_exists(record_path)) {
    record = json::parse(read_file(record_path), nullptr, false);
    if (record.is_discarded() || !record.is_object() || !record.contains("settings"))
      return usage(record_path + " is not a calibration study's record");
    Settings rec;
    default_sim(&rec.sim);
    try {
      const json& s = record["settings"];
      rec.replicates = s.at("replicates").get<long>();
      rec.seed = s.at("seed").get<long>();
      rec.draws = s.at("draws").get<long>();
      rec.bins = s.at("bins").get<long>();
      rec.alpha = s.at("alpha").get<double>();
      rec.prior_shift = s.at("analysis_prior_shift").get<double>();
      rec.sim.subjects = s.at("subjects").get<int>();
      rec.sim.occasions = s.at("occasions").get<int>();
      rec.sim.steps = s.at("steps").get<int>();
      rec.sim.resolutions = s.at("resolutions").get<int>();
      rec.sim.iterations = s.at("iterations").get<int>();
      rec.sim.burn_in = s.at("burn_in").get<int>();
      rec.sampler = s.value("sampler", std::string("standard"));
    } catch (const std::exception& e) {
      return usage(record_path + ": " + e.what());
    }
    json want = settings_json(rec), have = settings_json(st);
    want["sampler"] = rec.sampler;  // compared even where the record leaves it out
    have["sampler"] = st.sampler;
    static const std::map<std::string, std::string> opt = {
        {"replicates", "--replicates"}, {"seed", "--seed"},         {"draws", "--draws"},
        {"bins", "--bins"},             {"alpha", "--alpha"},       {"analysis_prior_shift", "--analysis-prior-shift"},
        {"subjects", "--subjects"},     {"occasions", "--occasions"}, {"steps", "--steps"},
        {"resolutions", "--resolutions"}, {"iterations", "--iterations"}, {"burn_in", "--burn-in"},
        {"sampler", "--sampler"}};
    for (const auto& kv : opt) {
      if (!given.count(kv.second) && !(kv.first == "burn_in" && given.count("--iterations"))) continue;
      if (want[kv.first] != have[kv.first])
        return usage(dir + " holds a study with " + kv.second + " " + want[kv.first].dump() + ", not " +
                     have[kv.first].dump() + "; give the same settings (or only --dir) to resume it");
    }
    st = rec;
  } else {
    if (collect_only) return usage(dir + " holds no calibration study (no sbc.json)");
    if (st.replicates == 0) return usage("--replicates is missing");
    try {
      check_sim_config(st.sim);
    } catch (const UsageError& e) {
      return report_usage_error(e);
    }
    if (st.draws > st.sim.iterations - st.sim.burn_in)
      return usage("--draws " + std::to_string(st.draws) + " is more than the " +
                   std::to_string(st.sim.iterations - st.sim.burn_in) + " stored draws (--iterations - --burn-in)");
    const std::string made = make_directories(dir);
    if (!made.empty()) return usage("--dir " + dir + ": " + made);
    record = json::object();
    record["format"] = "mrbridge-sbc";
    record["version"] = 1;
    record["mrbridge_version"] = runner_version();
    record["simulation_seed_rule"] = "1 + ((N * 104729 + k * 7919) mod 4294967291)";
    record["analysis_seed_rule"] = kChainSeedRule;
    record["settings"] = settings_json(st);
  }
  const std::vector<Quantity> qs = quantities(st.sim);
  const int last = st.sim.resolutions - 1;

  try {
    const std::string base = absolute_path(dir);
    write_file(record_path, record.dump(2) + "\n");
    std::vector<long> todo;
    if (!collect_only)
      for (long k = 1; k <= st.replicates; ++k)
        if (!replicate_finished(join_path(dir, rep_name(k)), last)) todo.push_back(k);

    if (!todo.empty()) {
      std::fprintf(stderr, "mrbridge: %zu of %ld replicate(s) to simulate and analyse (%ld finished)\n", todo.size(),
                   st.replicates, st.replicates - static_cast<long>(todo.size()));
      for (long k : todo) prepare_replicate(dir, k, st, qs);
      const std::string exe = self_executable();
      if (slurm.enabled) {
        const std::string sdir = join_path(base, kSlurmDir);
        const std::string made = make_directories(sdir);
        if (!made.empty()) fail("mrbridge:sbc:dir", sdir + ": " + made);
        write_file(join_path(base, "replicates.sbatch"), replicates_script(exe, base, st.replicates, st.seed, st.sampler), 0755);
        write_file(join_path(base, "collect.sbatch"), collect_script(exe, base), 0755);
        SbatchJob job;
        job.script = join_path(base, "replicates.sbatch");
        job.workdir = base;
        job.job_name = "mrbridge-sbc";
        job.array = index_list(todo);
        job.output = std::string(kSlurmDir) + "/rep-%a.out";
        const std::vector<std::string> args = sbatch_argv(slurm, job);
        const std::string id = submit_sbatch(args);
        SbatchJob cjob;
        cjob.script = join_path(base, "collect.sbatch");
        cjob.workdir = base;
        cjob.job_name = "mrbridge-sbc-collect";
        cjob.output = std::string(kSlurmDir) + "/collect.out";
        cjob.dependency = "afterany:" + id;
        SlurmOptions copts = slurm;
        const std::vector<std::string> cargs = sbatch_argv(copts, cjob);
        const std::string cid = submit_sbatch(cargs);
        record["slurm"] = {{"job_id", id}, {"collect_job_id", cid}, {"sbatch_argv", args}, {"collect_sbatch_argv", cargs}};
        write_file(record_path, record.dump(2) + "\n");
        std::fprintf(stderr,
                     "mrbridge: %zu replicate(s) submitted as Slurm array job %s; job %s collects them into %s/sbc.html\n",
                     todo.size(), id.c_str(), cid.c_str(), dir.c_str());
        std::printf("%s %s\n", id.c_str(), cid.c_str());
        return kExitOk;
      }
      if (jobs == 0) jobs = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
      std::vector<ChainJob> joblist;
      std::vector<ChainRecord> recs;
      for (long k : todo) {
        const std::string run = join_path(join_path(dir, rep_name(k)), "run");
        ChainJob j;
        j.argv = {exe, "run", join_path(join_path(dir, rep_name(k)), "data.mat"), "--seed",
                  std::to_string(chain_seed(st.seed, static_cast<int>(k))), "--dir", run, "--log",
                  join_path(run, "console.log"), "--progress-fd", "3"};
        if (st.sampler != "standard") {
          j.argv.push_back("--sampler");
          j.argv.push_back(st.sampler);
        }
        j.stdout_path = join_path(run, "stdout.log");
        j.stderr_path = join_path(run, "stderr.log");
        joblist.push_back(j);
        ChainRecord c;
        c.index = static_cast<int>(k);
        c.dir = rep_name(k);
        c.seed = chain_seed(st.seed, static_cast<int>(k));
        recs.push_back(c);
      }
      PoolCtx ctx{dir, todo, &recs, std::vector<bool>(todo.size(), false)};
      g_sbc_stop = 0;
      struct sigaction sa {}, old_int{}, old_term{};
      sa.sa_handler = on_sbc_stop;
      sigemptyset(&sa.sa_mask);
      sigaction(SIGINT, &sa, &old_int);
      sigaction(SIGTERM, &sa, &old_term);
      // The combined display only on a terminal: a study has many short runs.
      run_chain_jobs(joblist, static_cast<int>(jobs), &recs, isatty(2) ? stderr : nullptr, &g_sbc_stop, 10.0,
                     leave_exit_records, &ctx);
      sigaction(SIGINT, &old_int, nullptr);
      sigaction(SIGTERM, &old_term, nullptr);
      leave_exit_records(&ctx);
      if (g_sbc_stop) {
        std::fprintf(stderr, "mrbridge: stopped by signal %d; run the same command again to resume\n",
                     static_cast<int>(g_sbc_stop));
        return 128 + static_cast<int>(g_sbc_stop);
      }
    }

    const Outcome out = collect(dir, st, qs);
    write_results(dir, st, qs, out, &record);
    write_file(record_path, record.dump(2) + "\n");
    std::printf("%-20s %8s %10s %10s %6s  %s\n", "quantity", "ranked", "chi2", "p", "band", "verdict");
    for (std::size_t i = 0; i < qs.size(); ++i) {
      const RankUniformity& u = out.tests[i];
      std::printf("%-20s %8d %10.3f %10.3g %6s  %s\n", qs[i].name.c_str(), u.n, u.chi2, u.chi2_p,
                  u.ecdf_inside ? "in" : "out", u.n == 0 ? "no data" : u.uniform ? "uniform" : "non-uniform");
    }
    std::printf("replicates: %d ranked, %d missing or failed, %d with ESS below %ld draws\n", out.ok, out.missing,
                out.low_ess, st.draws);
    for (const auto& r : out.reps)
      if (!r.ok) std::fprintf(stderr, "  replicate %ld: %s\n", r.k, r.why.c_str());
    std::fprintf(stderr, "mrbridge: results in %s and %s\n", join_path(dir, "sbc.csv").c_str(),
                 join_path(dir, "sbc.html").c_str());
    if (out.missing) return 2;
    return out.any_flag ? 1 : 0;
  } catch (const UsageError& e) {
    return report_usage_error(e);
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge: error (%s): %s\n", e.id().c_str(), e.what());
    return kExitHostError;
  }
}

}  // namespace mrb
