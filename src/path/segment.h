// Segment-wise Metropolis-Hastings path updates: Lindstrom keeps the observed points fixed,
// Lindstrom_bound also moves them with the measurements folded in.
#pragma once

#include "base/scratch.h"
#include "numeric/env.h"
#include "path/bridge.h"

namespace mrb {

// Running totals of path Metropolis-Hastings tests, for progress displays only.
struct PathStats {
  long long tests = 0;
  long long accepted = 0;
};

// What the path updates of one analysis work with besides the paths: the bridge-step work
// arrays, a scratch for short views, and the test counts.
struct PathWork {
  PathWork(Host& h, int d) : bridge(h, d) {}
  BridgeWork bridge;
  Scratch<double> views;
  PathStats stats;
};

// One uniform (ran2 on env.ran); accepts when log u <= log_ratio (a ratio that is not a number
// rejects), counting the test in stats.
bool path_mh_accept(Env& env, PathStats& stats, double log_ratio);

// Random draws come from env.ran, console messages go to env.host.
// Ycur, Yprop: nsub*npt*d (layout (i*npt + k)*d + j); tt: nsub*npt; X: nsub*nX;
// U: nsub*(npt-1)*nU; ACCy: nsub*npt*d; ACCy_bs: nsub*maxocc (at i + l*nsub).
void Lindstrom(Env& env, PathWork& pw, double* Ycur, double* Yprop, double reg, const double* tt,
               const double* para, const double* X, const double* U, int nX, int nU, int nsub,
               const int* nseg, int* const* obsidx, int npt, int d, int* ACCy, int* ACCy_bs);

// Yobs: (nsub*maxocc) x ny column-major; mu, SIG: ny; Lamb: ny x d.
void Lindstrom_bound(Env& env, PathWork& pw, double* Ycur, double* Yprop, const double* Yobs,
                     const double* mu, const double* Lamb, const double* SIG, double reg,
                     const double* tt, const double* para, const double* X, const double* U,
                     int nX, int nU, int nsub, const int* nseg, int* const* obsidx, int npt, int d,
                     int maxocc, int ny, int* ACCy, int* ACCy_bs);

}  // namespace mrb
