// Where each chain of a chains run (local or on Slurm) stands: `mrbridge status DIR`.
#pragma once

#include <string>

namespace mrb {

struct StatusOptions {
  std::string dir;  // a chains run's directory (chains.json), or one run's directory
};

// Prints a line per chain (state, resolution and iteration reached, time left, detail) and the
// combined progress on standard output, notes on standard error, and brings a Slurm run's
// chains.json up to date. A local run whose record says running while no process holds its
// directory's lock is "stopped (killed)" (its lock's holder of this host is gone), or "unknown"
// when the holder was on another host. Returns 0 when every chain finished, 1 when every chain
// ended and one failed or was killed, 2 while some chain is pending or running, 3 when the state of some chain could
// not be found out, 64 when chains.json cannot be read. Throws UsageError("status", ...) when
// the directory holds no run.
int report_status(const StatusOptions& o);

}  // namespace mrb
