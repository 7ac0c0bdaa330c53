// Direction-and-range random-walk Metropolis for a block of para under linear constraints.
#pragma once

#include <gsl/gsl_rng.h>

namespace mrb {

// out[0], out[1] (written) = the step interval (lo, hi) along e (g, read) from beta (g, read)
// that keeps the ncon rows of Xblk (ncon x g column-major) with codes ctype and bounds cbound,
// shrunk by tol at both ends. blk (g) is used in diagnostics only.
void range_sol2(const double* Xblk, const double* beta, const double* e, const double* cbound,
                const int* ctype, int ncon, double tol, const int* blk, int g, double* out);

// One move of block blk (g indices) of para (npara, in/out); returns 1 on acceptance.
int RWMH2(const double* Y, const double* X, const double* U, const double* dt, double* para,
          double s, const double* chol_step, const double* prior1, const double* prior2,
          const double* ptype, int npara, int nsub, int npt, int* const* obsidx, const int* nseg,
          int nX, int nU, int d, gsl_rng* rgsl, const int* blk, int g, const double* Xblk,
          int ncon, const int* ctype, const double* cbound, int K);

}  // namespace mrb
