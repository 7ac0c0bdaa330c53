// Leave-one-subject-out comparison of runs (`mrbridge loo D [D2 ...]`): the pointwise
// log-likelihood matrix of each run estimated (posterior/log_lik.h) or reused from its files,
// PSIS-LOO and WAIC over subjects (posterior/psis.h), the files that R's loo and ArviZ read, and
// the comparison of models as loo::loo_compare. The files of a directory D:
//   D/log_lik.csv        a header of subject names, then one row per draw (chain after chain),
//                        log p(y_i | theta) at %.17g: loo::loo(as.matrix(read.csv(f)));
//   D/log_lik_draws.csv  chain, draw, iteration of each row of log_lik.csv (chain and draw from
//                        1), the chain ids loo::relative_eff wants;
//   D/log_lik_mc_sd.csv  the layout of log_lik.csv: each estimate's Monte Carlo sd;
//   D/log_lik.json       what the matrix was made from: the options, the particles used, the
//                        digests of the run's records and of the three CSV files (the reuse rule);
//   D/loo.csv            one row per subject: subject, elpd_loo, mcse_elpd_loo, p_loo, looic,
//                        pareto_k, n_eff, r_eff, elpd_waic, p_waic, waic, loglik_mc_sd_max;
//   D/loo_totals.csv     quantity, estimate, se for elpd_loo, p_loo, looic, elpd_waic, p_waic,
//                        waic, and mcse_elpd_loo (its se empty).
// All CSV files are RFC 4180 (a field quoted when it holds a comma, quote or line break; CRLF
// is not used), numbers at %.17g, NA for a missing number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "posterior/log_lik.h"
#include "posterior/psis.h"

namespace mrb {

// The file names inside a directory.
constexpr const char* kLogLikCsv = "log_lik.csv";
constexpr const char* kLogLikDrawsCsv = "log_lik_draws.csv";
constexpr const char* kLogLikMcSdCsv = "log_lik_mc_sd.csv";
constexpr const char* kLogLikJson = "log_lik.json";
constexpr const char* kLooCsv = "loo.csv";
constexpr const char* kLooTotalsCsv = "loo_totals.csv";

// Writes dir's log_lik.csv, log_lik_draws.csv, log_lik_mc_sd.csv and log_lik.json (each through a
// temporary file and a rename) for the matrix m estimated with options opt. The record keeps
// opt's draws, particles, sd_bound, seed and input (not threads: the matrix does not depend on
// them) and run_digest. Throws Error("mrbridge:loo:write", ...) naming the file.
void write_log_lik(const std::string& dir, const LogLikMatrix& m, const LogLikOptions& opt,
                   const std::string& run_digest);

// Reads dir's log_lik.csv, log_lik_draws.csv and (when present) log_lik_mc_sd.csv back into a
// matrix (particles from log_lik.json when present, else 0). Throws
// Error("mrbridge:loo:read", ...) naming the file, its line and what is wrong.
LogLikMatrix read_log_lik(const std::string& dir);

// The digest of what a run directory's draws come from: SHA-256 over the SHA-256 of the run
// records (run.json, chains.json) of dir and of every chain-<k>/ (k ascending), and the names
// and sizes of their Epara<r>.txt files; "" when dir holds none of these (no run).
std::string run_digest(const std::string& dir);

// The run digest that dir/log_lik.json records; throws Error("mrbridge:loo:read", ...) when the
// record is missing or cannot be read.
std::string recorded_run_digest(const std::string& dir);

// True when dir's log_lik files may stand for an estimate with options opt: log_lik.json exists,
// records the same draws, particles, sd_bound, seed and input, the same run_digest, and the
// three CSV files still have the digests it recorded. Otherwise *why says what differs.
bool log_lik_reusable(const std::string& dir, const LogLikOptions& opt, const std::string& digest,
                      std::string* why);

// loo.csv and loo_totals.csv of a result.
std::string loo_csv(const LooResult& r);
std::string loo_totals_csv(const LooResult& r);
void write_loo_files(const std::string& dir, const LooResult& r);
// Reads dir/loo.csv back (the totals computed again from its rows by loo_totals). Throws
// Error("mrbridge:loo:read", ...) naming the file and line.
LooResult read_loo_csv(const std::string& dir);

// The summary's line on dir/loo.csv: "leave-one-subject-out (loo.csv): elpd_loo E (SE s), p_loo p,
// k of N subjects with Pareto k > 0.7" and a newline; a note when it cannot be read; "" when dir
// has no loo.csv.
std::string loo_summary_line(const std::string& dir);

// What `mrbridge loo D [D2 ...] [--draws M] [--particles P] [--threads T] [--seed S]
// [--input in.mat]` does.
struct LooOptions {
  std::vector<std::string> dirs;  // one or more run or chains directories (checked by the command)
  std::string input;              // the runs' input file; "": each run's recorded one
  long draws = 0;                 // 0: every stored draw
  int particles = 0;              // 0: chosen from the sd bound
  int threads = 1;
  std::uint64_t seed = 1;
};

// For each directory: reuses its log_lik files when log_lik_reusable, else estimates the matrix
// (estimate_log_likelihood on a plain host) and writes them; then PSIS-LOO, loo.csv and
// loo_totals.csv, and format_loo on standard output under a line naming the directory. With two
// or more directories, the comparison follows. Every directory is checked before anything is
// estimated or written: one that holds no run and no reusable log_lik files is refused with
// Error("mrbridge:loo:norun", ...), exit status 3; models with different subjects are refused
// (Error "mrbridge:loo:subjects") before any loo.csv is written when every matrix is reused.
void run_loo(const LooOptions& o);

}  // namespace mrb
