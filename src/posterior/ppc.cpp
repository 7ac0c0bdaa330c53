// Predictive checks: replicated data sets from a run's stored draws or from the analysis' prior,
// their statistics and p-values (Gelman, Meng and Stern 1996; Box 1980; Gabry, Simpson, Vehtari,
// Betancourt and Gelman 2019), and the files the report reads.
#include "posterior/ppc.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_sort.h>
#include <gsl/gsl_statistics_double.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "base/csv_field.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/pool.h"
#include "base/usage.h"
#include "driver/files.h"
#include "driver/start_values.h"
#include "model/forward.h"
#include "model/names.h"
#include "posterior/report.h"
#include "posterior/results.h"
#include "posterior/run_names.h"
#include "posterior/summary.h"

namespace mrb {

namespace {

// The densities' bins per item: Rice's rule, 2 n^(1/3) for n cells, from 8 to 30.
int density_bins(std::size_t n) {
  // For n = 100 this is 2*4.64 = 9.28, rounded up to 10 bins. n = 27 gives 6, raised to 8, and n =
  // 10000 gives 44, cut to 30.
  const int b = static_cast<int>(std::ceil(2.0 * std::cbrt(static_cast<double>(n))));
  return std::min(30, std::max(8, b));
}

// Lets a unique_ptr hand the generator back to GSL, also when an exception leaves the function
// that owns it.
struct RngDeleter {
  void operator()(gsl_rng* r) const { gsl_rng_free(r); }
};
using Rng = std::unique_ptr<gsl_rng, RngDeleter>;

// Each replicate makes its own generator from its own seed, so no generator is shared between
// threads.
Rng stream(unsigned long seed) {
  Rng r(gsl_rng_alloc(gsl_rng_mt19937));
  if (!r) fail("mrbridge:alloc", "out of memory: could not create a predictive check's generator");
  gsl_rng_set(r.get(), seed);
  return r;
}

// Ten significant digits are written, fewer than a double holds, so values read back from these
// files are rounded. The spellings of NaN and the infinities are those parse_number below knows.
std::string number(double x) {
  if (std::isnan(x)) return "NA";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char b[40];
  std::snprintf(b, sizeof b, "%.10g", x);
  return b;
}

double parse_number(const std::string& s) {
  // An empty field counts as missing here, just like NA.
  if (s == "NA" || s.empty()) return std::nan("");
  if (s == "Inf") return HUGE_VAL;
  if (s == "-Inf") return -HUGE_VAL;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // A plain runtime_error suffices, because read_ppc_files catches it and keeps its text as the
  // reason the files could not be read.
  if (end == s.c_str() || *end != '\0') throw std::runtime_error("'" + s + "' is not a number");
  return v;
}

void write_text(const std::string& path, const std::string& text) {
  const FileResult w = write_file_atomically(path, text.data(), text.size(), false);
  if (!w.ok()) fail("mrbridge:ppc:write", "cannot write " + path + ": " + std::strerror(w.err));
  // Each path goes to standard output once its file is in place, so the output lists exactly the
  // files written.
  std::printf("%s\n", path.c_str());
}

// Items beyond the known names are labelled by their number from 1: m = 2 without a name gives
// "3".
std::string item_label(const RunNames& n, int m) {
  return m < static_cast<int>(n.items.size()) ? n.items[m] : std::to_string(m + 1);
}
std::string subject_label(const RunNames& n, int i) {
  return i < static_cast<int>(n.subjects.size()) ? n.subjects[i] : std::to_string(i + 1);
}

// One kind of replicate of every chosen draw: reps[j] holds draw j's cells.
struct Kind {
  // The name is written in the kind column and also steers the code: cells_csv leaves out
  // "conditional", and read_ppc_files takes the title from "prior".
  std::string name;
  // Cells are laid out as the observed data are, with occasion occ of subject i and item m at
  // (i*maxocc + occ)*ny + m, and NaN where nothing was observed.
  std::vector<std::vector<double>> reps;
};

// Everything the files are written from.
struct PpcData {
  // Borrowed, not owned: the caller's design must outlive this struct.
  const PpcDesign* design = nullptr;
  int r = 0;             // the grid's resolution (0-based)
  RunNames names;
  std::vector<Kind> kinds;
};

std::string stats_csv(const PpcData& d) {
  const PpcDesign& des = *d.design;
  const PpcCells c = des.cells();
  const double* yobs = des.in.cell[15];
  std::string o = "kind,item,statistic,observed,replicated_mean,replicated_q05,replicated_q95,p_value\n";
  // Scratch space and the two result vectors are made once and reused by every call below.
  PpcStatScratch s;
  std::vector<double> tobs(kPpcStatistics), t(kPpcStatistics);
  for (const Kind& k : d.kinds)
    for (int m = 0; m < des.in.ny; ++m) {
      ppc_statistics(c, yobs, m, s, tobs.data());
      // ppc_statistics yields all statistics of one replicate at a time, while the summary needs
      // one statistic over all draws, so the results are regrouped by statistic here.
      std::vector<std::vector<double>> byStat(kPpcStatistics);
      for (const auto& rep : k.reps) {
        ppc_statistics(c, rep.data(), m, s, t.data());
        for (int q = 0; q < kPpcStatistics; ++q) byStat[q].push_back(t[q]);
      }
      for (int q = 0; q < kPpcStatistics; ++q) {
        // The observed statistic is compared with its replicates under the same item and the same
        // cells, as both come from ppc_statistics with the same c.
        const PpcSummary sum = summarise_replicates(tobs[q], byStat[q]);
        o += k.name + "," + csv_field(item_label(d.names, m)) + "," + ppc_statistic_name(q) + "," + number(tobs[q]) + "," +
             number(sum.mean) + "," + number(sum.q05) + "," + number(sum.q95) + "," + number(sum.p) + "\n";
      }
    }
  return o;
}

// The forward (or prior) replicates' 5%, 50% and 95% quantiles at every cell the model reads.
std::string cells_csv(const PpcData& d) {
  const PpcDesign& des = *d.design;
  const double* yobs = des.in.cell[15];
  const int ny = des.in.ny, maxocc = des.in.maxocc;
  std::string o = "kind,subject,occasion,time,item,observed,replicated_q05,replicated_q50,replicated_q95\n";
  std::vector<double> v;
  for (const Kind& k : d.kinds) {
    // Only the forward and prior replicates get intervals per cell; the conditional ones appear in
    // the other two files.
    if (k.name == "conditional") continue;
    for (int i = 0; i < des.in.nsub; ++i)
      for (int occ = 1; occ <= des.nseg[i]; ++occ)
        for (int m = 0; m < ny; ++m) {
          // With maxocc = 5 and ny = 3, subject 2, occasion 1, item 0 is cell (2*5 + 1)*3 + 0 =
          // 33. occ counts from 0 at the subject's first occasion, which is not replicated, so the
          // loop starts at 1 and the file shows occ + 1.
          const std::size_t at = (static_cast<std::size_t>(i) * maxocc + occ) * ny + m;
          // v is emptied per cell but keeps its memory, which spares an allocation for every cell
          // of the design.
          v.clear();
          for (const auto& rep : k.reps)
            if (!std::isnan(rep[at])) v.push_back(rep[at]);
          // A cell without any replicate keeps NaN and is written as NA, so the file has a row for
          // each occasion and item whether observed or not.
          double q[3] = {std::nan(""), std::nan(""), std::nan("")};
          if (!v.empty()) {
            // The quantile function requires sorted data, and NaN has no place in an order, which
            // is why such values were left out above. It interpolates at position f*(n - 1): with
            // 21 draws the 5% quantile is the second smallest value.
            gsl_sort(v.data(), 1, v.size());
            q[0] = gsl_stats_quantile_from_sorted_data(v.data(), 1, v.size(), 0.05);
            q[1] = gsl_stats_quantile_from_sorted_data(v.data(), 1, v.size(), 0.5);
            q[2] = gsl_stats_quantile_from_sorted_data(v.data(), 1, v.size(), 0.95);
          }
          o += k.name + "," + csv_field(subject_label(d.names, i)) + "," + std::to_string(occ + 1) + "," +
               number(des.occasion_time(i, occ)) + "," + csv_field(item_label(d.names, m)) + "," + number(yobs[at]) +
               "," + number(q[0]) + "," + number(q[1]) + "," + number(q[2]) + "\n";
        }
  }
  return o;
}

// Histograms on density_bins(cells) equal bins per kind and item over the range of the observed values
// and the replicates' 0.5% ... 99.5% quantiles: the observed density and each draw's, summarised
// by their mean and 5% and 95% quantiles over the draws (densities per unit of the item; values
// outside the range count in no bin but in the total).
std::string density_csv(const PpcData& d) {
  const PpcDesign& des = *d.design;
  const double* yobs = des.in.cell[15];
  const int ny = des.in.ny, maxocc = des.in.maxocc;
  std::string o = "kind,item,bin,lo,hi,observed,replicated_mean,replicated_q05,replicated_q95\n";
  // Collects the values of one item over all subjects and occasions, dropping missing cells, so
  // the observed data and a replicate go through the same selection.
  auto cells_of = [&](const double* y, int m, std::vector<double>* out) {
    out->clear();
    for (int i = 0; i < des.in.nsub; ++i)
      for (int occ = 1; occ <= des.nseg[i]; ++occ) {
        const double x = y[(static_cast<std::size_t>(i) * maxocc + occ) * ny + m];
        if (!std::isnan(x)) out->push_back(x);
      }
  };
  // histogram sees this variable by reference, so bins has to be set for the item at hand before
  // histogram is called.
  int bins = 8;
  auto histogram = [&bins](const std::vector<double>& v, double lo, double hi, std::vector<double>* h) {
    h->assign(bins, 0.0);
    const double w = (hi - lo) / bins;
    for (double x : v) {
      if (!(x >= lo && x <= hi)) continue;
      int b = static_cast<int>((x - lo) / w);
      // A value equal to hi falls just past the last bin and is put into it: with lo = 0, hi = 10
      // and 8 bins, w is 1.25 and x = 10 gives 8, moved to 7.
      if (b >= bins) b = bins - 1;
      (*h)[b] += 1.0;
    }
    // Dividing by the count and the width turns counts into densities: 10 of 100 values in a bin
    // of width 0.5 give 10/(100*0.5) = 0.2. The count includes values outside the range, so the
    // bars can add up to less than 1.
    for (double& c : *h) c = v.empty() ? 0.0 : c / (static_cast<double>(v.size()) * w);
  };
  std::vector<double> obs, pooled, one, h, col;
  for (const Kind& k : d.kinds)
    for (int m = 0; m < ny; ++m) {
      cells_of(yobs, m, &obs);
      pooled.clear();
      for (const auto& rep : k.reps) {
        cells_of(rep.data(), m, &one);
        pooled.insert(pooled.end(), one.begin(), one.end());
      }
      if (obs.empty() && pooled.empty()) continue;
      // The limits start inverted so that the first value sets both, whichever of the two sources
      // it comes from.
      double lo = HUGE_VAL, hi = -HUGE_VAL;
      for (double x : obs) lo = std::min(lo, x), hi = std::max(hi, x);
      if (!pooled.empty()) {
        gsl_sort(pooled.data(), 1, pooled.size());
        // The observed values set the range in full but the replicates only by their inner 99%, so
        // that a few extreme draws do not squeeze the bulk into one bin.
        lo = std::min(lo, gsl_stats_quantile_from_sorted_data(pooled.data(), 1, pooled.size(), 0.005));
        hi = std::max(hi, gsl_stats_quantile_from_sorted_data(pooled.data(), 1, pooled.size(), 0.995));
      }
      // When all values are equal the range has no width, and the division by w would break down;
      // a constant 3 gets the range 2.5 to 3.5.
      if (!(hi > lo)) lo -= 0.5, hi += 0.5;
      // The bin count follows the size of one data set, not of the pool. Without observed values
      // it is the mean number of cells per draw, and the max with 1 keeps the division defined.
      bins = density_bins(obs.empty() ? pooled.size() / std::max<std::size_t>(1, k.reps.size()) : obs.size());
      std::vector<double> hobs;
      histogram(obs, lo, hi, &hobs);
      std::vector<std::vector<double>> hrep;
      // Every draw gets its own histogram on the common bins; the band across draws is formed per
      // bin afterwards, which a histogram of the pooled values could not give.
      for (const auto& rep : k.reps) {
        cells_of(rep.data(), m, &one);
        histogram(one, lo, hi, &h);
        hrep.push_back(h);
      }
      const double w = (hi - lo) / bins;
      for (int b = 0; b < bins; ++b) {
        // col gathers the height of bin b over the draws, so the 5% and 95% limits hold bin by bin
        // and not for the curve as a whole.
        col.clear();
        for (const auto& x : hrep) col.push_back(x[b]);
        double mean = std::nan(""), q05 = std::nan(""), q95 = std::nan("");
        if (!col.empty()) {
          gsl_sort(col.data(), 1, col.size());
          mean = gsl_stats_mean(col.data(), 1, col.size());
          q05 = gsl_stats_quantile_from_sorted_data(col.data(), 1, col.size(), 0.05);
          q95 = gsl_stats_quantile_from_sorted_data(col.data(), 1, col.size(), 0.95);
        }
        // Bin b runs from lo + b*w to lo + (b + 1)*w and is numbered from 1. With no observed
        // value the density is NA, not 0, which would claim an empty bin.
        o += k.name + "," + csv_field(item_label(d.names, m)) + "," + std::to_string(b + 1) + "," + number(lo + b * w) +
             "," + number(lo + (b + 1) * w) + "," + number(obs.empty() ? std::nan("") : hobs[b]) + "," +
             number(mean) + "," + number(q05) + "," + number(q95) + "\n";
      }
    }
  return o;
}

void write_ppc_files(const PpcData& d, const std::string& dir) {
  // ppc.csv is the file read_ppc_files looks for first; the other two it takes only when they
  // exist.
  write_text(join_path(dir, "ppc.csv"), stats_csv(d));
  write_text(join_path(dir, "ppc_cells.csv"), cells_csv(d));
  write_text(join_path(dir, "ppc_density.csv"), density_csv(d));
}

// A draw's parameters from a start drawn by driver/start_values (by the model's names).
PpcParams params_of_start(const PpcDesign& d, const StartValues& v) {
  const RunInputs& in = d.in;
  PpcParams p;
  // Everything starts from the input's values, and only parameters that the start names are
  // replaced below, so a fixed one keeps what the input gives.
  p.para.assign(in.cell[1], in.cell[1] + in.npara);
  p.mu.assign(in.cell[11], in.cell[11] + in.ny);
  p.lamb.assign(in.cell[9], in.cell[9] + in.ny);
  p.sig.assign(in.cell[13], in.cell[13] + in.ny);
  std::map<std::string, double> byName(v.params.begin(), v.params.end());
  auto take = [&](const std::string& name, double* to) {
    auto it = byName.find(name);
    // A name that is not in the start is no error: *to keeps the value it already has.
    if (it != byName.end()) *to = it->second;
  };
  for (int k = 0; k < in.npara; ++k) take(para_name(k), &p.para[k]);
  for (int m = 0; m < in.ny; ++m) {
    take(mu_name(m), &p.mu[m]);
    take(lambda_item_name(m, 0, 1), &p.lamb[m]);
    take(sig_name(m), &p.sig[m]);
  }
  return p;
}

// The stored draw s of a chain's resolution: para, mu, SIG and the free loadings laid on the
// input's fixed ones.
}  // namespace

PpcParams stored_draw_params(const PpcDesign& d, const SummarySource& src, std::size_t c, int r, std::size_t s) {
  const RunInputs& in = d.in;
  // Chain c must hold resolution r, since the result of find is dereferenced straight away.
  const ResolutionResults& rr = *src.runs[c].find(r);
  const std::string& chain_dir = src.chain_dir[c];
  // Checks a table before it is indexed. s counts from 0, so draw s needs at least s + 1 rows, and
  // a different number of columns means that the table does not fit this input.
  auto need = [&](bool has, const Table& t, std::size_t cols, const char* file) {
    if (!has || t.rows <= s || t.cols != cols)
      fail("mrbridge:ppc:read", chain_dir + ": " + file + std::to_string(rr.resolution) + ".txt" +
                                    (has ? " does not hold draw " + std::to_string(s + 1) + " of " +
                                               std::to_string(cols) + " columns"
                                         : std::string(" is missing")));
  };
  need(rr.has_para, rr.para, static_cast<std::size_t>(in.npara), "Epara");
  need(rr.has_mu, rr.mu, static_cast<std::size_t>(in.ny), "Emu");
  need(rr.has_sig, rr.sig, static_cast<std::size_t>(in.ny), "ESIG");
  PpcParams p;
  for (int k = 0; k < in.npara; ++k) p.para.push_back(rr.para.at(s, k));
  // SIG holds variances; measure takes their square root when it adds the noise.
  for (int m = 0; m < in.ny; ++m) p.mu.push_back(rr.mu.at(s, m)), p.sig.push_back(rr.sig.at(s, m));
  // All loadings are copied from the input first and the free ones laid over them. With three
  // items of which 1 and 2 are free, columns 0 and 1 of ELamb go to lamb[1] and lamb[2], and
  // lamb[0] stays as the input has it.
  p.lamb.assign(in.cell[9], in.cell[9] + in.ny);
  const std::size_t nfree = src.free_loading_items.size();
  // A run whose loadings are all fixed needs no ELamb file, so its absence is an error only when
  // something is free.
  if (nfree > 0) {
    need(rr.has_lamb, rr.lamb, nfree, "ELamb");
    for (std::size_t k = 0; k < nfree; ++k) p.lamb[src.free_loading_items[k].first] = rr.lamb.at(s, k);
  }
  return p;
}

// The time from the subject's first occasion to occasion v, as the sum of the input grid's steps
// between them; v = 0 gives 0. With obsidx 0, 4, 8 and steps of 0.25, occasion 2 is at 2.0.
double PpcDesign::occasion_time(int i, int v) const {
  const double* dt = in.cell[2] + static_cast<std::size_t>(i) * (in.npt0 - 1);
  double t = 0.0;
  for (int k = obsidx[i][0]; k < obsidx[i][v]; ++k) t += dt[k];
  return t;
}

std::unique_ptr<PpcDesign> load_ppc_design(const std::string& command, const std::string& mat_path) {
  auto d = std::make_unique<PpcDesign>();
  d->path = mat_path;
  d->mat = read_mat_inputs(command, mat_path);
  try {
    d->in = read_inputs(d->mat->scalars, d->mat->data);
  } catch (const Error& e) {
    // An input that does not fit the model is reported as a mistake in using the command, with the
    // file's path put before the reason.
    throw UsageError(command, mat_path + ": " + e.what());
  }
  // measure multiplies a single latent value by one loading per item, so a model with more
  // components cannot be replicated by this code.
  if (d->in.d != 1)
    throw UsageError(command, mat_path + ": the predictive checks need one latent component (d = 1); the input has d = " +
                                  std::to_string(d->in.d));
  const RunInputs& in = d->in;
  for (int i = 0; i < in.nsub; ++i) {
    const int ns = static_cast<int>(in.cell[21][i]);
    d->nseg.push_back(ns);
    std::vector<int> o;
    // The indices are stored column after column, with the subject running fastest: with three
    // subjects, subject 1 and v = 2 is element 1 + 2*3 = 7. A subject with ns segments has ns + 1
    // occasions, hence v <= ns.
    for (int v = 0; v <= ns; ++v) o.push_back(static_cast<int>(in.cell[24][i + static_cast<std::size_t>(v) * in.nsub]));
    d->obsidx.push_back(o);
  }
  return d;
}

// The seed depends only on the user's seed, the chain and the draw, not on the thread or on the
// order of the work, so replicates come out the same with any number of threads.
unsigned long ppc_stream_seed(unsigned long seed, long k, long s) {
  auto mix = [](std::uint64_t z) {
    // Unsigned arithmetic wraps modulo 2^64 by definition, and this mixing relies on it.
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  std::uint64_t z = mix(seed);
  // k and s enter one after the other with a full mix in between, so that swapping them, as in (1,
  // 2) and (2, 1), leads to different streams, which a plain sum or xor would not.
  z = mix(z ^ static_cast<std::uint64_t>(k));
  z = mix(z ^ static_cast<std::uint64_t>(s));
  // GSL's mt19937 uses 32 bits of its seed, so the value is cut to them here. It replaces a seed
  // of 0 by its default, so 0 is turned into 1 to keep the seed in use the one returned.
  const unsigned long v = static_cast<unsigned long>(z & 0xffffffffULL);
  return v == 0 ? 1 : v;
}

namespace {

// Measures subject i's latent values eta(v) (v = 1 ... nseg) into yrep where the data are observed.
template <class Eta>
void measure(const PpcDesign& d, const PpcParams& p, int i, Eta eta, gsl_rng* g, double* yrep) {
  const int ny = d.in.ny, maxocc = d.in.maxocc;
  const double* yobs = d.in.cell[15];
  for (int v = 1; v <= d.nseg[i]; ++v) {
    // eta is evaluated once per occasion, so all items of an occasion measure the same latent
    // value and differ only by mean, loading and noise.
    const double e = eta(v);
    for (int m = 0; m < ny; ++m) {
      const std::size_t at = (static_cast<std::size_t>(i) * maxocc + v) * ny + m;
      // A missing cell keeps the NaN its caller filled in and uses up no random number, so the
      // pattern of missing data affects which numbers the later cells get.
      if (std::isnan(yobs[at])) continue;
      // With mu = 2, loading 0.5, latent value 4, variance 0.25 and a normal draw of 1, the result
      // is 2 + 2 + 0.5 = 4.5.
      yrep[at] = p.mu[m] + p.lamb[m] * e + std::sqrt(p.sig[m]) * gsl_ran_gaussian(g, 1.0);
    }
  }
}

}  // namespace

void conditional_replicate(const PpcDesign& d, int r, const PpcParams& p, const double* path, gsl_rng* g,
                           double* yrep) {
  // yrep must have room for cell_count() values. All become NaN first, because measure writes only
  // the observed cells and the statistics skip or match the rest by it.
  std::fill(yrep, yrep + d.cell_count(), std::nan(""));
  // path holds the subjects one after the other, each with points(i, r) values; base is where the
  // current subject begins.
  std::size_t base = 0;
  for (int i = 0; i < d.in.nsub; ++i) {
    const double* y = path + base;
    // Each finer resolution halves the steps, so index k of the input grid is k*2^r here: index 3
    // becomes 12 at r = 2.
    measure(d, p, i, [&](int v) { return y[d.obsidx[i][v] << r]; }, g, yrep);
    base += static_cast<std::size_t>(d.points(i, r));
  }
}

void forward_replicate(const PpcDesign& d, int r, const PpcParams& p, const double* x0, gsl_rng* g,
                       ForwardScratch& s, double* yrep) {
  std::fill(yrep, yrep + d.cell_count(), std::nan(""));
  const RunInputs& in = d.in;
  const int nU = in.nU, per = 1 << r;
  for (int i = 0; i < in.nsub; ++i) {
    // Only the stretch from the first to the last occasion is simulated; grid points outside it
    // influence no replicated cell.
    const int first = d.obsidx[i][0] << r, last = d.obsidx[i][d.nseg[i]] << r, steps = last - first;
    // The scratch buffers are resized per subject and so keep their memory between subjects. A
    // path has one point more than it has steps.
    s.dt.resize(static_cast<std::size_t>(steps));
    s.U.resize(static_cast<std::size_t>(steps) * nU);
    s.path.resize(static_cast<std::size_t>(steps) + 1);
    const double* dt0 = in.cell[2] + static_cast<std::size_t>(i) * (in.npt0 - 1);
    const double* U0 = in.cell[25] + static_cast<std::size_t>(i) * (in.npt0 - 1) * nU;
    for (int k = 0; k < steps; ++k) {
      // Integer division finds the input step that contains a fine step: with first = 8 and r = 2,
      // k = 5 is fine step 13, and 13/4 = 3.
      const int parent = (first + k) / per;
      // ldexp divides by 2^r by changing the exponent only, so the fine steps add up to the input
      // step again. The inputs U are held constant over the fine steps of one input step.
      s.dt[k] = std::ldexp(dt0[parent], -r);
      for (int q = 0; q < nU; ++q) s.U[static_cast<std::size_t>(k) * nU + q] = U0[static_cast<std::size_t>(parent) * nU + q];
    }
    // The grid only points into the scratch buffers and the design, so it has to be set up again
    // after the buffers are resized for the next subject.
    ForwardGrid fg;
    fg.para = p.para.data();
    fg.X = in.cell[23] + static_cast<std::size_t>(i) * in.nX;
    fg.U = s.U.data();
    fg.nU = nU;
    fg.dt = s.dt.data();
    fg.steps = steps;
    euler_forward(fg, x0[i], g, s.path.data());
    // The simulated path starts at the first occasion, not at the grid's origin, hence the
    // subtraction of first. Path and measurement noise come from the same generator, so the order
    // of subjects is part of the result.
    measure(d, p, i, [&](int v) { return s.path[(d.obsidx[i][v] << r) - first]; }, g, yrep);
  }
}

namespace {

void check_threads(const PpcOptions& o) {
  if (o.threads < 1) throw UsageError("ppc", "--threads needs a whole number of at least 1");
  // Both drivers convert draws to an unsigned size, where a negative number would become a huge
  // one, so it is refused before that.
  if (o.draws < 1) throw UsageError("ppc", "--draws needs a whole number of at least 1");
}

void run_posterior(const PpcOptions& o) {
  SummarySource src;
  try {
    src = load_summary_source(o.dir, o.input);
  } catch (const Error& e) {
    // Only these two errors mean that the directory holds no run, and they become usage errors;
    // all others are passed on unchanged.
    if (e.id() == "mrbridge:summary:nochains" || e.id() == "mrbridge:results:read")
      throw UsageError("ppc", o.dir + " holds no run (no Epara<r>.txt here or in chain-k/): " + e.what());
    throw;
  }
  // An empty path means that no input fitting the run was found. The message depends on whether
  // the user named a file or the recorded one was tried.
  if (src.input_path.empty()) {
    if (!o.input.empty())
      throw UsageError("ppc", "--input " + o.input + " does not fit the run in " + o.dir +
                                  " (it cannot be read, or its loadings are not the run's)");
    throw UsageError("ppc", "the input file of the run in " + o.dir +
                                " is not known, or has changed since the run; give --input FILE.mat");
  }
  std::unique_ptr<PpcDesign> design = load_ppc_design("ppc", src.input_path);
  const PpcDesign& des = *design;
  // The last resolution listed is used, and all chains must have it, as the loop below looks it up
  // in each.
  const int r = src.resolutions.back();
  // Stored draws with their paths, every chain cut to the shortest.
  std::size_t n = static_cast<std::size_t>(-1);
  for (std::size_t c = 0; c < src.runs.size(); ++c) {
    const ResolutionResults& rr = *src.runs[c].find(r);
    const std::size_t paths = static_cast<std::size_t>(count_path_store(src.chain_dir[c], r));
    // A draw needs both its parameters and its path, so the smaller number counts. Equal lengths
    // are what allows g / n and g % n below to recover chain and draw.
    n = std::min({n, rr.para.rows, paths});
  }
  // n still has its starting value when there are no chains at all; that case ends here too,
  // before n is used as a divisor.
  if (n == 0 || n == static_cast<std::size_t>(-1))
    throw UsageError("ppc", o.dir + " holds no stored latent path of resolution " + std::to_string(r + 1) +
                                " (EY/EY_" + std::to_string(r) + ".bin or EY/EY_" + std::to_string(r) + "_0.txt)");
  std::size_t values = 0;
  for (int i = 0; i < des.in.nsub; ++i) values += static_cast<std::size_t>(des.points(i, r));
  const std::size_t total = n * src.runs.size();
  const std::size_t M = std::min(total, static_cast<std::size_t>(o.draws));
  struct Pick {
    std::size_t chain, draw;
  };
  std::vector<Pick> picks(M);
  for (std::size_t j = 0; j < M; ++j) {
    // The picks are the midpoints of M equal parts of all draws: total = 100 and M = 4 give 12,
    // 37, 62 and 87. With M = total the formula reduces to j, and every draw is used once.
    const std::size_t g = (2 * j + 1) * total / (2 * M);
    picks[j] = {g / n, g % n};
  }
  PpcData data;
  data.design = &des;
  data.r = r;
  data.names = src.names;
  // Both lists have their full length before the threads start. Draw j writes only to entry j of
  // each, so no lock is needed.
  data.kinds = {{"conditional", std::vector<std::vector<double>>(M)}, {"forward", std::vector<std::vector<double>>(M)}};
  WorkerPool pool(o.threads);
  auto body = [&](int j) {
    const Pick& pk = picks[j];
    const std::string& cdir = src.chain_dir[pk.chain];
    const std::vector<double> path = read_path_store(cdir, r, static_cast<int>(pk.draw));
    // A path of the wrong length would be indexed out of bounds or at the wrong times; the
    // comparison also uncovers an input with another grid than the run's.
    if (path.size() != values)
      fail("mrbridge:ppc:read", cdir + ": the stored paths of resolution " + std::to_string(r + 1) + " hold " +
                                    std::to_string(path.size()) + " values per draw, the grid of " + des.path +
                                    " needs " + std::to_string(values) + ": the input is not the run's");
    const PpcParams p = stored_draw_params(des, src, pk.chain, r, pk.draw);
    // The stream is tied to the chain and the stored draw, not to j, so a draw chosen with another
    // --draws gets the same replicates.
    Rng g = stream(ppc_stream_seed(o.seed, src.chain_index[pk.chain], static_cast<long>(pk.draw)));
    std::vector<double>& cond = data.kinds[0].reps[j];
    std::vector<double>& fwd = data.kinds[1].reps[j];
    cond.resize(des.cell_count());
    fwd.resize(des.cell_count());
    // The conditional replicate comes first and the forward one continues with the same generator;
    // exchanging the two calls would change both for a given seed.
    conditional_replicate(des, r, p, path.data(), g.get(), cond.data());
    std::vector<double> x0(des.in.nsub);
    std::size_t base = 0;
    for (int i = 0; i < des.in.nsub; ++i) {
      // The forward simulation starts from the stored path's value at the subject's first
      // occasion, so the two kinds differ in what happens after it.
      x0[i] = path[base + (static_cast<std::size_t>(des.obsidx[i][0]) << r)];
      base += static_cast<std::size_t>(des.points(i, r));
    }
    ForwardScratch s;
    forward_replicate(des, r, p, x0.data(), g.get(), s, fwd.data());
  };
  for_each_subject(&pool, LoopWork{static_cast<int>(M)}, body);  // a draw is milliseconds of work: always shared
  std::fprintf(stderr, "mrbridge ppc: %zu draws of resolution %d (%zu chain%s), input %s\n", M, r + 1,
               src.runs.size(), src.runs.size() == 1 ? "" : "s", des.path.c_str());
  write_ppc_files(data, o.dir);
}

void run_prior(const PpcOptions& o) {
  std::unique_ptr<PpcDesign> design = load_ppc_design("ppc", o.input);
  const PpcDesign& des = *design;
  const std::string out = o.out_dir.empty() ? std::string(".") : o.out_dir;
  struct stat st;
  // st is filled only when stat succeeds, so the test for a directory must depend on this result.
  const bool exists = stat(out.c_str(), &st) == 0;
  if (exists && !S_ISDIR(st.st_mode)) throw UsageError("ppc", "--dir " + out + " is not a directory");
  // Resolutions count from 0, so this is the finest of the input's nres grids.
  const int r = des.in.nres - 1;
  const std::size_t M = static_cast<std::size_t>(o.draws);
  std::string note;
  PpcData data;
  data.design = &des;
  data.r = r;
  data.names = load_run_names(des.path, des.in.nsub, des.in.ny, des.in.nX, des.in.d, &note);
  if (!note.empty()) std::fprintf(stderr, "mrbridge ppc: note: %s\n", note.c_str());
  data.kinds = {{"prior", std::vector<std::vector<double>>(M)}};
  // The parameter draws, in order on this thread (each on its own stream).
  std::vector<PpcParams> params(M);
  std::vector<std::vector<double>> x0(M, std::vector<double>(des.in.nsub));
  for (std::size_t j = 0; j < M; ++j) {
    // The shift makes the value fit a signed long of 32 bits and gives the parameter draw another
    // seed than the simulation of the same j, which uses the unshifted value.
    const long seed = static_cast<long>(ppc_stream_seed(o.seed, 0, static_cast<long>(j)) >> 1);
    StartValues v;
    try {
      v = draw_prior_start(des.in, seed, 1.0);
    } catch (const Error& e) {
      throw UsageError("ppc", std::string(e.what()) + " (prior draw " + std::to_string(j + 1) + ")");
    }
    params[j] = params_of_start(des, v);
    for (int i = 0; i < des.in.nsub; ++i) {
      const int k0 = des.obsidx[i][0];
      // The start's own path is used when it has one, otherwise the input's. Both are indexed on
      // the input grid, so k0 needs no shift by r.
      x0[j][i] = v.path.empty() ? des.in.cell[0][static_cast<std::size_t>(i) * des.in.npt0 + k0] : v.path[i][k0];
    }
  }
  // Every draw made: the directory is made only now, so that a refused draw leaves nothing.
  if (!exists && mkdir(out.c_str(), 0777) != 0)
    throw UsageError("ppc", "--dir " + out + ": cannot be made: " + std::strerror(errno));
  WorkerPool pool(o.threads);
  // The threads only read the parameters and starting values made above, and each call writes its
  // own entry of reps.
  auto body = [&](int j) {
    Rng g = stream(ppc_stream_seed(o.seed, 0, j));
    std::vector<double>& rep = data.kinds[0].reps[j];
    rep.resize(des.cell_count());
    ForwardScratch s;
    forward_replicate(des, r, params[j], x0[j].data(), g.get(), s, rep.data());
  };
  for_each_subject(&pool, LoopWork{static_cast<int>(M)}, body);  // a draw is milliseconds of work: always shared
  write_ppc_files(data, out);
  // The page is put together after the CSV files are written, because ppc_section_html is given
  // nothing but their directory. The input's path is escaped since it may hold characters with a
  // meaning in HTML.
  const std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>mrbridge prior predictive check: " +
                           html_escape(des.path) + "</title>\n<style>\nbody{font-family:sans-serif;margin:1.5em;color:#222;max-width:1400px}"
                           "table{border-collapse:collapse;margin:0.6em 0;font-size:13px}th,td{border:1px solid #ccc;padding:2px 6px;"
                           "text-align:right}th{background:#f0f0f0}td.name{text-align:left;font-family:monospace}td.flag{background:#fde2e2}"
                           ".plots{display:flex;flex-wrap:wrap;gap:8px}.plot{border:1px solid #eee;background:#fff}.frame{fill:none;stroke:#999}"
                           ".tx{font-size:10px;text-anchor:middle}.ty{font-size:10px;text-anchor:end}.pt{font-size:12px;font-weight:bold}"
                           ".lg{font-size:10px}.note{color:#a05000}\n</style></head><body>\n<h1>mrbridge prior predictive check</h1>\n<p>Input " +
                           html_escape(des.path) + ": " + std::to_string(M) + " data sets simulated from the analysis' prior on its design (resolution " +
                           std::to_string(r + 1) + "'s grid).</p>\n" + ppc_section_html(out) + "</body></html>\n";
  write_text(join_path(out, "ppc.html"), html);
}

}  // namespace

void run_ppc(const PpcOptions& o) {
  // The options are checked before either driver reads a file, so a wrong number is reported at
  // once.
  check_threads(o);
  if (o.prior) run_prior(o);
  else run_posterior(o);
}

PpcFiles read_ppc_files(const std::string& dir) {
  PpcFiles f;
  const std::string stats = join_path(dir, "ppc.csv");
  // Without ppc.csv the result is returned empty with present false: a run without predictive
  // checks is not an error.
  if (!path_exists(stats)) return f;
  // Set before anything is parsed, so present together with a filled why_not means that files
  // exist but could not be read to the end.
  f.present = true;
  // Reads a file line by line and hands each record to take. The header is skipped unseen, so
  // columns are known by position alone and cols is the only check of the layout.
  auto rows_of = [&](const std::string& name, std::size_t cols, auto&& take) {
    std::ifstream in(join_path(dir, name));
    if (!in) throw std::runtime_error(join_path(dir, name) + " cannot be read");
    std::string line;
    std::getline(in, line);  // the header
    long number_of_line = 1;
    while (std::getline(in, line)) {
      ++number_of_line;
      // Blank lines are passed over but counted, so the number in a message is the line an editor
      // shows.
      if (line.empty()) continue;
      const std::vector<std::string> v = split_csv_line(line);
      if (v.size() != cols)
        throw std::runtime_error(join_path(dir, name) + " line " + std::to_string(number_of_line) + ": " +
                                 std::to_string(v.size()) + " fields, not " + std::to_string(cols));
      take(v);
    }
  };
  try {
    std::map<std::string, int> items;  // item name -> index, in the order of first sight
    auto item_index = [&](const std::string& s) {
      auto it = items.find(s);
      if (it != items.end()) return it->second;
      const int k = static_cast<int>(items.size());
      items[s] = k;
      return k;
    };
    rows_of("ppc.csv", 8, [&](const std::vector<std::string>& v) {
      PpcStatRow r{v[0], v[1], v[2], parse_number(v[3]), parse_number(v[4]), parse_number(v[5]), parse_number(v[6]),
                   parse_number(v[7])};
      // Called for its effect on the map only: ppc.csv lists the items in model order, so reading
      // it first fixes that order for the two files that follow.
      item_index(v[1]);
      f.stats.push_back(r);
      // The first row decides the title: kind "prior" gives "prior", and any other kind, such as
      // "conditional" or "forward", gives "posterior".
      if (f.title.empty()) f.title = v[0] == "prior" ? "prior" : "posterior";
    });
    if (path_exists(join_path(dir, "ppc_cells.csv"))) {
      std::map<std::string, int> subjects;
      rows_of("ppc_cells.csv", 9, [&](const std::vector<std::string>& v) {
        PpcCellRow c;
        c.kind = v[0];
        c.subject = v[1];
        auto it = subjects.find(v[1]);
        // The size is taken as an argument before the insertion, so the first subject gets index 0
        // and the next new one 1.
        if (it == subjects.end()) it = subjects.emplace(v[1], static_cast<int>(subjects.size())).first;
        c.subject_index = it->second;
        c.occasion = static_cast<int>(parse_number(v[2]));
        c.time = parse_number(v[3]);
        c.item = v[4];
        c.item_index = item_index(v[4]);
        c.observed = parse_number(v[5]);
        c.q05 = parse_number(v[6]);
        c.q50 = parse_number(v[7]);
        c.q95 = parse_number(v[8]);
        f.cells.push_back(c);
      });
    }
    if (path_exists(join_path(dir, "ppc_density.csv")))
      rows_of("ppc_density.csv", 9, [&](const std::vector<std::string>& v) {
        PpcDensityRow d;
        d.kind = v[0];
        d.item = v[1];
        // The index comes from the map shared by all three files, so an item has the same number
        // in the statistics, the cells and the densities.
        d.item_index = item_index(v[1]);
        // The bin number in field 2 is not kept; the limits lo and hi place the bin by themselves.
        d.lo = parse_number(v[3]);
        d.hi = parse_number(v[4]);
        d.observed = parse_number(v[5]);
        d.replicated = parse_number(v[6]);
        d.q05 = parse_number(v[7]);
        d.q95 = parse_number(v[8]);
        f.density.push_back(d);
      });
  } catch (const std::exception& e) {
    // The reason is stored instead of thrown, and rows read before the fault stay in f, so a
    // caller has to look at why_not before relying on them.
    f.why_not = e.what();
  }
  return f;
}

}  // namespace mrb
