// The end-of-iteration check that the sampler's state holds numbers (see state_check.h).
//
// The input checks bound every starting value (driver/inputs.cpp, "Value bounds"), but the
// sampler moves: an exponent can grow until a power overflows, a near-singular system can give
// a factor that is not a number. Without this check such a value spreads silently (every later
// comparison with NaN is false) and the run "finishes" with NaN draws. The check reads each value
// once per iteration, O(nsub*npt*d), next to the cycles' many Euler passes. The path
// log-likelihood is checked where the block moves form it at the current para
// (params/rwmh.cpp), so that no extra pass runs (with d > 1 every pass prints its terms).
#include "driver/state_check.h"

#include <cmath>
#include <string>

#include "base/error.h"
#include "driver/analysis.h"
#include "model/likelihood.h"

namespace mrb {

void not_a_number(int r, int it, const std::string& what) {
  fail("mrbridge:numeric:notFinite",
       "resolution " + std::to_string(r + 1) + ", iteration " + std::to_string(it + 1) + ": " + what +
           " is not a number; the run cannot go on (a value overflowed the range of a double)",
       kExitCholesky);
}

namespace {

std::string n1(long long k) { return std::to_string(k + 1); }

}  // namespace

void check_state_is_finite(Analysis& a, int r, int it) {
  Workspace& ws = a.ws;
  const int nsub = ws.nsub, d = ws.d, npt = ws.npt, ny = ws.ny;
  for (int i = 0; i < nsub; ++i) {
    const int points = ws.obsidx[i][ws.nseg[i]] + 1;
    const double* y = ws.Y.get() + static_cast<long long>(i) * npt * d;
    for (int k = 0; k < points; ++k)
      for (int j = 0; j < d; ++j)
        if (std::isnan(y[static_cast<long long>(k) * d + j]))
          not_a_number(r, it, "the latent path of subject " + n1(i) + " at grid point " + n1(k) + ", component " + n1(j));
  }
  for (int k = 0; k < ws.npara; ++k)
    if (std::isnan(ws.para[k])) not_a_number(r, it, "para(" + n1(k) + ")");
  for (int m = 0; m < ny; ++m) {
    if (std::isnan(ws.mu[m])) not_a_number(r, it, "the intercept of item " + n1(m));
    if (std::isnan(ws.SIG[m])) not_a_number(r, it, "the error variance of item " + n1(m));
    // A drawn variance at or below 0 (its scale lost to rounding) gives NaN loadings next.
    if (!(ws.SIG[m] > 0.0))
      fail("mrbridge:numeric:notFinite",
           "resolution " + std::to_string(r + 1) + ", iteration " + std::to_string(it + 1) + ": the error variance of item " +
               n1(m) + " is " + std::to_string(ws.SIG[m]) + ", not positive; the run cannot go on", kExitCholesky);
    for (int j = 0; j < d; ++j)
      if (std::isnan(ws.Lamb[m + static_cast<long long>(j) * ny]))
        not_a_number(r, it, "the loading of item " + n1(m) + " on component " + n1(j));
  }
}

void target_not_a_number(Analysis& a, const PathView& paths) {
  const double* para = a.ws.para.get();
  for (int i = 0; i < paths.nsub; ++i)
    if (std::isnan(subject_euler_loglik(paths, para, i)))
      not_a_number(a.position.resolution, a.position.iteration,
                   "the path log-likelihood of subject " + n1(i) + " (its Euler terms under the current para)");
  not_a_number(a.position.resolution, a.position.iteration, "the log prior density of para");
}

}  // namespace mrb
