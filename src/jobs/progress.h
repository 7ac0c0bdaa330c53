// Progress of a run as the runner shows it: a display on standard error and machine-readable
// lines on a file descriptor, both fed by the host's progress hook.
#pragma once

#include <string>

#include "base/host.h"

namespace mrb {

struct ProgressOptions {
  bool display = false;  // human-readable display on standard error
  int fd = -1;           // machine-readable lines to this descriptor (-1: none)
  double line_interval = 5.0;  // seconds between plain lines when stderr is not a terminal
};

// Starts timing and returns the hook to install as Host::progress (null when neither output is
// wanted). One run at a time per process.
void (*progress_begin(const ProgressOptions& opt))(const Progress&);
// Ends the display (a final line break on a terminal). Safe to call when nothing was started.
void progress_end();

// One display line: resolution r+1 of nres, iteration of niter, iterations per second, time
// left, the acceptance rates of the seven parameter blocks (accRW / passes) and of the path
// updates (path_accepted / path_tests). rate <= 0 or seconds_left < 0 show as unknown. For the
// efficient sampler (p.efficient): each of the eight blocks' own acceptance and that of every
// available joint move, the paths, whether the kernels still adapt, and the moves' scales.
std::string progress_text(const Progress& p, double rate, double seconds_left);
// The machine-readable line "progress <r> <nres> <it> <niter> <elapsed_seconds>\n" (r from 0).
std::string progress_fd_line(const Progress& p, double elapsed_seconds);
// Seconds left for the whole run: the rest of this resolution at the current rate, and every
// later resolution at half the rate of the one before (each has twice the grid steps).
double progress_seconds_left(const Progress& p, double rate);
// "1:05:09", "3:07", "0:42".
std::string format_duration(double seconds);

}  // namespace mrb
