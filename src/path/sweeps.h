// Point-wise path sweeps: one Metropolis-Hastings step per grid point, at the observed points
// (measurements folded in) or at the imputed points between occasions.
#pragma once

#include "numeric/env.h"
#include "path/segment.h"

namespace mrb {

// Layouts as in the run: Y nsub*npt*d, eta and Yobs (nsub*maxocc) x d and x ny column-major,
// tt nsub*npt, dt nsub*(npt-1), U nsub*(npt-1)*nU, X nsub*nX, ACCy nsub*npt*d; yres ny scratch.
// Draws come from env.ran; the tests are counted in pw.stats and the bridge steps use pw.bridge.
void observed_point_sweep(Env& env, PathWork& pw, double* Y, double* eta, int* ACCy,
                          const double* Yobs, const double* mu, const double* Lamb,
                          const double* SIG, const double* tt, const double* dt, const double* U,
                          const double* X, const double* para, int* const* obsidx,
                          const int* nseg, int nsub, int npt, int d, int nX, int nU, int maxocc,
                          int ny, double* yres);

void imputed_point_sweep(Env& env, PathWork& pw, double* Y, int* ACCy, const double* tt,
                         const double* dt, const double* U, const double* X, const double* para,
                         int* const* obsidx, const int* nseg, int nsub, int npt, int d, int nX,
                         int nU);

}  // namespace mrb
