// Run output files, the progress report and the checked text-file writer they share.
//
// Files: acceptance counts, stored draws and the two accumulating logs.
#pragma once

#include <cstdio>
#include <string>

#include "base/host.h"
#include "driver/analysis.h"

namespace mrb {

// A text output file that reports on the host's console instead of failing: when it cannot be
// opened ("Cannot open output file %s: %s\n") the writes are skipped and the run goes on; a write
// or close error is reported as "Cannot write output file %s: %s\n".
class OutFile {
 public:
  OutFile(Host& host, const std::string& name, const char* mode);
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool is_open() const { return f_ != nullptr; }
  // Closes the file now; false (after the message the destructor would print) when it was not
  // opened or a write or the close failed.
  bool close();

 private:
  Host& host_;
  std::string name_;
  std::FILE* f_ = nullptr;
  bool failed_ = false;
  int err_ = 0;
};

// File names are relative to the analysis' output directory.
// Progress report after iteration it (a multiple of 100) of resolution r: para, accpara and it on
// the console, then "ACCP%d.txt", "ACCy%d.txt", "Epara%d.txt" with the rows stored so far, and a
// line each appended to "ACC_CR.txt" and "ACC_bet_mh.txt".
// Epara%d.txt is written as if rewritten from its first row each time, but only the rows stored
// since the last report are appended (Analysis::para_on_disk), so the cost of a run's reports
// grows linearly with its draws; after a failed write the next report writes the file afresh.
void progress_report(Analysis& a, int r, int it);

// End of resolution r: "ACCP%d.txt", "ACCy%d.txt", "Epara%d.txt" with all stored rows, the two
// appended lines, then "ELamb%d.txt", "Emu%d.txt" and "ESIG%d.txt".
void end_of_resolution_files(Analysis& a, int r);

}  // namespace mrb
