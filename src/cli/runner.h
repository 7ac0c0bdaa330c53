// Running one analysis under the command-line runner's host: console stream, seed, progress,
// and the runner's exit statuses and messages for every way a run can end.
#pragma once

#include <string>

#include "base/host.h"
#include "driver/sampler.h"
#include "driver/inputs.h"

namespace mrb {

struct RunSetup {
  std::string console_path;  // console stream to this file (truncated); empty: standard output
  bool progress_display = false;  // progress display on standard error
  int progress_fd = -1;           // machine-readable progress lines to this descriptor
  long seed = 0;                  // 1 ... 100000; 0 draws one from the system's random source
  int threads = 1;                // threads of the per-subject sums (>= 1)
  bool vector_pass = false;       // --vector-pass
  bool path_store_binary = false; // --path-store binary
  bool draws_csv = false;         // --draws-csv
  Sampler sampler = Sampler::Standard;
};

// Runs mrbridge_run on the two cell arrays in the current working directory with the runner's
// host installed (the previous host is restored afterwards) and returns the exit status:
//   0 when the run finished;
//   1 or 2 for the errors that carry those statuses (the Cholesky failure, path-store reading
//     and writing): their message goes to the console stream exactly as given, and
//     "mrbridge: <message>" to standard error;
//   3 for every other failure: "mrbridge: error (<id>): <message>" on standard error.
// A console file that cannot be opened is reported as a usage error (64).
int execute_run(const CellView& scalars, const CellView& data, const RunSetup& setup);

// The text of a message for one line of standard error: surrounding white space removed.
std::string one_line(const std::string& message);

// Reports an error that ends a command as "mrbridge: error (<id>): <message>" on standard
// error and returns the exit status for it (3).
int report_host_error(const Error& e);

}  // namespace mrb
