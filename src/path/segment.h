// Segment-wise Metropolis-Hastings path updates: Lindstrom keeps the observed points fixed,
// Lindstrom_bound also moves them with the measurements folded in.
#pragma once

#include <cstdint>

namespace mrb {

// Ycur, Yprop: nsub*npt*d (layout (i*npt + k)*d + j); tt: nsub*npt; X: nsub*nX;
// U: nsub*(npt-1)*nU; ACCy: nsub*npt*d; ACCy_bs: nsub*maxocc (at i + l*nsub).
void Lindstrom(double* Ycur, double* Yprop, double reg, const double* tt, const double* para,
               const double* X, const double* U, int nX, int nU, int nsub, const int* nseg,
               int* const* obsidx, int npt, int d, int* ACCy, int* ACCy_bs, int64_t* idum);

// Yobs: (nsub*maxocc) x ny column-major; mu, SIG: ny; Lamb: ny x d.
void Lindstrom_bound(double* Ycur, double* Yprop, const double* Yobs, const double* mu,
                     const double* Lamb, const double* SIG, double reg, const double* tt,
                     const double* para, const double* X, const double* U, int nX, int nU,
                     int nsub, const int* nseg, int* const* obsidx, int npt, int d, int maxocc,
                     int ny, int* ACCy, int* ACCy_bs, int64_t* idum);

// Running totals of path Metropolis-Hastings tests, for progress displays only.
struct PathStats {
  long long tests = 0;
  long long accepted = 0;
};
extern PathStats path_stats;

}  // namespace mrb
