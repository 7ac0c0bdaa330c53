// Conjugate draws of the measurement model: normal intercepts, inverse-gamma error variances and
// normal free loadings, on the ran2 stream.
#pragma once

#include "base/scratch.h"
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
};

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
// Writes SIG[item] (when drawn) and the item's free loadings in Lamb (ny x d).
void draw_item_variance_and_loadings(const MeasurementData& m, const ItemDraw& it, double* Lamb,
                                     double* SIG, Ran2& ran, ConjugateScratch& sc);

}  // namespace mrb
