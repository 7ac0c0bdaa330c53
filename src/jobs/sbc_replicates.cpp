// The replicates of a calibration study: settings, quantities, simulating a replicate, ranking
// its truths among its thinned draws, and the study's ranks with their uniformity checks.
#include "jobs/sbc_replicates.h"

#include <gsl/gsl_rng.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "base/error.h"
#include "base/paths.h"
#include "driver/files.h"
#include "model/names.h"
#include "posterior/diagnostics.h"
#include "posterior/results.h"

namespace mrb {

// A study repeats one experiment: simulate data from known values, analyse it, and find where each
// known value falls among the posterior draws. prepare_replicate writes the data and the truths of
// one replicate into its directory; the analysis must then leave its tables under run and its
// status in exit before collect_study can rank that replicate. The files of the directory are the
// only link between the two stages, and truths are matched to quantities by name. collect_study
// then passes each quantity's ranks over the usable replicates to test_rank_uniformity.
SbcSettings::SbcSettings() {
  sim.subjects = 10;
  sim.occasions = 6;
  sim.steps = 2;
  sim.resolutions = 1;
  sim.iterations = 4000;
  sim.burn_in = 1000;
  sim.truth_from_prior = true;
}

// Computes a seed for replicate k alone, so a replicate can be simulated again without running the
// others. The 1 added after the remainder keeps the seed from being 0, which GSL takes as a
// request for its default seed. Base 1 and k = 1 give 1 + 104729 + 7919 = 112649. Unsigned
// arithmetic makes overflow wrap instead of being undefined.
unsigned long sim_seed(long base, long k) {
  const unsigned long long m = 4294967291ULL;
  return static_cast<unsigned long>(1 + (static_cast<unsigned long long>(base) * 104729ULL +
                                         static_cast<unsigned long long>(k) * 7919ULL) % m);
}

// A positive setting is used but capped at draws + 1, the number of distinct ranks. Otherwise
// there is one bin per five replicates, between 2 and 20: 60 replicates give 12 bins, while 200
// would give 40 and are held to 20, provided there are enough draws.
long bins_for(const SbcSettings& s) {
  if (s.bins > 0) return std::min(s.bins, s.draws + 1);
  return std::min<long>(std::min<long>(20, s.draws + 1), std::max<long>(2, s.replicates / 5));
}

// Lists what is ranked and where each value is found; column is an index whose meaning depends on
// source. The names become keys in truth.txt, which is read back word by word, so a name must not
// contain white space.
std::vector<SbcQuantity> sbc_quantities(const SimConfig& c) {
  std::vector<SbcQuantity> q;
  for (int k : {0, 7, 14, 21, 28, 35, 42}) q.push_back({para_name(k), SbcQuantity::Para, k});
  q.push_back({"mu[1]", SbcQuantity::Mu, 1});
  q.push_back({"mu[2]", SbcQuantity::Mu, 2});
  q.push_back({"Lamb[1]", SbcQuantity::Lamb, 0});
  q.push_back({"Lamb[2]", SbcQuantity::Lamb, 1});
  for (int m = 0; m < 3; ++m) q.push_back({"SIG[" + std::to_string(m) + "]", SbcQuantity::Sig, m});
  const int mid = c.occasions / 2, last = c.occasions - 1;
  // Names count occasions from 1 and columns from 0. Six occasions give eta[1,4] and eta[1,6];
  // with one or two occasions the middle one is the last or the first, and only the last is kept.
  if (mid != last && mid > 0) q.push_back({"eta[1," + std::to_string(mid + 1) + "]", SbcQuantity::Latent, mid});
  q.push_back({"eta[1," + std::to_string(last + 1) + "]", SbcQuantity::Latent, last});
  return q;
}

std::string rep_name(long k) { return "rep-" + std::to_string(k); }

// Writes to a temporary name beside the target and renames it at the end, so a reader finds either
// the old file or the complete new one. The inner block closes the stream before the rename.
void write_study_file(const std::string& path, const std::string& text, mode_t mode) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) fail("mrbridge:sbc:write", "cannot write " + tmp + ": " + std::strerror(errno));
    out << text;
    // Buffered text may fail only when it reaches the disk, so the stream is flushed before its
    // state is checked.
    out.flush();
    if (!out) fail("mrbridge:sbc:write", "cannot write " + tmp);
  }
  // The mode is set before the rename so that the file never appears under its final name with
  // other permissions.
  chmod(tmp.c_str(), mode);
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    fail("mrbridge:sbc:write", "cannot write " + path + ": " + std::strerror(errno));
}

