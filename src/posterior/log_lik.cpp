// The pointwise log-likelihood of a run: the run's own cells and finest grid, draws spread evenly
// over each chain, and every (draw, subject) filtered by path/particle_filter.h on a pool of
// threads, each on a stream of its own (docs/model-comparison.md).
#include "posterior/log_lik.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/host.h"
#include "base/paths.h"
#include "base/pool.h"
#include "base/sha256.h"
#include "driver/grid.h"
#include "driver/inputs.h"
#include "driver/start_values.h"
#include "driver/workspace.h"
#include "mat/matfile.h"
#include "model/drift.h"
#include "path/particle_filter.h"
#include "posterior/summary.h"

namespace mrb {

namespace {

constexpr const char* kId = "mrbridge:loglik";
// The particle counts the choice of P tries: kPilotStart, doubled up to kMaxParticles.
constexpr int kPilotStart = 64;
constexpr int kMaxParticles = 16384;
// The pilot's draws: at most this many of the chosen draws of each of the first kPilotChains
// chains.
constexpr int kPilotDraws = 3;
constexpr int kPilotChains = 4;

// The console of the workspaces and filters: their messages (the grid's line, a failed
// factorisation) are not this command's output.
class QuietHost : public Host {
 public:
  void write(const char*, std::size_t) override {}
};

std::string text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The start a run in dir was recorded with (run.json's options.init; "input" when not there).
std::string recorded_init(const std::string& dir) {
  std::string text;
  FILE* f = std::fopen(join_path(dir, "run.json").c_str(), "rb");
  if (!f) return "input";
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("options") || !j["options"].is_object()) return "input";
  const auto& o = j["options"];
  if (!o.contains("init") || !o["init"].is_string()) return "input";
  return o["init"].get<std::string>();
}

// One chain's cells (the input's, or the input's with the chain's recorded start laid on) and
// the grid of the draws' resolution built from them, as the run built it.
struct ChainGrid {
  StartedCells started;
  std::unique_ptr<Workspace> ws;
  LatentPaths paths;
};

// One chosen draw's parameters, in the layouts the filter reads.
struct DrawParams {
  std::vector<double> para, mu, Lamb, SIG;
};

struct Work {
  int chains = 0, draws = 0, nsub = 0;
  double reg = 0.0;
  const std::vector<ChainGrid>* grids = nullptr;
  const std::vector<std::vector<DrawParams>>* params = nullptr;  // [chain][draw]
  const std::vector<int>* chain_index = nullptr;                 // k of chain-k
  const std::vector<long>* stored = nullptr;                     // [chain*draws + s]: stored draw
  int ny = 0, d = 1, max_steps = 1;
  std::uint64_t seed = 1, tag = 0;
};

// Filters the items (chain c, draw s, subject i) at (c*draws + s)*nsub + i for every item in
// `items` (indices into that layout), subject i with P[i] particles (nsub entries), on the pool;
// results into value and sd at the same positions as items.
void filter_items(const Work& w, WorkerPool& pool, const std::vector<std::size_t>& items,
                  const std::vector<int>& subject_P, std::vector<double>& value, std::vector<double>& sd,
                  const std::vector<int>* item_P = nullptr) {
  // Item k's count: (*item_P)[k] when given (items.size() entries), else its subject's.
  auto count = [&](std::size_t k) { return item_P ? (*item_P)[k] : subject_P[items[k] % w.nsub]; };
  value.assign(items.size(), 0.0);
  sd.assign(items.size(), 0.0);
  const int T = pool.threads();
  int most = 16;
  for (std::size_t k = 0; k < items.size(); ++k) most = std::max(most, count(k));
  std::vector<std::unique_ptr<QuietHost>> hosts;
  std::vector<std::unique_ptr<ParticleFilter>> filters;
  for (int t = 0; t < T; ++t) {
    hosts.push_back(std::make_unique<QuietHost>());
    filters.push_back(std::make_unique<ParticleFilter>(*hosts.back(), FilterSize{w.d, w.ny, most, w.max_steps}));
  }
  // The costliest items first (the most particles), so that no thread is left with a long one
  // at the end; each result goes to its own place, so the order changes no value.
  std::vector<std::size_t> order(items.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return count(a) > count(b);
  });
  std::atomic<std::size_t> next{0};
  auto body = [&](int t) {
    ParticleFilter& f = *filters[t];
    for (std::size_t n = next++; n < order.size(); n = next++) {
      const std::size_t k = order[n];
      const std::size_t item = items[k];
      const int i = static_cast<int>(item % w.nsub);
      const std::size_t cs = item / w.nsub;
      const int c = static_cast<int>(cs / w.draws), s = static_cast<int>(cs % w.draws);
      const ChainGrid& g = (*w.grids)[c];
      const DrawParams& dp = (*w.params)[c][s];
      Occasions o;
      o.Yobs = g.ws->Yobs.get();
      o.mu = dp.mu.data();
      o.Lamb = dp.Lamb.data();
      o.SIG = dp.SIG.data();
      o.maxocc = g.ws->maxocc;
      o.ny = g.ws->ny;
      o.obs = g.ws->observed();
      const std::uint64_t stream =
          filter_stream({w.seed, w.tag, static_cast<std::uint64_t>((*w.chain_index)[c]),
                         static_cast<std::uint64_t>((*w.stored)[cs]), static_cast<std::uint64_t>(i)});
      f.use_particles(count(k));
      const FilterEstimate e = f.run(g.paths, o, dp.para.data(), i, w.reg, stream);
      value[k] = e.log_lik;
      sd[k] = e.mc_sd;
    }
  };
  pool.for_each(T, body);
}

}  // namespace

