// Posterior summaries of a run directory (`mrbridge summary D [--resolution r]`): per-parameter
// tables with convergence diagnostics for one resolution, and a side-by-side table of every
// resolution. Shared with the HTML report.
#pragma once

#include <string>
#include <vector>

#include "posterior/chains_record.h"
#include "posterior/diagnostics.h"
#include "posterior/results.h"
#include "posterior/run_record.h"
#include "posterior/run_names.h"

namespace mrb {

// Counts of one chain's console stream for one resolution ("Parameters:" lines are the
// within-resolution update cycles, "CR ration:" lines the cross-resolution attempts).
struct ConsoleCounts {
  long within_cycles = 0;
  long cross_attempts = 0;
};

// What a summary reads: the chains of a directory D. D is a chains directory (D/chains.json,
// or D/chain-<k>/ subdirectories) or a single run directory.
struct SummarySource {
  std::string dir;
  bool have_record = false;
  ChainsRecord record;
  std::vector<int> chain_index;        // k of each chain used (1 for a single run directory)
  std::vector<std::string> chain_dir;  // its directory
  std::vector<RunResults> runs;        // its output files
  std::vector<std::vector<double>> res_seconds;  // per chain, per resolution; NaN when unknown
  std::vector<std::vector<ConsoleCounts>> counts;  // per chain, per resolution; empty when no console log
  std::vector<std::string> notes;      // chains left out and why, sources that were missing
  std::vector<int> resolutions;        // resolutions present in every chain used (0-based)
  std::vector<RunRecord> records;      // per chain: its run.json (present = false without one)
  // The item (and component) of each ELamb column, from the run's input file; empty when the
  // input is not known (the loadings are then named lambda.free[k]).
  std::vector<std::pair<int, int>> free_loading_items;
  int d = 1;
  std::string input_path;              // the input file the layout came from ("" if none)
  // The table's names from the input's names file (docs/import.md); empty: the model's names.
  RunNames names;
  // Per covariate slot of the input (data cell 24): true when 0 for every subject, so that its
  // coefficients are informed by the prior alone. Empty when the input is not known.
  std::vector<bool> zero_covariate;
  std::vector<std::string> warnings;   // from reading the files: cut last lines left out, draws missing
  // What the files lack of the draws the run records say were done (missing_draws), per chain:
  // the run is then incomplete, whatever its record's status.
  std::vector<std::string> missing;
};

// The files of a run that lack draws its record counts as done: a resolution's Epara, Emu,
// ESIG, ELamb file missing or with fewer rows than its stored draws, a path store with fewer
// draws. Every resolution of a finished run is checked, and of another run every resolution
// before the one it is in. One line per fault, naming the file and the counts.
std::vector<std::string> missing_draws(const RunRecord& record, const RunResults& run, const std::string& dir);


// Loads D. Chains recorded as anything but "ok" are left out (with a note); a directory without
// any usable chain throws Error("mrbridge:summary:nochains", ...). Chains whose files disagree
// in their number of columns throw Error("mrbridge:summary:mismatch", ...). The input file for
// the loadings' items: `input` when given, else the one recorded in chains.json or run.json
// (used only while its SHA-256 is the recorded one).
// Every chain's full-precision draws, D/chain-k/draws-<r+1>.csv (written by `run --draws-csv`,
// or by `export` in a single run directory), take the place of the rounded values of
// Epara/Emu/ELamb/ESIG of that resolution when they agree with them (use_precise_file); the
// resolution is then marked full_precision. A file that does not agree leaves the text files'
// values and a note says why. When the input file is not known, the file's loading names
// ("lambda[m]", "lambda[m,j]") give the loadings' items.
// With with_names, the input's names file (load_run_names) names the rows; it throws
// Error("mrbridge:names", ...) for a names file it refuses.
SummarySource load_summary_source(const std::string& dir, const std::string& input = "", bool with_names = true);
void use_precise_draws(SummarySource& src);

// A draws CSV (".chain,.iteration,.draw" and one column per name) is used for the values vals
// (draws rows of names.size(), row after row) when its header has these names (an empty name
// stands for any loading, "lambda[...]" or "lambda.free[...]"), it has exactly `draws` rows and
// every value agrees with vals within tol[p] (the text files' printed decimals). Returns true
// and replaces vals with the file's values (and *header, when given, with the file's names) when it
// does; otherwise *why says why not.
// A column may also carry the name of also_names (the model's name of a row that the names
// file renames), when given.
bool use_precise_file(const std::string& path, const std::vector<std::string>& names,
                      const std::vector<double>& tol, std::size_t draws, std::vector<double>* vals,
                      std::string* why, std::vector<std::string>* header = nullptr,
                      const std::vector<std::string>* also_names = nullptr);

// The status of the run for a person: "finished" when every chain's run.json says so (or, for
// directories without a record, "finished (no run record; judged from the output files)"), or
// what is incomplete, one line per chain that is not finished. complete is false when any run is
// recorded as not finished.
struct RunStatus {
  bool complete = true;
  bool from_record = false;
  bool killed = false;  // some run's record says running while its process is gone (stopped (killed))
  std::vector<std::string> lines;
};
RunStatus run_status(const SummarySource& src);

// Counts "Parameters:" and "CR ration:" lines per resolution, resolutions being ended by
// "Resolution <r> finished!!" lines. Throws "mrbridge:results:read" if the file is unreadable.
std::vector<ConsoleCounts> count_console(const std::string& path);

// Draws of one column of a table kind for resolution r, one vector per chain.
enum class Block { Para, Lamb, Mu, Sig };
Chains column_draws(const SummarySource& src, int r, Block block, std::size_t col);

// One row of the per-parameter table.
struct ParamRow {
  std::string name;
  Block block = Block::Para;
  std::size_t col = 0;
  DrawSummary d;
  double ess_per_second = 0;  // bulk ESS over the chains' summed run time of the resolution
  std::string status;         // "ok", "fixed", "check: <reasons>", or "prior only: <why>"
  bool prior_only = false;    // a coefficient of a covariate that is 0 for every subject: not judged
};

struct ParamTable {
  int resolution = 0;
  std::size_t chains = 0, draws_per_chain = 0;
  double seconds = 0;  // run time of the resolution summed over chains; NaN when unknown
  std::string seconds_source;
  std::vector<ParamRow> rows;
};

// R-hat above this, or bulk ESS below kEssPerChain per chain, flags a row.
constexpr double kRhatLimit = 1.01;
constexpr double kEssPerChain = 100.0;

ParamTable summarise_resolution(const SummarySource& src, int r);

// Cross-resolution acceptance of resolution r, summed over chains.
struct CrossAcceptance {
  long accepted = -1;  // from ACC_CR.txt; -1 unknown
  long attempts = -1;  // from the console logs or tmpp.txt; -1 unknown
  std::string source;  // where attempts came from
};
CrossAcceptance cross_acceptance(const SummarySource& src, int r);

// Acceptance of the parameter blocks at resolution r, summed over chains, each block by name:
// from adapt<r>.txt for an efficient-sampler run (below), else from run.json (each block's own attempts) when every chain has one, else accepted moves from
// ACC_bet_mh.txt and attempts five per within-resolution cycle of the console logs (-1 when
// unknown).
// An efficient-sampler run (adapt<r>.txt in every chain) gives each of its available moves by
// its own counts, with the adapted step scales (smallest and largest over the chains) and
// whether every chain's kernels froze at nburn.
struct BlockAcceptance {
  std::vector<std::string> names;  // rate1, target1, exponent1, rate2, target2, exponent2, sigma2+targets, ...
  std::vector<long> accepted, attempts;
  std::string source;
  bool efficient = false;
  std::vector<double> scale_lo, scale_hi;  // efficient only, per name
  bool frozen = false;                     // efficient only
};
const std::vector<std::string>& standard_block_names();  // the seven of ACC_bet_mh.txt, in order
BlockAcceptance block_acceptance(const SummarySource& src, int r);

// The efficient sampler's moves at resolution r (acceptance, scales, frozen or adapting) as the
// summary prints them; "" when the chains have no adapt<r>.txt (a standard run).
std::string format_efficient_moves(const SummarySource& src, int r);

// The key quantities: sigma2, the six drift intercepts, and every intercept, loading and error
// variance of the measurement model, with the names of the summary table.
struct KeyQuantity {
  std::string name;
  Block block = Block::Para;
  std::size_t col = 0;
};
const std::vector<int>& key_parameters();  // para 42, 0, 7, 14, 21, 28, 35 (0-based)
std::vector<KeyQuantity> key_quantities(const SummarySource& src);
// The name of column col of a block in the tables (loadings by item when the layout is known;
// with the names file's names when src has them).
std::string quantity_name(const SummarySource& src, Block block, std::size_t col);
// The same with the model's names only (the names of the runner's own draws files).
std::string model_quantity_name(const SummarySource& src, Block block, std::size_t col);
// "prior only: covariate k is zero for every subject" for a coefficient of such a covariate,
// "" otherwise (and whenever the input is not known).
std::string prior_only_reason(const SummarySource& src, Block block, std::size_t col);

// The resolutions side by side: per resolution the summaries of the key quantities (with the
// Monte Carlo standard error of the sd), and the cross-resolution acceptance.
struct ResolutionColumn {
  int resolution = 0;
  std::size_t chains = 0, draws_per_chain = 0;
  std::vector<DrawSummary> key;  // in the order of key_quantities(src)
  std::vector<double> mcse_sd;   // per key quantity
  CrossAcceptance cross;
};
std::vector<ResolutionColumn> summarise_all_resolutions(const SummarySource& src);

// Monte Carlo standard error of the posterior sd: the delta method on the variance, whose own
// error is the sd of the squared deviations over the square root of their effective sample size
// (ess_mean of the squared deviations): mcse_sd = mcse_var / (2 sd). NaN when it cannot be told.
double mcse_sd(const Chains& chains);

// Does the grid still matter? The change of each key quantity between the last two
// resolutions, against the Monte Carlo error, and the first-order extrapolation to zero step.
// Euler's bias is O(h) and each resolution halves h, so m(h) = m0 + c h gives
// m0 = 2 m_last - m_prev with standard error sqrt(4 mcse_last^2 + mcse_prev^2).
struct GridChange {
  std::string name;
  bool constant = false;
  double mean_prev = 0, mean_last = 0, mcse_prev = 0, mcse_last = 0;
  double sd_prev = 0, sd_last = 0, mcse_sd_prev = 0, mcse_sd_last = 0;
  double dmean = 0, dmean_se = 0, dsd = 0, dsd_se = 0;
  bool mean_flag = false, sd_flag = false;  // |change| > kGridChangeLimit * its MC error
  double extrapolated = 0, extrapolated_se = 0;
};
constexpr double kGridChangeLimit = 3.0;
// Empty when fewer than two resolutions.
std::vector<GridChange> grid_changes(const SummarySource& src, const std::vector<ResolutionColumn>& cols);

// Plain-text tables, and the CSV of the per-parameter table. Resolutions are shown from 1.
std::string format_param_table(const ParamTable& t);
std::string format_resolution_table(const SummarySource& src, const std::vector<ResolutionColumn>& cols);
std::string format_grid_changes(const std::vector<GridChange>& g, int last_resolution);
std::string format_run_status(const RunStatus& s);
std::string param_table_csv(const ParamTable& t);

// The resolution chosen by --resolution r (counted from 1; 0: not given, the last one), as the
// 0-based index of the output files. Throws UsageError when src does not hold it.
int resolution_argument(const std::string& command, const SummarySource& src, long res);

// Everything `mrbridge summary` prints on standard output for the table t of src: the run
// status, t, the resolutions side by side, the change with the grid, the efficient sampler's
// moves and the notes.
std::string summary_text(const SummarySource& src, const ParamTable& t);

// What `mrbridge summary DIR [--resolution r]` does.
struct SummaryOptions {
  std::string dir;      // a run directory or a chains directory (checked by the command)
  std::string input;    // the run's input file; "": the one recorded in the directory
  long resolution = 0;  // the table's resolution, counted from 1; 0: the last
};
// Prints the run status and the tables on standard output (after the warnings of reading the
// files, on standard error) and writes the table of the resolution to dir/summary.csv. Throws
// UsageError when dir does not hold the resolution, Error when its output files cannot be read
// or summary.csv cannot be written (the message then names the file and the reason). Returns the
// command's exit status: 1 when some run of the directory was killed (its record says running
// while its process is gone), else 0.
int write_summary(const SummaryOptions& o);

// A number for a table cell: up to 4 significant digits, "-" for NaN, "inf" for infinity.
std::string cell_number(double x);

}  // namespace mrb
