// Reading a run directory's output files into plain structures, and the parameters' names.
//
// A run directory holds, per resolution r, "Epara<r>.txt", "ELamb<r>.txt", "Emu<r>.txt",
// "ESIG<r>.txt" and "ACCy<r>.txt"; the accumulating "ACC_CR.txt", "ACC_bet_mh.txt" and the
// cross-resolution log "tmpp.txt"; and the path store, "EY/EY_<r>_<s>.txt" (text, one file per
// draw) or "EY/EY_<r>.bin" (binary, one file per resolution; driver/path_store.h). Every reader throws
// mrb::Error with identifier "mrbridge:results:read" (file missing or unreadable) or
// "mrbridge:results:parse" (malformed content); the message names the file and, for content,
// the 1-based line and what was found there.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/regular_file.h"
#include "model/names.h"
#include "posterior/run_record.h"

namespace mrb {

// A rectangular table of numbers read from a text file: one row per non-empty line.
// Values are stored row after row: element (row, col) at row * cols + col.
struct Table {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> v;
  double at(std::size_t row, std::size_t col) const { return v[row * cols + col]; }
  std::vector<double> column(std::size_t col) const;  // rows values
};

// One line of "ACC_CR.txt" ("NR=r, ACC=a") or "ACC_bet_mh.txt" ("NR=r, ACC=a0, ..., a6").
struct AcceptLine {
  int resolution = 0;
  std::vector<long> counts;  // 1 entry (ACC_CR) or 7 entries (ACC_bet_mh)
};

// One line of "tmpp.txt": the ten terms of a cross-resolution attempt, in file order
// (Lcur_prop, Lprev_cur, Qcur, Lcur_cur, Lprev_prop, Qprop, log ratio, and three differences).
struct CrossLogLine {
  double term[10] = {};
  double log_ratio() const { return term[6]; }
};

// Everything stored for one resolution. Files that are absent leave their member empty and
// their has_ flag false; a present file that is malformed throws.
// adapt<r>.txt of an efficient-sampler run (format in docs/efficient-sampler.md): the moves'
// own counts this resolution, their adapted step scales, whether the kernels froze.
struct AdaptMove {
  std::string name;  // rate1 ... scale, as the file names them
  long attempts = 0, accepted = 0;
  double scale = 0;
  bool available = false;
};
struct AdaptRecord {
  std::string sampler;
  int resolution = 0, iterations = 0, niter = 0, burn_in = 0;
  int frozen_at = -1;  // -1: still adapting when the file was written
  int path_updates = 1;  // path updates per within-resolution cycle (files without the line: 1)
  std::vector<AdaptMove> moves;
};
// Reads adapt<r>.txt; throws mrbridge:results:read / :parse as the other readers.
AdaptRecord read_adapt(const std::string& path);

struct ResolutionResults {
  int resolution = 0;
  bool has_para = false, has_lamb = false, has_mu = false, has_sig = false, has_accy = false;
  Table para;  // Epara<r>.txt: rows = stored draws, cols = npara
  Table lamb;  // ELamb<r>.txt: cols = free loadings, item after item
  Table mu;    // Emu<r>.txt: cols = ny
  Table sig;   // ESIG<r>.txt: cols = ny
  std::vector<long> accy;  // ACCy<r>.txt: one count per path value (layout of the path array)
  int path_store_draws = 0;  // draws in EY/EY_<r>.bin, or consecutive files EY/EY_<r>_0.txt, ...
  bool path_store_binary = false;  // the draws are in the binary store
  bool full_precision = false;     // para, mu, lamb and sig hold draws-<r+1>.csv's values (summary)
  bool has_adapt = false;    // adapt<r>.txt (efficient sampler only)
  AdaptRecord adapt;
};

// The whole content of a run directory.
struct RunResults {
  std::string dir;
  std::vector<ResolutionResults> res;  // in increasing resolution, as found by find_resolutions
  std::vector<AcceptLine> acc_cr;      // all lines of ACC_CR.txt (empty if absent)
  std::vector<AcceptLine> acc_blocks;  // all lines of ACC_bet_mh.txt (empty if absent)
  std::vector<CrossLogLine> cross_log; // all lines of tmpp.txt (empty if absent)
  std::vector<std::string> warnings;   // what was left out (a cut last line of an appended file)
  const ResolutionResults* find(int r) const;  // nullptr when the resolution is not there
};

// Resolutions present in a directory: every r with "Epara<r>.txt", in increasing order.
std::vector<int> find_resolutions(const std::string& dir);

// Appended files (Epara, ACC_CR, ACC_bet_mh, tmpp) are read with a warnings list: a last line
// without its line end, the one a stopped or killed run was writing, is then left out and a
// warning naming the file and line is added, so that the rows before it still count.
//
// A whitespace-separated numeric table (entries as printed with "%8.5f "/"%8.3f ", "nan" and
// "inf" accepted). Every non-empty line must hold the same number of values; when
// expected_cols >= 0 that number must equal it. A missing file throws "mrbridge:results:read".
// Every reader reads only a regular file, of at most the workspace limit or the given limit (a
// FIFO, a device, a directory or a larger file is refused as "mrbridge:results:read", naming
// what it is).
Table read_table(const std::string& path, long expected_cols = -1,
                 std::vector<std::string>* warnings = nullptr, const ReadLimit* limit = nullptr);

// The most bytes one value of a draws file can take: "%8.5f " of the largest double (309 digits,
// a sign, the point, 5 decimals and the space) is 317.
constexpr std::uint64_t kMostValueBytes = 320;
// What rows lines of cols such values can take (no bound when either is negative).
std::uint64_t draws_table_bytes(long rows, long cols);
// Whole numbers, any whitespace between them ("ACCy<r>.txt").
std::vector<long> read_counts(const std::string& path);
// "NR=%d, ACC=%d[, %d]..." lines with exactly ncounts counts each.
std::vector<AcceptLine> read_accept_lines(const std::string& path, int ncounts,
                                          std::vector<std::string>* warnings = nullptr);
// "tmpp.txt": ten comma-separated numbers per line.
std::vector<CrossLogLine> read_cross_log(const std::string& path, std::vector<std::string>* warnings = nullptr);
// Stored path s of resolution r of dir, all its values in store order: from the binary store
// "EY/EY_<r>.bin" when dir has one (full precision), otherwise from the text file
// "EY/EY_<r>_<s>.txt". A binary store that is not one, or lacks draw s, is a parse error.
std::vector<double> read_path_store(const std::string& dir, int r, int s);
// Stored paths of resolution r: the binary store's whole draws, or else the number of
// consecutive text files starting at s = 0.
int count_path_store(const std::string& dir, int r);
// Whether resolution r of dir has a binary path store.
bool binary_path_store(const std::string& dir, int r);

// Reads every output file of a run directory (the appended ones with run.warnings). Throws
// "mrbridge:results:read" when the directory holds no "Epara<r>.txt" at all. With the run's
// record (when present), each Epara<r>.txt is bounded by what its stored draws can take.
RunResults read_run(const std::string& dir, const RunRecord* record = nullptr);

// The final counts of resolution r in an accumulating acceptance file: the last line with
// NR = r (the files grow across reports and calls). nullptr when there is none.
const AcceptLine* last_accept_line(const std::vector<AcceptLine>& lines, int r);

// The parameters\' names (para_name, mu_name, sig_name, lambda_item_name, lambda_name,
// free_loadings) come from the model: model/names.h, included above.

}  // namespace mrb
