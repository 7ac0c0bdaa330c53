// Direction-and-range random-walk Metropolis for a block of para under linear constraints: a
// random direction, then a step along it drawn from a normal truncated to the chord of the
// feasible region (hit-and-run with a Metropolis-Hastings correction; Chen and Schmeiser 1993,
// Smith 1984); the ratio carries the truncation masses at both ends.
#pragma once

#include "base/scratch.h"
#include "model/likelihood.h"
#include "numeric/env.h"

namespace mrb {

// The prior of para: element i has type ptype[i] (1 normal with mean prior1[i] and variance
// prior2[i], 2 gamma kernel with parameters prior1[i], prior2[i], other codes flat); npara each.
struct ParaPrior {
  const double* prior1 = nullptr;
  const double* prior2 = nullptr;
  const double* ptype = nullptr;
  int npara = 0;
};

// One block move: g indices blk into para, step precision s, and the ncon constraint rows
// Xblk (ncon x g column-major) >= / <= cbound by ctype (ncon each).
struct ParaBlock {
  const int* blk = nullptr;
  int g = 0;
  double s = 0.0;
  const double* Xblk = nullptr;
  int ncon = 0;
  const int* ctype = nullptr;
  const double* cbound = nullptr;
};

// out[0], out[1] (written) = the step interval (lo, hi) along e (b.g, read) from beta (b.g,
// read) that keeps b's ncon constraint rows, shrunk by tol at both ends (b.s is not read). The
// block's indices b.blk are printed on host in the diagnostics only.
void feasible_step_range(Host& host, const ParaBlock& b, const double* beta, const double* e,
                         double tol, double* out);

// Work arrays of constrained_block_move, grown on first use.
struct RwmhScratch {
  Scratch<double> thx, thy, beta, e, pt, Lb, trial, ref, lam, lamr, w, c, om, omr;
  // Set by every move: the current point's target (Euler log-likelihood plus prior) was not a
  // number. The move rejects then (NaN loses every comparison); its caller decides what else.
  bool current_target_nan = false;
};

// One move of block b of para (npara, in/out) against the Euler log-likelihood of the paths
// (through pass) plus the prior; chol_step is the npara x npara proposal factor. Draws come from
// env.gsl, console lines ("DYN_sum1", "Accept"/"Reject") go to env.host. K trials. Returns 1 on
// acceptance.
int constrained_block_move(Env& env, EulerPass& pass, RwmhScratch& sc, const PathView& paths,
                           const ParaPrior& prior, const double* chol_step, const ParaBlock& b,
                           double* para, int K);

}  // namespace mrb
