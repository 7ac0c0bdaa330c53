// Host layer for MATLAB and GNU Octave: console, allocation and the seed call.
#include "mex.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>

#include "mex/host_mex.h"

namespace mrb {

namespace {

// Text of n bytes, not necessarily NUL-terminated, written in pieces that fit an int precision.
void mex_print(const char* text, std::size_t n) {
  while (n > 0) {
    int piece = n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
    mexPrintf("%.*s", piece, text);
    text += piece;
    n -= static_cast<std::size_t>(piece);
  }
}

std::string describe(const mxArray* a) {
  if (a == nullptr) return "no value";
  std::string cls = mxGetClassName(a);
  if (!mxIsNumeric(a) || mxIsComplex(a) || mxGetNumberOfElements(a) == 0)
    return (mxIsComplex(a) ? "a complex " : mxGetNumberOfElements(a) == 0 ? "an empty " : "a ") + cls + " array";
  double x = mxGetScalar(a);
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

}  // namespace

void MexHost::write(const char* text, std::size_t n) {
  if (log_ != nullptr) {
    if (n && std::fwrite(text, 1, n, log_) != n) log_failed_ = true;
    return;
  }
  if (console_ == Console::All) mex_print(text, n);
}

void* MexHost::alloc(std::size_t bytes) { return mxMalloc(bytes); }
void MexHost::release(void* p) { mxFree(p); }

void MexHost::progress(const Progress& p) {
  if (console_ != Console::Progress) return;
  // A line at every 100th iteration and at the end of each resolution.
  if (p.iteration % 100 != 0 && p.iteration != p.niter) return;
  char line[160];
  const int n = std::snprintf(line, sizeof line, "mrbridge: resolution %d/%d, iteration %d/%d\n",
                              p.resolution + 1, p.nres, p.iteration, p.niter);
  if (n > 0) mex_print(line, static_cast<std::size_t>(n));
}

// One whole number from 1 to 100000, drawn by the host's randi(100000).
long MexHost::seed() {
  if (fixed_seed_ > 0) return seed_given_ = fixed_seed_;
  mxArray* in[1] = {mxCreateDoubleMatrix(1, 1, mxREAL)};
  mxArray* out[1] = {nullptr};
  *mxGetPr(in[0]) = 100000.0;
#if defined(MRBRIDGE_HOST_OCTAVE)
  // With the trap the host hands a failure back instead of unwinding through the run.
  mxArray* exc = mexCallMATLABWithTrap(1, out, 1, in, "randi");
  bool failed = exc != nullptr;
  if (exc) mxDestroyArray(exc);
#elif defined(MRBRIDGE_HOST_MATLAB) && defined(__linux__)
  bool failed = mexCallMATLABWithObject(1, out, 1, in, "randi") != 0;
#else
  bool failed = mexCallMATLAB(1, out, 1, in, "randi") != 0;
#endif
  mxDestroyArray(in[0]);
  if (failed) {
    if (out[0]) mxDestroyArray(out[0]);
    fail("mrbridge:seed", "the host's randi(100000), which seeds the generators, failed");
  }
  double x = 0.0;
  bool ok = out[0] != nullptr && mxIsNumeric(out[0]) && !mxIsComplex(out[0]) && mxGetNumberOfElements(out[0]) >= 1;
  if (ok) {
    x = mxGetScalar(out[0]);
    ok = std::isfinite(x) && x == std::floor(x) && x >= 1.0 && x <= 100000.0;
  }
  std::string got = describe(out[0]);
  if (out[0]) mxDestroyArray(out[0]);
  if (!ok)
    fail("mrbridge:seed", "the host's randi(100000) must give a whole number from 1 to 100000 to seed the generators, got " + got);
  return seed_given_ = static_cast<long>(x);
}

}  // namespace mrb
