// Running one analysis under the command-line runner's host: console stream, seed, progress,
// stop requests, run record and checkpoints, and the runner's exit statuses and messages for
// every way a run can end.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/host.h"
#include "driver/analysis.h"
#include "driver/checkpoint.h"
#include "driver/inputs.h"
#include "driver/sampler.h"

namespace mrb {

struct RunSetup {
  std::string console_path;  // console stream to this file (truncated); empty: standard output
  bool progress_display = false;  // progress display on standard error
  int progress_fd = -1;           // machine-readable progress lines to this descriptor
  long seed = 0;                  // 1 ... 100000; 0 draws one from the system's random source
  int threads = 1;                // threads of the per-subject sums (>= 1)
  RunHostInfo info;               // input file, its SHA-256 and the build, for run.json
  int checkpoint_every = 100;     // iterations between checkpoints (checkpoint.bin); 0: none
  const Checkpoint* resume = nullptr;  // continue this checkpoint's run (the console file, when
                                       // there is one, already cut to its length: appended to)
  std::string dir_shown;          // the run directory as the user named it, for messages
  bool vector_pass = false;       // --vector-pass
  bool path_store_binary = false; // --path-store binary
  bool draws_csv = false;         // --draws-csv
  Sampler sampler = Sampler::Standard;
  std::vector<std::pair<std::string, std::string>> record_options;  // more of run.json's "options"
  std::string lock_dir;           // absolute; not empty: its lock holder file is removed before
                                  // the process ends by a stop signal (posterior/rundir.h)
};

// Runs mrbridge_run on the two cell arrays in the current working directory with the runner's
// host and returns the exit status:
//   0 when the run finished;
//   1 or 2 for the errors that carry those statuses (the Cholesky failure, path-store reading
//     and writing, an output file that cannot be written): their message goes to the console
//     stream exactly as given, and "mrbridge: <message>" to standard error;
//   3 for every other failure: "mrbridge: error (<id>): <message>" on standard error.
// A stop request (SIGINT, SIGTERM) ends the run at the next poll of the schedule, within a
// second: the last line on standard error is "mrbridge: stopped by SIGTERM at resolution r,
// iteration i", and the process then ends by that signal. run.json records every ending.
// A console file that cannot be opened is a usage error: UsageError is thrown (exit status 64).
int execute_run(const CellView& scalars, const CellView& data, const RunSetup& setup);

// The text of a message for one line of standard error: surrounding white space removed.
std::string one_line(const std::string& message);

// Reports an error that ends a command as "mrbridge: error (<id>): <message>" on standard
// error and returns the exit status for it (3).
int report_host_error(const Error& e);

// "SIGINT", "SIGTERM", or "signal N".
std::string signal_name(int sig);

}  // namespace mrb
