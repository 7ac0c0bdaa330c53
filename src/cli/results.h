// Reading a run directory's output files into plain structures, and the parameters' names.
//
// A run directory holds, per resolution r, "Epara<r>.txt", "ELamb<r>.txt", "Emu<r>.txt",
// "ESIG<r>.txt" and "ACCy<r>.txt"; the accumulating "ACC_CR.txt", "ACC_bet_mh.txt" and the
// cross-resolution log "tmpp.txt"; and the path store "EY/EY_<r>_<s>.txt". Every reader throws
// mrb::Error with identifier "mrbridge:results:read" (file missing or unreadable) or
// "mrbridge:results:parse" (malformed content); the message names the file and, for content,
// the 1-based line and what was found there.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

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
  int path_store_draws = 0;  // number of consecutive files EY/EY_<r>_0.txt, EY_<r>_1.txt, ...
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

// Path of a file inside a directory ("dir/name"; a plain name when dir is empty).
std::string join_path(const std::string& dir, const std::string& name);
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);

// Resolutions present in a directory: every r with "Epara<r>.txt", in increasing order.
std::vector<int> find_resolutions(const std::string& dir);

// Appended files (Epara, ACC_CR, ACC_bet_mh, tmpp) are read with a warnings list: a last line
// without its line end, the one a stopped or killed run was writing, is then left out and a
// warning naming the file and line is added, so that the rows before it still count.
//
// A whitespace-separated numeric table (entries as printed with "%8.5f "/"%8.3f ", "nan" and
// "inf" accepted). Every non-empty line must hold the same number of values; when
// expected_cols >= 0 that number must equal it. A missing file throws "mrbridge:results:read".
Table read_table(const std::string& path, long expected_cols = -1,
                 std::vector<std::string>* warnings = nullptr);
// Whole numbers, any whitespace between them ("ACCy<r>.txt").
std::vector<long> read_counts(const std::string& path);
// "NR=%d, ACC=%d[, %d]..." lines with exactly ncounts counts each.
std::vector<AcceptLine> read_accept_lines(const std::string& path, int ncounts,
                                          std::vector<std::string>* warnings = nullptr);
// "tmpp.txt": ten comma-separated numbers per line.
std::vector<CrossLogLine> read_cross_log(const std::string& path, std::vector<std::string>* warnings = nullptr);
// One path-store file "EY/EY_<r>_<s>.txt" of dir: all its values in file order.
std::vector<double> read_path_store(const std::string& dir, int r, int s);
// Number of consecutive path-store files of resolution r, starting at s = 0.
int count_path_store(const std::string& dir, int r);

// Reads every output file of a run directory (the appended ones with run.warnings). Throws
// "mrbridge:results:read" when the directory holds no "Epara<r>.txt" at all.
RunResults read_run(const std::string& dir);

// The final counts of resolution r in an accumulating acceptance file: the last line with
// NR = r (the files grow across reports and calls). nullptr when there is none.
const AcceptLine* last_accept_line(const std::vector<AcceptLine>& lines, int r);

// Names of the model's parameters as every table, report and export shows them. The arguments
// are 0-based array indices; items and elements in the names count from 1, as in Octave:
//   para 0-6 rate1.intercept, rate1.x0, rate1.x2 ... rate1.x6; 7-13 target1.*; 14-20 exponent1.*;
//   21-27 rate2.intercept, rate2.x1, rate2.x2 ... rate2.x6; 28-34 target2.*; 35-41 exponent2.*;
//   42 sigma2; 43 and beyond "para[44]", ... (x0 ... x6 name the seven covariates of the model's
//   table: the names stay as the model writes them)
std::string para_name(int index);
std::string mu_name(int m);      // "mu[m+1]": intercept of item m+1
std::string sig_name(int m);     // "SIG[m+1]": error variance of item m+1
// The loading of item m+1 ("lambda[m+1]"; with d > 1 components "lambda[m+1,j+1]"), so that
// mu[i], lambda[i] and SIG[i] belong to the same item.
std::string lambda_item_name(int item, int dim, int d);
// Column k of ELamb when the loading pattern is not known: "lambda.free[k+1]".
std::string lambda_name(int k);
// The (item, component) of each free loading, in the order of ELamb's columns (item after item),
// from the loading pattern (data cell 11 in Octave's numbering: ny x d, column-major, 1 = free).
std::vector<std::pair<int, int>> free_loadings(const std::vector<double>& loadpat, int ny, int d);

}  // namespace mrb
