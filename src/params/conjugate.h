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

// Yobs, eta: (nsub*maxocc) x ny and x d column-major; Lamb: ny x d; mu_out: ny (free items
// written); mu_prior: 2*ny; SIG, mu_free: ny.
void draw_intercepts(int ntot, int nsub, int maxocc, const int* nseg, int ny, int d, const double* eta,
           const double* Lamb, double* mu_out, const double* mu_prior, const double* SIG,
           const double* Yobs, const double* mu_free, Ran2& ran);

// Item i: freeidx ny x nfree_max (entry (i, r) at i + ny*r); yadj: nsub*maxocc; lam_mean,
// lam_var: ny x d; sig_prior: 2*ny. Writes SIG[i] and item i's free loadings in Lamb.
void draw_item_variance_and_loadings(int i, int ntot, int nsub, int maxocc, const int* nocc, int ny, double sig_free,
           int nfree, const int* freeidx, const double* eta, double* Lamb, const double* yadj,
           const double* lam_mean, const double* lam_var, double* SIG, const double* sig_prior,
           Ran2& ran, ConjugateScratch& sc);

}  // namespace mrb
