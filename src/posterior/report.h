// The HTML report of a run directory (`mrbridge report D [--input FILE.mat] [--resolution r]`):
// one self-contained page D/report.html with the summary tables and inline SVG figures, no
// scripts, fonts or other files.
#pragma once

#include <string>
#include <vector>

#include "posterior/summary.h"

namespace mrb {

// Text made safe for HTML element content and attribute values (& < > " ').
std::string html_escape(const std::string& text);

// What the report needs of the run's input: the grid and the measurements.
struct ObservedData {
  bool available = false;
  std::string why_not;  // when not available: the reason, shown on the page
  std::string path;
  int nsub = 0, d = 0, maxocc = 0, ny = 0;
  std::vector<int> nseg;                 // per subject
  std::vector<std::vector<int>> obsidx;  // per subject, occasions 0 ... nseg (first resolution)
  std::vector<std::vector<double>> dt;   // per subject, step lengths of the first resolution
  std::vector<double> Yobs;   // data cell 15: item m at occasion v of subject i at (i*maxocc + v)*ny + m
  std::vector<double> Lamb;   // data cell 9 (ny x d, column-major), initial loadings
  std::vector<double> loadpat;  // data cell 10
  // The file's 'truth' (written by `mrbridge simulate`), when it has one: para (npara), mu, Lamb
  // (ny x d, column-major), SIG (ny), and eta, the true latent values at the occasions
  // (nsub x K, column-major).
  bool has_truth = false;
  std::vector<double> truth_para, truth_mu, truth_lamb, truth_sig, truth_eta;
  std::size_t truth_eta_rows = 0, truth_eta_cols = 0;
};

// Reads FILE.mat through the runner's .mat reader and its input checks. Never throws: a file
// that cannot be used gives available = false and the reason. When expect_sha256 is not empty
// and the file's SHA-256 differs, the data are not used either (the input changed since the run).
ObservedData read_observed_data(const std::string& mat_path, const std::string& expect_sha256);

// Grid times of subject i at resolution r (every step of the first resolution halved r times).
std::vector<double> grid_times(const ObservedData& obs, int i, int r);

// What the page shows beyond the fixed sections.
struct ReportOptions {
  // Parameters (summary-table names) with trace, rank and density plots; empty: the key ones.
  std::vector<std::string> params;
};

// The whole page. Throws UsageError("report", ...) for a name in opt.params that is not a
// parameter of the run.
std::string render_report(const SummarySource& src, const ObservedData& obs, int resolution,
                          const ReportOptions& opt = ReportOptions());

// What `mrbridge report DIR [--input FILE.mat] [--resolution r] [--params a,b,c]` does.
struct WriteReportOptions {
  std::string dir;      // a run directory or a chains directory (checked by the command)
  std::string input;    // the run's input file; "": the one recorded in the directory
  long resolution = 0;  // counted from 1; 0: the last
  ReportOptions page;
};
// Writes dir/report.html and prints its path on standard output. The observations come from
// opt.input, else from the input file recorded in chains.json or run.json (while its SHA-256 is
// the recorded one). Throws UsageError when dir does not hold the resolution or a parameter,
// Error when the output files cannot be read or the page cannot be written.
void write_report(const WriteReportOptions& opt);

}  // namespace mrb
