// The pool of chain processes: K programs run at most J at a time, each reporting progress
// lines through a pipe, with one combined progress display and a clean stop on a signal.
#pragma once

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "jobs/process.h"
#include "posterior/chains_record.h"

namespace mrb {

// One process to run. argv[0] is the program path, executed as it is.
struct ChainJob {
  std::vector<std::string> argv;
  std::string stdout_path, stderr_path;  // created (truncated) for the child's streams
  int progress_fd = 3;                   // descriptor number the child writes progress lines to
};

// Live state of one running process, as the combined display shows it.
struct ChainProgress {
  int resolution = -1, nres = 0, iteration = 0, niter = 0;
  double elapsed = 0;       // the child's own elapsed seconds from its last progress line
  double res_started = 0;   // elapsed seconds when the current resolution began
  double rate = 0;          // iterations per second in the current resolution
};

// Runs the jobs, at most max_parallel at once, in order of index. Each child gets standard
// input from /dev/null, its own process group, and the write end of a pipe as progress_fd; it
// is sent SIGTERM if this process dies. The combined progress display goes to `display` (null:
// none); `stop` is polled: once it holds a signal number, that signal is forwarded to every
// running child, no new child starts, and after the grace period the rest are killed.
// records[i] (same length as jobs; index, dir and seed filled in by the caller) receives each
// job's outcome. `on_change` (may be null) is called after every change of status, e.g. to
// rewrite chains.json. Returns when every started child has ended.
void run_chain_jobs(const std::vector<ChainJob>& jobs, int max_parallel, std::vector<ChainRecord>* records,
                    std::FILE* display, volatile std::sig_atomic_t* stop, double grace_seconds,
                    void (*on_change)(void* ctx), void* ctx);

// Parses one progress line "progress <r> <nres> <it> <niter> <elapsed_seconds>"; false if it
// is not one.
bool parse_progress_line(const std::string& line, ChainProgress* p);

// Estimated seconds left for a chain: the rest of the current resolution at its current rate,
// and each later resolution twice as long as the one before (each halves every grid step).
// Negative when no estimate can be made yet.
double chain_time_left(const ChainProgress& p);

}  // namespace mrb
