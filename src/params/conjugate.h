// Conjugate draws of the measurement model: normal intercepts, inverse-gamma error variances and
// normal free loadings, on the ran2 stream.
#pragma once

#include <gsl/gsl_rng.h>

#include "base/scratch.h"
#include "model/observed.h"
#include "numeric/random.h"

namespace mrb {

// Work arrays of draw_item_variance_and_loadings, grown on first use.
struct ConjugateScratch {
  Scratch<double> A, P, L, p, pd, unit, h, t, z, w;
  Scratch<int> c;
};

// What the conjugate draws read of the measurement model y = mu + Lamb x + e, e ~ N(0, SIG), at
// the occasions (d state components, ny items):
struct MeasurementData {
  int nsub = 0, maxocc = 0, ny = 0, d = 1;
  int ntot = 0;                       // occasions counted over all subjects (the intercepts' and
                                      // variances' sample size)
  const int* nseg = nullptr;          // nsub: draw_intercepts counts occasions 1 ... nseg[j]
  const int* nocc = nullptr;          // nsub: the item draws count occasions 1 ... nocc[j] - 1
  const double* eta = nullptr;        // (nsub*maxocc) x d latent values, column-major, occasion v
                                      // of subject j in row j*maxocc + v
  const double* Yobs = nullptr;       // (nsub*maxocc) x ny measurements, same rows
  const double* mu_prior = nullptr;   // 2*ny: the intercepts' normal prior means, then variances
  const double* mu_free = nullptr;    // ny: nonzero for an intercept that is drawn
  const double* lam_mean = nullptr;   // ny x d: a free loading's prior is N(lam_mean, SIG*lam_var)
  const double* lam_var = nullptr;    // ny x d
  const double* sig_prior = nullptr;  // 2*ny: the inverse-gamma shapes, then scales
  const int* freeidx = nullptr;       // ny x nfree_max: item i's free components at i + ny*r
  ObservedItems obs;                  // the observed measurements (rows of Yobs): the sums run
                                      // over observed values only, and item i's sample size is
                                      // obs.item_count[i] in place of ntot
};

// The sample size of item i: its observed values, ntot with complete data.
inline int item_sample_size(const MeasurementData& m, int i) {
  return m.obs.complete() ? m.ntot : m.obs.item_count[i];
}

// The intercepts' normal full conditionals given the loadings Lamb (ny x d) and variances SIG
// (ny): one gasdev draw per drawn item, in item order, into mu_out (ny; only the drawn items
// written).
void draw_intercepts(const MeasurementData& m, const double* Lamb, const double* SIG,
                     double* mu_out, Ran2& ran);

// One item's draw: its error variance from the inverse-gamma full conditional (when sig_free is
// 1), then its nfree free loadings from their normal full conditional given it (the normal /
// inverse-gamma conjugate pair of a linear regression of yadj on the free components).
struct ItemDraw {
  int item = 0;
  double sig_free = 0.0;         // 1: the variance is drawn; else held
  int nfree = 0;                 // free loadings of the item
  const double* yadj = nullptr;  // nsub*maxocc: the item's measurements minus its intercept and
                                 // its held loadings' part, at the occasions (read)
};
// Writes SIG[item] (when drawn) and the item's free loadings in Lamb (ny x d). With n the item's
// sample size, the variance is B / g with g a gamma deviate of shape n/2 + alpha: for a whole
// alpha gamdev of order floor(n/2) + alpha on ran (plus half a squared gasdev normal, drawn
// first, for odd n); for an alpha that is not whole the same with gsl_ran_gamma of shape
// floor(n/2) + alpha on gsl, which must then be given.
void draw_item_variance_and_loadings(const MeasurementData& m, const ItemDraw& it, double* Lamb,
                                     double* SIG, Ran2& ran, ConjugateScratch& sc,
                                     gsl_rng* gsl = nullptr);

}  // namespace mrb
