// The host interface: console, allocation, the seed source and the progress hook of one analysis.
//
// Each host (the command-line runner, GNU Octave, MATLAB, the test harness) derives from Host and
// hands an instance to the analysis, which reaches its host only through it. The base class is
// the plain layer: standard output, malloc/free and a seed from the system's random source.
#pragma once

#include <cstddef>

#include "base/error.h"

namespace mrb {

// The moves of the efficient sampler (driver/efficient.h) as its records name them: the eight
// blocks of para, then the joint moves with the latent paths.
constexpr int kEfficientBlocks = 8;
constexpr int kEfficientMoves = 13;
constexpr const char* kEfficientMoveNames[kEfficientMoves] = {
    "rate1", "target1", "exponent1", "rate2", "target2", "exponent2", "sigma2+targets",
    "intercepts+sigma2", "sigma2+path", "intercepts+path", "shift", "scale", "intercepts+bridge"};

// One move of the efficient sampler in a progress report.
struct MoveReport {
  long long attempts = 0;   // this resolution
  long long accepted = 0;
  double scale = 0.0;       // its adapted step scale (sigma_k, tau or sigma_f)
  bool available = false;   // false: the run cannot use the move (see docs/efficient-sampler.md)
};

// What the run reports after every iteration (for progress displays and run records; changes
// nothing in the run).
struct Progress {
  int resolution = 0;      // r, 0-based
  int nres = 0;
  int iteration = 0;       // iterations completed in this resolution
  int niter = 0;
  long long passes = 0;    // parameter-move passes so far in this resolution (5 per cycle,
                           // EfficientSampler::kPasses in the efficient cycle)
  int accRW[7] = {0, 0, 0, 0, 0, 0, 0};  // the counters of the acceptance file (move 4 counts 3 or 4)
  int acc_own[7] = {0, 0, 0, 0, 0, 0, 0};  // each block's own acceptances
  long long path_tests = 0;     // Metropolis-Hastings tests of path updates this resolution
  long long path_accepted = 0;  // of which accepted
  long long cr_tests = 0;       // cross-resolution attempts this resolution
  int accCR = 0;
  // Filled by the efficient sampler only; a standard run leaves efficient false.
  bool efficient = false;
  bool adapting = false;   // burn-in: the kernels still adapt; once false they stay frozen
  MoveReport moves[kEfficientMoves];
};

class Host {
 public:
  virtual ~Host() = default;
  // Console output of n bytes (not NUL-terminated).
  virtual void write(const char* text, std::size_t n);
  // nullptr on failure.
  virtual void* alloc(std::size_t bytes);
  virtual void release(void* p);
  // A whole number in 1 ... 100000 ("randi"); may throw Error.
  virtual long seed();
  // After every iteration; may throw Error to stop the run.
  virtual void progress(const Progress& p);
  // Polled between the moves of an update cycle and every so often in long loops (rejection
  // draws, subjects of a sweep), so it must be cheap. Throws the host's stop error
  // (Error "mrbridge:stopped", e.g. "stopped by SIGTERM") once the host wants the run to end,
  // or an Error for a failure the host has noticed on its own (a console that cannot be
  // written). The plain host never stops a run.
  virtual void check_stop() {}
  // An output file could not be made (opening) or written; err is the errno. The plain host
  // reports it on the console ("Cannot open output file %s: %s\n", "Cannot write output file
  // %s: %s\n") and the run goes on without that file; a host may throw an Error instead, to end
  // the run there.
  virtual void output_failed(const char* name, bool opening, int err);

  // printf-style console output.
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Memory from alloc(); throws Error("mrbridge:alloc", ...) when none is had.
  void* alloc_or_fail(std::size_t bytes);
};

// A seed from the system's random source, 1 ... 100000.
long system_seed();

}  // namespace mrb
