// Counts the GSL generators the driver tests' runs make and free, so that a test can show that a
// run gives its generator back on every path out, as it does its host memory.
//
// The definitions below take the place of GSL's own in this test program (the program's symbols
// come before the shared library's) and forward to them.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include <gsl/gsl_rng.h>

#include "driver_test_support.h"

namespace {

std::atomic<long> g_made{0};
std::atomic<long> g_freed{0};

template <class F>
F next_definition(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) std::abort();  // GSL is linked into every test program
  return reinterpret_cast<F>(f);
}

}  // namespace

extern "C" gsl_rng* gsl_rng_alloc(const gsl_rng_type* T) {
  using Alloc = gsl_rng* (*)(const gsl_rng_type*);
  static const Alloc real = next_definition<Alloc>("gsl_rng_alloc");
  gsl_rng* r = real(T);
  if (r != nullptr) ++g_made;
  return r;
}

extern "C" void gsl_rng_free(gsl_rng* r) {
  using Free = void (*)(gsl_rng*);
  static const Free real = next_definition<Free>("gsl_rng_free");
  if (r != nullptr) ++g_freed;
  real(r);
}

namespace drvt {

GslCount gsl_count() { return GslCount{g_made.load(), g_made.load() - g_freed.load()}; }

}  // namespace drvt
