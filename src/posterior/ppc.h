// Predictive checks (`mrbridge ppc D` and `mrbridge ppc --prior in.mat`): replicated data sets at
// the observed cells, from a run's stored draws (posterior) or from the analysis' prior, their
// test statistics (posterior/ppc_stats.h) and posterior predictive p-values (Gelman, Meng and
// Stern 1996); the prior predictive check after Box (1980) and Gabry et al. (2019).
//
// Replicates of one draw, at the cells the model reads (occasions 2 ... nseg_i + 1 of every
// subject that are observed in the data; NaN everywhere else, so that missing measurements stay
// missing):
//   conditional  y_rep = mu + Lamb eta + N(0, SIG), item by item, with eta the draw's stored
//                latent path at the occasion (the path store of the finest resolution);
//   forward      a new latent path by Euler-Maruyama (model/forward.h) on the same grid from the
//                draw's value at the subject's first occasion, with the draw's parameters, the
//                subject's covariates and each step's inputs; then measured as above.
//   prior        forward, with parameters and first values drawn as `run --init prior` draws
//                them (driver/start_values.h), on the input's last resolution's grid.
// Random numbers: draw j's own GSL MT19937 seeded by ppc_stream_seed(seed, k, s) for stored draw
// s of chain k (prior: k = 0, s = j), used by the conditional replicate first (subject after
// subject, cell after cell), then by the forward one (each subject's path steps, then its cells);
// the draws run on threads and are combined in order, so the files do not depend on --threads.
#pragma once

#include <gsl/gsl_rng.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/inputs.h"
#include "mat/matfile.h"
#include "posterior/ppc_stats.h"
#include "posterior/summary.h"

namespace mrb {

// The design of an input file: its checked cells and the subjects' occasions.
struct PpcDesign {
  std::string path;
  std::unique_ptr<MatInputs> mat;        // owns the cells in.cell points into
  RunInputs in;
  std::vector<int> nseg;                 // per subject: its last occasion (from 0)
  std::vector<std::vector<int>> obsidx;  // per subject, occasions 0 ... nseg: first-resolution grid index
  PpcCells cells() const { return PpcCells{in.nsub, in.maxocc, in.ny, nseg.data()}; }
  std::size_t cell_count() const { return static_cast<std::size_t>(in.nsub) * in.maxocc * in.ny; }
  // Points of subject i on resolution r's grid: its last occasion's grid index + 1.
  int points(int i, int r) const { return (obsidx[i][nseg[i]] << r) + 1; }
  // Time of occasion v of subject i (the first occasion at 0).
  double occasion_time(int i, int v) const;
};

// Reads and checks mat_path (read_mat_inputs and read_inputs: a bad file is a UsageError of
// command). A design with more than one latent component is refused (the model has one).
std::unique_ptr<PpcDesign> load_ppc_design(const std::string& command, const std::string& mat_path);

// One draw's parameters: para (npara), mu (ny), Lamb (ny; one component), SIG (ny).
struct PpcParams {
  std::vector<double> para, mu, lamb, sig;
};

// The seed of the stream of stored draw s of chain k under the user's seed: a SplitMix64 mix
// (Steele, Lea and Flood 2014) of the three, in 1 ... 2^32 - 1.
unsigned long ppc_stream_seed(unsigned long seed, long k, long s);

// The conditional replicate of a stored path: path holds the path store's draw of resolution r
// (subject after subject, d.points(i, r) values each, read); yrep gets d.cell_count() values in
// the layout of data cell 16 (written, NaN where the data are NaN or the model reads no cell).
void conditional_replicate(const PpcDesign& d, int r, const PpcParams& p, const double* path, gsl_rng* g,
                           double* yrep);

// The parameters of stored draw s of chain c (src.runs[c]) at resolution r: para, mu and SIG as
// stored, the free loadings (src.free_loading_items) laid on the input's fixed ones. Throws
// Error("mrbridge:ppc:read", ...) naming the file that lacks the draw.
PpcParams stored_draw_params(const PpcDesign& d, const SummarySource& src, std::size_t c, int r, std::size_t s);

// Buffers of the forward replicate, reused between calls.
struct ForwardScratch {
  std::vector<double> dt, U, path;
};
// The forward replicate on resolution r's grid: subject i's path starts at x0[i] (nsub values,
// read) at its first occasion. yrep as for conditional_replicate.
void forward_replicate(const PpcDesign& d, int r, const PpcParams& p, const double* x0, gsl_rng* g,
                       ForwardScratch& s, double* yrep);

// What `mrbridge ppc` does.
struct PpcOptions {
  std::string dir;          // posterior: the run or chains directory (checked by the command)
  std::string input;        // posterior: the run's input ("": the recorded one); prior: the input
  bool prior = false;       // --prior
  std::string out_dir;      // prior: where the files go ("": the working directory)
  long draws = 200;         // M: at most this many draws (all when fewer are stored)
  unsigned long seed = 1;   // --seed
  int threads = 1;          // --threads
};
// Writes ppc.csv, ppc_cells.csv and ppc_density.csv (formats in docs/runner.md) into o.dir
// (posterior) or o.out_dir (prior; with ppc.html), printing each file's path. Throws UsageError
// for a directory without a run, an input that is unknown or does not fit the run, and Error
// for unreadable output files or a file that cannot be written.
void run_ppc(const PpcOptions& o);

// The predictive checks' files of a directory, as the report reads them.
struct PpcStatRow {
  std::string kind, item, statistic;
  double observed = 0, mean = 0, q05 = 0, q95 = 0, p = 0;
};
struct PpcCellRow {  // a forward (or prior) replicate's band at one cell
  std::string kind, subject;
  int subject_index = 0, occasion = 0, item_index = 0;  // subject and item from 0, occasion from 1
  std::string item;
  double time = 0, observed = 0, q05 = 0, q50 = 0, q95 = 0;
};
struct PpcDensityRow {
  std::string kind, item;
  int item_index = 0;
  double lo = 0, hi = 0, observed = 0, replicated = 0, q05 = 0, q95 = 0;
};
struct PpcFiles {
  bool present = false;  // dir/ppc.csv exists
  std::string why_not;   // present but unreadable: the reason
  std::vector<PpcStatRow> stats;
  std::vector<PpcCellRow> cells;
  std::vector<PpcDensityRow> density;
  std::string title;     // "posterior" or "prior" (from the kinds)
};
// Reads dir's files; never throws (a file that cannot be read leaves why_not).
PpcFiles read_ppc_files(const std::string& dir);

// The report's section on the predictive checks of dir ("" when dir has no ppc.csv).
std::string ppc_section_html(const std::string& dir);

}  // namespace mrb
