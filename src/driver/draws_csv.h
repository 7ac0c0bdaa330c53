// Full-precision draws of a run: "draws-<r+1>.csv" in the output directory for resolution r
// (counted from 1 in the name, as every table and the export count them), written only when the
// run's options ask for it (the runner's --draws-csv, the plug-in's draws_csv field), next to
// the standard files, which stay as they are.
//
// Format, the one `mrbridge export` writes for one chain (cli/export.h), so that summary, report
// and export take it in place of the rounded text files: a header line
// ".chain,.iteration,.draw,<names>" with the names of para (npara), the intercepts (mu[m+1]),
// the free loadings (lambda[item], item after item) and the error variances (SIG[m+1]) as
// model/names.h gives them (a name holding a comma is quoted), then one line per stored draw s
// of the resolution: "1,s+1,s+1," and the values with "%.17g" (NA, Inf and -Inf as R writes
// them), so that posterior::as_draws_df(read.csv(f)) reads it. Lines are appended draw by draw.
#pragma once

#include <cstdio>
#include <string>

#include "base/host.h"
#include "driver/workspace.h"

namespace mrb {

// "draws-<r+1>.csv".
std::string draws_csv_name(int r);

// The open draws file of one analysis, closed after the resolution's last draw, when another
// resolution's is asked for, and on destruction.
class DrawsCsv {
 public:
  DrawsCsv() = default;
  ~DrawsCsv();
  DrawsCsv(const DrawsCsv&) = delete;
  DrawsCsv& operator=(const DrawsCsv&) = delete;

  // Appends stored draw s of resolution r (the rows s of ws's para, mu, Lamb and SIG stores)
  // to dir + draws_csv_name(r). s = 0 starts the file afresh with its header; a later s
  // continues it after its header and first s draw lines (what a run resumed at draw s kept).
  // last = true closes it. As for the other output files, a file that cannot be opened or
  // written is reported on the host's console ("Cannot open output file %s: %s\n", "Cannot
  // write output file %s: %s\n") and the run goes on without it until the next resolution.
  void append(Host& host, const std::string& dir, int r, int s, bool last, const Workspace& ws);
  void close();

 private:
  bool open(Host& host, const std::string& name, int s, const Workspace& ws);
  void failed(Host& host, int err);
  std::FILE* f_ = nullptr;
  int r_ = -1;
  int next_ = 0;
  bool broken_ = false;  // this resolution's file failed: no further writes
  std::string name_;
};

}  // namespace mrb