std::string read_study_file(const std::string& path) {
  std::string text;
  read_whole_file(path, &text);
  return text;
}

namespace {

// The true values of the quantities from a simulation.
std::vector<double> truths(const Simulation& s, const std::vector<SbcQuantity>& qs) {
  auto field = [&](const char* name) -> const std::vector<double>& {
    for (const auto& f : s.truth)
      if (f.first == name) return f.second.values;
    fail("mrbridge:sbc:truth", std::string("the simulation has no truth field ") + name);
  };
  std::vector<double> t;
  for (const SbcQuantity& q : qs) {
    switch (q.source) {
      case SbcQuantity::Para: t.push_back(field("para")[static_cast<std::size_t>(q.column)]); break;
      case SbcQuantity::Mu: t.push_back(field("mu")[static_cast<std::size_t>(q.column)]); break;
      // The truth field is read one place further than the ELamb table in rank_replicate: for
      // Lamb[1], column 0 means entry 1 here and column 0 there.
      case SbcQuantity::Lamb: t.push_back(field("Lamb")[static_cast<std::size_t>(q.column + 1)]); break;
      case SbcQuantity::Sig: t.push_back(field("SIG")[static_cast<std::size_t>(q.column)]); break;
      case SbcQuantity::Latent: t.push_back(s.eta_true[static_cast<std::size_t>(q.column)]); break;
    }
  }
  return t;
}

// Exit status a replicate's analysis left in DIR/rep-k/exit; -1 when there is none.
int replicate_exit(const std::string& rep_dir) {
  const std::string t = read_study_file(join_path(rep_dir, "exit"));
  char* end = nullptr;
  const long v = std::strtol(t.c_str(), &end, 10);
  // When strtol consumes nothing, as with empty text, end still points at the start. This
  // separates a status that is absent from a real status of 0.
  return end == t.c_str() ? -1 : static_cast<int>(v);
}

std::map<std::string, double> read_truth(const std::string& rep_dir) {
  std::map<std::string, double> m;
  std::istringstream in(read_study_file(join_path(rep_dir, "truth.txt")));
  std::string name;
  double v;
  while (in >> name >> v) m[name] = v;
  return m;
}

// Turns one replicate's files into a rank per quantity. An Error on the way is stored in why
// instead of ending the study, and ok is set only after the last rank, so ranks may be partly
// filled when it is unset.
SbcReplicate rank_replicate(const std::string& dir, long k, const SbcSettings& st, const std::vector<SbcQuantity>& qs) {
  SbcReplicate res;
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
    for (const SbcQuantity& q : qs) {
      switch (q.source) {
        case SbcQuantity::Para: series.push_back(para.column(static_cast<std::size_t>(q.column))); break;
        case SbcQuantity::Mu: series.push_back(mu.column(static_cast<std::size_t>(q.column))); break;
        case SbcQuantity::Lamb: series.push_back(lamb.column(static_cast<std::size_t>(q.column))); break;
        case SbcQuantity::Sig: series.push_back(sig.column(static_cast<std::size_t>(q.column))); break;
        case SbcQuantity::Latent: {
          // The path files are read for the first latent quantity and reused for the next. Each
          // file gives one draw. In the index below the product is taken before the shift: column
          // 3 with 2 steps and last = 1 gives 6 << 1 = 12.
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
    // The replicate is judged by its worst quantity, over both the bulk and the tail measure and
    // on the full series before thinning. Values that are not finite are passed over, and if none
    // is finite the result is 0, which counts as low.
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
      // thin_evenly returns a short series whole, so the length is checked here. A rank among
      // fewer draws would have a smaller range and could not be pooled with the others.
      if (d.size() < static_cast<std::size_t>(st.draws))
        fail("mrbridge:sbc:draws", run + ": " + std::to_string(d.size()) + " stored draws, fewer than --draws " +
                                       std::to_string(st.draws));
      // The rank runs from 0 to the number of draws. With a truth of 0.5, the draws 0.1, 0.5 and
      // 0.9 give 1 or 2, depending on the coin.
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
}  // namespace

// A status of 0 is not enough: the table of the last resolution must exist too, so a run made with
// fewer resolutions does not count as finished.
bool replicate_finished(const std::string& rep_dir, int last_res) {
  return replicate_exit(rep_dir) == 0 &&
         path_exists(join_path(join_path(rep_dir, "run"), "Epara" + std::to_string(last_res) + ".txt"));
}

// Simulates replicate k afresh into DIR/rep-k (data.mat, truth.txt), removing an earlier
// attempt's analysis.
void prepare_replicate(const std::string& dir, long k, const SbcSettings& st, const std::vector<SbcQuantity>& qs) {
  const std::string rd = join_path(dir, rep_name(k));
  std::error_code ec;
  // The old results and status go before new data is written. If preparation is interrupted, no
  // earlier exit file can then pair old draws with a new truth.
  std::filesystem::remove_all(join_path(rd, "run"), ec);
  std::filesystem::remove(join_path(rd, "exit"), ec);
  const std::string made = make_directories(join_path(rd, "run"));
  if (!made.empty()) fail("mrbridge:sbc:dir", rd + ": " + made);
  SimConfig c = st.sim;
  c.seed = sim_seed(st.seed, k);
  Simulation s = simulate(c);
  // The shift comes after simulate, so the data and the truths still follow the original prior and
  // only the prior handed to the analysis moves.
  if (st.prior_shift != 0) {
    // The test aid: the analysis' prior means of the intercepts and sigma2 moved by shift sd.
    MatArray& prior = s.data[6];
    // Values are stored column by column, so np + p is row p of the second column, used here as a
    // variance. A shift of 1 with a variance of 4 moves the mean by 2.
    const std::size_t np = prior.rows;
    for (std::size_t p : {0u, 7u, 14u, 21u, 28u, 35u, 42u}) prior.values[p] += st.prior_shift * std::sqrt(prior.values[np + p]);
  }
  write_simulation("sbc", join_path(rd, "data.mat"), s, MatFormat::V7);
  const std::vector<double> t = truths(s, qs);
  std::ostringstream o;
  for (std::size_t i = 0; i < qs.size(); ++i) {
    char buf[64];
    // Seventeen significant digits let a double be read back exactly, which the comparison for
    // ties in rank_replicate depends on.
    std::snprintf(buf, sizeof buf, "%.17g", t[i]);
    o << qs[i].name << " " << buf << "\n";
  }
  write_study_file(join_path(rd, "truth.txt"), o.str());
}

SbcOutcome collect_study(const std::string& dir, const SbcSettings& st, const std::vector<SbcQuantity>& qs) {
  SbcOutcome out;
  for (long k = 1; k <= st.replicates; ++k) {
    out.reps.push_back(rank_replicate(dir, k, st, qs));
    if (out.reps.back().ok) {
      ++out.ok;
      if (out.reps.back().ess < st.draws) ++out.low_ess;
    } else {
      ++out.missing;
    }
  }
  // Each quantity faces two tests, so alpha is split over twice their number. By the union bound,
  // the chance of a false flag anywhere then stays within alpha if each test keeps its level.
  const double alpha_each = st.alpha / (2.0 * static_cast<double>(qs.size()));
  for (std::size_t i = 0; i < qs.size(); ++i) {
    std::vector<int> ranks;
    // Only complete replicates enter, so each quantity is tested on the same number of ranks.
    for (const auto& r : out.reps)
      if (r.ok) ranks.push_back(r.ranks[i]);
    out.tests.push_back(test_rank_uniformity(ranks, static_cast<int>(st.draws), static_cast<int>(bins_for(st)), alpha_each));
    // With no ranks at all there is no evidence either way, so an empty test must not raise the
    // flag of the study.
    if (!out.tests.back().uniform && !ranks.empty()) out.any_flag = true;
  }
  return out;
}

}  // namespace mrb
