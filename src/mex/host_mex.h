// The host of MATLAB and GNU Octave (implemented in host_mex.cpp, the only place besides the
// gateway that reaches the MEX interface).
#pragma once

#include <cstdio>
#include <string>

#include "base/host.h"

namespace mrb {

// Console through mexPrintf (or a log file, or nowhere), memory through mxMalloc/mxFree, and the
// seed from the host's randi(100000). The seed operation throws Error("mrbridge:seed", ...) when
// the host's draw fails or is not a whole number from 1 to 100000.
class MexHost : public Host {
 public:
  enum class Console { All, Progress, None };
  // console: what reaches the host's command window; log: when open, the console stream goes
  // to it in full (and not to the command window).
  MexHost(Console console, std::FILE* log) : console_(console), log_(log) {}
  // With fixed > 0, seed() gives that seed instead of the host's draw (the options field seed).
  MexHost(Console console, std::FILE* log, long fixed) : console_(console), log_(log), fixed_seed_(fixed) {}
  void write(const char* text, std::size_t n) override;
  void* alloc(std::size_t bytes) override;
  void release(void* p) override;
  long seed() override;
  void progress(const Progress& p) override;
  // True once a write to the log file failed.
  bool log_failed() const { return log_failed_; }
  // The seed the last seed() gave, 0 before any.
  long seed_given() const { return seed_given_; }

 private:
  Console console_;
  std::FILE* log_;
  bool log_failed_ = false;
  long fixed_seed_ = 0;
  long seed_given_ = 0;
};

}  // namespace mrb
