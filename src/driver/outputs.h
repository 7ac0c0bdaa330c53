// Run output files, the progress report and the checked text-file writer they share.
//
// Files: acceptance counts, stored draws and the two accumulating logs.
#pragma once

#include <cstdio>
#include <string>

#include "base/host.h"
#include "driver/analysis.h"

namespace mrb {

// A text output file, written whole when it is closed: mode "w" replaces the file through a
// temporary in the same directory and a rename, so that no reader and no killed run ever finds
// it half written; mode "a" appends the text (whole lines) in one write. A file that cannot be
// made or written goes to the host's output_failed (the plain host reports it on the console,
// "Cannot open output file %s: %s\n" or "Cannot write output file %s: %s\n", and the run goes
// on; the runner's host ends the run). A file never closed writes nothing.
class OutFile {
 public:
  OutFile(Host& host, const std::string& name, const char* mode);
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Room for at least `bytes` bytes of text, so that a large file's text is held once (not
  // grown by doubling).
  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  // Writes the text; false when it could not be written (after the host's output_failed, which
  // may throw instead).
  bool close();

 private:
  Host& host_;
  std::string name_;
  bool append_;
  bool closed_ = false, ok_ = false;
  std::string text_;
};

// File names are relative to the analysis' output directory.
// Progress report after iteration it (a multiple of 100) of resolution r: para, accpara and it on
// the console, then "ACCP%d.txt", "ACCy%d.txt", "Epara%d.txt" with the rows stored so far, and a
// line each appended to "ACC_CR.txt" and "ACC_bet_mh.txt". Epara's rows are appended: each
// stored row is written once, at the first report (or the end of the resolution) after it was
// stored, the file being made afresh at the resolution's first report and after a failed write;
// ws.para_rows_written counts the rows on disk. So the cost of a run's reports grows linearly
// with its draws.
void progress_report(Analysis& a, int r, int it);

// End of resolution r: "ACCP%d.txt", "ACCy%d.txt", "Epara%d.txt" with all stored rows, the two
// appended lines, then "ELamb%d.txt", "Emu%d.txt" and "ESIG%d.txt".
void end_of_resolution_files(Analysis& a, int r);

}  // namespace mrb