LogLikMatrix estimate_log_likelihood(const LogLikOptions& opt, Host& host) {
  // The options.
  if (opt.dir.empty()) fail(kId, "no run directory given");
  if (!is_directory(opt.dir)) fail(kId, opt.dir + ": not a directory");
  if (opt.draws < 0) fail(kId, "--draws " + std::to_string(opt.draws) + ": must be 0 (every stored draw) or more");
  if (opt.particles != 0 && opt.particles < kFilterMinParticles)
    fail(kId, "--particles " + std::to_string(opt.particles) + ": must be 0 (chosen) or at least " +
                  std::to_string(kFilterMinParticles) + " (" + std::to_string(kFilterGroups) +
                  " independent groups of at least 2)");
  if (opt.particles > kMaxParticles * 16)
    fail(kId, "--particles " + std::to_string(opt.particles) + ": at most " + std::to_string(kMaxParticles * 16));
  if (!(opt.sd_bound > 0.0) || !std::isfinite(opt.sd_bound))
    fail(kId, "the bound on the Monte Carlo sd must be a positive number, not " + text(opt.sd_bound));
  if (opt.threads < 1) fail(kId, "--threads " + std::to_string(opt.threads) + ": must be at least 1");

  // The run: its chains, their stored draws of the finest resolution present in every chain.
  const SummarySource src = load_summary_source(opt.dir, opt.input, true);
  const int r = src.resolutions.back();
  const int chains = static_cast<int>(src.runs.size());
  long stored = -1;
  for (int c = 0; c < chains; ++c) {
    const ResolutionResults& rr = *src.runs[c].find(r);
    long n = static_cast<long>(rr.para.rows);
    if (!rr.has_mu || !rr.has_sig)
      fail(kId, src.chain_dir[c] + ": resolution " + std::to_string(r + 1) +
                    " has no Emu" + std::to_string(r) + ".txt or ESIG" + std::to_string(r) +
                    ".txt: the measurement model's draws are needed");
    n = std::min({n, static_cast<long>(rr.mu.rows), static_cast<long>(rr.sig.rows)});
    if (rr.has_lamb && rr.lamb.cols > 0) n = std::min(n, static_cast<long>(rr.lamb.rows));
    stored = stored < 0 ? n : std::min(stored, n);
  }
  if (stored <= 0) fail(kId, opt.dir + ": no stored draws at resolution " + std::to_string(r + 1));
  // --draws counts the draws of all chains, as ppc's does: each chain gives ceil(M / chains).
  const long per_chain = (opt.draws + chains - 1) / chains;
  if (per_chain > stored)
    fail(kId, "--draws " + std::to_string(opt.draws) + ": more than the " + std::to_string(stored * chains) +
                  " draws stored " + (chains > 1 ? "in the " + std::to_string(chains) + " chains (" + std::to_string(stored) + " each) " : "") +
                  "at resolution " + std::to_string(r + 1) + " of " + opt.dir);
  const int M = static_cast<int>(opt.draws == 0 ? stored : per_chain);

  // The input: the one given, or the one the run names while its bytes are the run's.
  std::string input = opt.input;
  if (input.empty()) {
    if (!src.input_path.empty()) {
      input = src.input_path;
    } else {
      std::string named = src.have_record ? src.record.input : "";
      std::string sha = src.have_record ? src.record.input_sha256 : "";
      if (named.empty() && src.records[0].present) {
        named = src.records[0].input_path;
        sha = src.records[0].input_sha256;
      }
      if (named.empty()) fail(kId, opt.dir + ": the run records no input file; give it with --input");
      if (!path_exists(named))
        fail(kId, "the run's input " + named + " is not there; give it with --input");
      if (!sha.empty() && sha256_file(named) != sha)
        fail(kId, "the run's input " + named +
                      " has changed since the run (its SHA-256 differs from the run record); give the "
                      "run's own input with --input");
      input = named;
    }
  }
  std::unique_ptr<MatInputs> mat = read_mat_inputs("loo", input);
  const RunInputs cells = read_inputs(mat->scalars, mat->data);

  // The draws' tables must be this input's.
  auto mismatch = [&](const std::string& what) {
    fail(kId, input + " is not the input of the run in " + opt.dir + ": " + what);
  };
  if (r >= cells.nres)
    mismatch("the run has resolution " + std::to_string(r + 1) + ", the input " + std::to_string(cells.nres));
  if (cells.npara < drift::kParaRead) mismatch("the input has " + std::to_string(cells.npara) + " parameters");
  QuietHost quiet;
  std::vector<ChainGrid> grids(chains);
  for (int c = 0; c < chains; ++c) {
    const ResolutionResults& rr = *src.runs[c].find(r);
    const std::string where = src.chain_dir[c] + ", resolution " + std::to_string(r + 1) + ": ";
    if (rr.para.cols != static_cast<std::size_t>(cells.npara))
      mismatch(where + "Epara has " + std::to_string(rr.para.cols) + " columns, the input " +
               std::to_string(cells.npara) + " parameters");
    if (rr.mu.cols != static_cast<std::size_t>(cells.ny) || rr.sig.cols != static_cast<std::size_t>(cells.ny))
      mismatch(where + "Emu and ESIG have " + std::to_string(rr.mu.cols) + " and " +
               std::to_string(rr.sig.cols) + " columns, the input " + std::to_string(cells.ny) + " items");
    // The chain's cells: a run that did not start from the input's cells started from its init.json.
    const CellView* data = &mat->data;
    const std::string init = recorded_init(src.chain_dir[c]);
    if (init != "input") {
      const std::string file = join_path(src.chain_dir[c], "init.json");
      if (!path_exists(file))
        fail(kId, src.chain_dir[c] + ": the run started from " + init + " but its init.json is not there");
      apply_start_values(cells, mat->data, read_start_file(file), file + ":", &grids[c].started);
      data = &grids[c].started.view;
    }
    const RunInputs ri = read_inputs(mat->scalars, *data);
    grids[c].ws = std::make_unique<Workspace>(ri, quiet);
    Workspace& ws = *grids[c].ws;
    const std::size_t nfree = static_cast<std::size_t>(ws.nfree_tot);
    if (nfree > 0 && (!rr.has_lamb || rr.lamb.cols != nfree))
      mismatch(where + "ELamb has " + std::to_string(rr.has_lamb ? rr.lamb.cols : 0) +
               " columns, the input " + std::to_string(nfree) + " free loadings");
    build_resolution_grid(ws, r);
    const long long values = static_cast<long long>(ws.nsub) * ws.npt * ws.d;
    if (rr.has_accy && !rr.accy.empty() && static_cast<long long>(rr.accy.size()) != values)
      mismatch(where + "ACCy" + std::to_string(r) + ".txt has " + std::to_string(rr.accy.size()) +
               " path values, the input's grid " + std::to_string(values));
    if (src.records[c].present && src.records[c].nsub >= 0 && src.records[c].nsub != ws.nsub)
      mismatch(where + "the run record has " + std::to_string(src.records[c].nsub) + " subjects, the input " +
               std::to_string(ws.nsub));
    grids[c].paths = latent_paths(ws);
  }
  const Workspace& ws0 = *grids[0].ws;
  const int nsub = ws0.nsub, ny = ws0.ny, d = ws0.d;
  int max_steps = 1;
  for (int i = 0; i < nsub; ++i)
    for (int v = 0; v < ws0.nseg[i]; ++v)
      max_steps = std::max(max_steps, ws0.obsidx[i][v + 1] - ws0.obsidx[i][v]);

  // The chosen draws, evenly spread: stored draw floor((2s + 1) * stored / (2M)) for s = 0 ... M-1.
  LogLikMatrix out;
  out.chains = chains;
  out.draws = M;
  out.subjects = nsub;
  std::vector<long> stored_index(static_cast<std::size_t>(chains) * M);
  std::vector<std::vector<DrawParams>> params(chains, std::vector<DrawParams>(M));
  for (int c = 0; c < chains; ++c) {
    const ResolutionResults& rr = *src.runs[c].find(r);
    const Workspace& ws = *grids[c].ws;
    for (int s = 0; s < M; ++s) {
      const long row = static_cast<long>((2.0 * s + 1.0) * static_cast<double>(stored) / (2.0 * M));
      stored_index[static_cast<std::size_t>(c) * M + s] = row;
      out.iteration.push_back(row + 1);
      DrawParams& dp = params[c][s];
      dp.para.assign(rr.para.v.begin() + row * rr.para.cols, rr.para.v.begin() + (row + 1) * rr.para.cols);
      dp.mu.assign(rr.mu.v.begin() + row * rr.mu.cols, rr.mu.v.begin() + (row + 1) * rr.mu.cols);
      dp.SIG.assign(rr.sig.v.begin() + row * rr.sig.cols, rr.sig.v.begin() + (row + 1) * rr.sig.cols);
      // The loadings: the input's, with the free ones from ELamb (item after item, each item's
      // free components in order, as the run stores them).
      dp.Lamb.assign(ws.Lamb.get(), ws.Lamb.get() + ws.Lamb.size());
      std::size_t k = 0;
      for (int m = 0; m < ny; ++m)
        for (int f = 0; f < ws.nfree[m]; ++f)
          dp.Lamb[m + static_cast<std::size_t>(ws.freeidx[m + f * ny]) * ny] = rr.lamb.at(row, k++);
      for (int m = 0; m < ny; ++m)
        if (!(dp.SIG[m] > 0.0))
          fail(kId, src.chain_dir[c] + ": stored draw " + std::to_string(row + 1) + " of resolution " +
                        std::to_string(r + 1) + " has error variance SIG[" + std::to_string(m + 1) + "] = " +
                        text(dp.SIG[m]) + ", not positive");
    }
  }

  // The subjects' names: the import's ids when its names file belongs to the input.
  {
    std::string note;
    const RunNames n = load_run_names(input, nsub, ny, cells.nX, d, &note);
    for (int i = 0; i < nsub; ++i)
      out.subject_names.push_back(n.subjects.size() == static_cast<std::size_t>(nsub) ? n.subjects[i]
                                                                                     : std::to_string(i + 1));
  }

  Work w;
  w.chains = chains;
  w.draws = M;
  w.nsub = nsub;
  w.reg = cells.reg;
  w.grids = &grids;
  w.params = &params;
  w.chain_index = &src.chain_index;
  w.stored = &stored_index;
  w.ny = ny;
  w.d = d;
  w.max_steps = max_steps;
  w.seed = opt.seed;
  WorkerPool pool(opt.threads);

  // The particle counts: the one given for every subject, or each subject's from the pilot,
  // doubled from kPilotStart until the subject's sd at every pilot draw is below the bound over
  // sqrt(2) (at most kMaxParticles).
  std::vector<int> P(nsub, ParticleFilter::rounded(opt.particles));
  if (opt.particles == 0) {
    std::vector<int> pilot;
    for (int q = 1; q <= kPilotDraws; ++q) {
      const int s = static_cast<int>(static_cast<long>(q) * M / (kPilotDraws + 1));
      if (std::find(pilot.begin(), pilot.end(), s) == pilot.end()) pilot.push_back(s);
    }
    w.tag = 1;  // the pilot's streams are apart from the estimates'
    // The pilot aims below the bound by a factor sqrt(2) (one doubling more than the bound
    // alone asks): an sd from 8 groups is good to about 27%, and the other draws are not the
    // pilot's.
    const double target = opt.sd_bound / std::sqrt(2.0);
    std::vector<bool> settled(nsub, false);
    std::vector<int> chosen(nsub, kMaxParticles);
    std::vector<int> capped;  // the subjects still above the aim at the cap
    double capped_worst = 0.0;
    std::vector<double> v, sd, worst(nsub);
    for (int p = kPilotStart;; p *= 2) {
      std::vector<std::size_t> items;
      for (int c = 0; c < std::min(chains, kPilotChains); ++c)
        for (int s : pilot)
          for (int i = 0; i < nsub; ++i)
            if (!settled[i]) items.push_back((static_cast<std::size_t>(c) * M + s) * nsub + i);
      if (items.empty()) break;
      std::fill(P.begin(), P.end(), p);
      filter_items(w, pool, items, P, v, sd);
      std::fill(worst.begin(), worst.end(), 0.0);
      for (std::size_t k = 0; k < items.size(); ++k) {
        const int i = static_cast<int>(items[k] % nsub);
        worst[i] = std::max(worst[i], std::isnan(sd[k]) ? HUGE_VAL : sd[k]);
      }
      for (int i = 0; i < nsub; ++i)
        if (!settled[i] && (worst[i] < target || p >= kMaxParticles)) {
          settled[i] = true;
          if (worst[i] >= target) {
            capped.push_back(i);
            capped_worst = std::max(capped_worst, worst[i]);
          }
          chosen[i] = p;
        }
    }
    P = chosen;
    if (!capped.empty()) {
      std::string who;
      for (std::size_t k = 0; k < capped.size() && k < 10; ++k)
        who += (k ? ", " : "") + out.subject_names[capped[k]];
      if (capped.size() > 10) who += " and " + std::to_string(capped.size() - 10) + " more";
      out.warnings.push_back("the particle count reached its cap of " + std::to_string(kMaxParticles) + " for " +
                             std::to_string(capped.size()) + " of " + std::to_string(nsub) + " subjects (" + who +
                             "), with a Monte Carlo sd up to " + text(capped_worst) +
                             " at a pilot draw, above the pilot's aim " + text(target) + " (the bound " +
                             text(opt.sd_bound) + " over sqrt(2)); their estimates' sds say how far");
    }
  }
  w.tag = 0;
  out.subject_particles = P;
  out.particles = *std::max_element(P.begin(), P.end());
  std::vector<std::size_t> all(static_cast<std::size_t>(chains) * M * nsub);
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
  if (opt.particles == 0) {
    // The screen: every estimate once at a quarter of its subject's count, on streams of its
    // own. An estimate whose screened sd, scaled to the full count (sd ~ 1/sqrt(P)), is not
    // below the pilot's aim is then made with 4 or 16 times the count (at most the cap). The
    // estimates kept are all from the final pass, whose streams the screen does not share, so
    // the count of each is chosen independently of its own value: every estimate of
    // p(y_i | theta) stays unbiased.
    std::vector<int> quarter(nsub);
    for (int i = 0; i < nsub; ++i) quarter[i] = std::max(16, P[i] / 4);
    w.tag = 2;
    std::vector<double> v, sd;
    filter_items(w, pool, all, quarter, v, sd);
    w.tag = 0;
    const double target = opt.sd_bound / std::sqrt(2.0);
    std::vector<int> item_P(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
      const int i = static_cast<int>(k % nsub);
      int p = P[i];
      const double full = std::isnan(sd[k]) ? HUGE_VAL : sd[k] * std::sqrt(static_cast<double>(quarter[i]) / p);
      for (int times = 0; times < 2 && p < kMaxParticles && !(full * std::sqrt(static_cast<double>(P[i]) / p) < target);
           ++times)
        p = std::min(kMaxParticles, p * 4);
      item_P[k] = p;
      out.particles = std::max(out.particles, p);
    }
    filter_items(w, pool, all, P, out.value, out.mc_sd, &item_P);
  } else {
    filter_items(w, pool, all, P, out.value, out.mc_sd);
  }

  double worst = 0.0;
  int over = 0;
  for (double x : out.mc_sd) {
    if (!(x < opt.sd_bound)) ++over;
    worst = std::max(worst, std::isnan(x) ? HUGE_VAL : x);
  }
  if (over > 0)
    out.warnings.push_back(std::to_string(over) + " of " + std::to_string(out.mc_sd.size()) +
                           " estimates have a Monte Carlo sd at or above " + text(opt.sd_bound) +
                           " (the largest " + text(worst) + ")");
  for (const std::string& m : out.warnings) host.printf("warning: %s\n", m.c_str());
  return out;
}

}  // namespace mrb
