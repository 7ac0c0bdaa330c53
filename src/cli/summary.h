// Posterior summaries of a run directory (`mrbridge summary D [--resolution r]`): per-parameter
// tables with convergence diagnostics for one resolution, and a side-by-side table of every
// resolution. Shared with the HTML report.
#pragma once

#include <string>
#include <vector>

#include "cli/chains.h"
#include "cli/diagnostics.h"
#include "cli/results.h"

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
  std::vector<int> resolutions;        // resolutions present in every chain used
  std::vector<std::string> status;     // per run used: what its record run.json says
  bool incomplete = false;             // some run used has not finished (or has no record)
  std::vector<std::string> warnings;   // from reading the files: cut last lines left out
};

// One line on the state of the run in dir from its run.json: "finished", or "INCOMPLETE: ..."
// (stopped, failed, still running, or ended without a word: killed), or that there is no record.
// *finished tells whether the run finished.
std::string run_status_line(const std::string& dir, bool* finished);

// Loads D. Chains recorded as anything but "ok" are left out (with a note); a directory without
// any usable chain throws Error("mrbridge:summary:nochains", ...). Chains whose files disagree
// in their number of columns throw Error("mrbridge:summary:mismatch", ...).
SummarySource load_summary_source(const std::string& dir);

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
  std::string status;         // "ok", "fixed", or "check: <reasons>"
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

// Acceptance of the seven parameter blocks at resolution r, summed over chains: accepted moves
// (ACC_bet_mh.txt) and attempted moves, five per within-resolution cycle (-1 when unknown).
struct BlockAcceptance {
  long accepted[7] = {-1, -1, -1, -1, -1, -1, -1};
  long attempts = -1;  // per block
};
BlockAcceptance block_acceptance(const SummarySource& src, int r);

// The resolutions side by side: per resolution the summaries of sigma2 and the six drift
// intercepts, and the cross-resolution acceptance.
struct ResolutionColumn {
  int resolution = 0;
  std::size_t chains = 0, draws_per_chain = 0;
  std::vector<DrawSummary> key;  // in the order of key_parameters()
  CrossAcceptance cross;
};
const std::vector<int>& key_parameters();  // 42, 0, 7, 14, 21, 28, 35
std::vector<ResolutionColumn> summarise_all_resolutions(const SummarySource& src);

// Plain-text tables, and the CSV of the per-parameter table.
std::string format_param_table(const ParamTable& t);
std::string format_resolution_table(const std::vector<ResolutionColumn>& cols);
std::string param_table_csv(const ParamTable& t);

// A number for a table cell: up to 4 significant digits, "-" for NaN, "inf" for infinity.
std::string cell_number(double x);

}  // namespace mrb
