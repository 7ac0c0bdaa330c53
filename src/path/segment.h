// Segment-wise Metropolis-Hastings path updates with Lindström's regularised bridge as the
// proposal (Lindström 2012; path/bridge.h): bridge_update_interior renews the imputed points
// between each pair of occasions with the observed points fixed, bridge_update_with_observed
// also moves the observed points, with their measurements folded in. Each block of points is
// proposed point by point and accepted or rejected as a whole against the Euler likelihood
// (Elerian, Chib and Shephard 2001; Golightly and Wilkinson 2008).
#pragma once

#include "base/scratch.h"
#include "model/observed.h"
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

// One uniform (env_uniform: ran2 on env.ran, or env.stream when set); accepts when log u <= log_ratio (a ratio that is not a number
// rejects), counting the test in stats.
bool path_mh_accept(Env& env, PathStats& stats, double log_ratio);

// The latent paths of all subjects and the grid they live on, as the path updates read and
// write them (d state components):
struct LatentPaths {
  double* Y = nullptr;           // nsub*npt*d, point k of subject i, component j at
                                 // (i*npt + k)*d + j (in/out)
  double* Yprop = nullptr;       // nsub*npt*d work array of the segment updates, left equal to Y
                                 // (the point sweeps do not read it)
  const double* tt = nullptr;    // nsub*npt grid times, subject i's from i*npt (read)
  const double* dt = nullptr;    // nsub*(npt-1) step lengths (read by the point sweeps)
  const double* X = nullptr;     // nsub*nX covariate rows (read)
  const double* U = nullptr;     // nsub*(npt-1)*nU input rows, step k of subject i at
                                 // (i*(npt-1) + k)*nU (read)
  int* const* obsidx = nullptr;  // nsub rows: the grid indices of occasions 0 ... nseg[i] (read)
  const int* nseg = nullptr;     // nsub interval counts (read)
  int nsub = 0, npt = 0, d = 1, nX = 0, nU = 0;
};

// The measurement model at the occasions:
struct Occasions {
  const double* Yobs = nullptr;  // (nsub*maxocc) x ny, column-major: occasion v of subject i in
                                 // row i*maxocc + v (read)
  double* eta = nullptr;         // (nsub*maxocc) x d latent values at the occasions, same rows
                                 // (written by observed_point_sweep; the segment updates leave
                                 // it to the caller)
  const double* mu = nullptr;    // ny intercepts (read)
  const double* Lamb = nullptr;  // ny x d loadings, column-major (read)
  const double* SIG = nullptr;   // ny error variances (read)
  int maxocc = 0, ny = 0;
  ObservedItems obs;             // the observed measurements (same rows); missing ones (NaN in
                                 // Yobs) leave every measurement term
};

// Acceptance counts the updates raise:
struct PathCounts {
  int* ACCy = nullptr;     // nsub*npt*d, per point and component (layout of Y)
  int* ACCy_bs = nullptr;  // nsub*maxocc, per block: block l of subject i at i + l*nsub
};

// Random draws come from env_uniform and env_normal (env.ran, or env.stream when set), console
// messages go to env.host. reg is the bridge's regularisation (BridgeView::reg). The whole
// updates take the subjects in order, polling env.host.check_stop() before each.
void bridge_update_interior(Env& env, PathWork& pw, const LatentPaths& p, const double* para,
                            double reg, const PathCounts& counts);

void bridge_update_with_observed(Env& env, PathWork& pw, const LatentPaths& p, const Occasions& o,
                                 const double* para, double reg, const PathCounts& counts);

// The same for subject i alone: reads and writes only subject i's rows of p.Y, p.Yprop (which
// must equal p.Y there on entry, and is left equal), the counts and (with_observed) nothing of
// o.eta. Subjects may run at the same time on different threads, each with its own env and pw.
void bridge_update_interior_subject(Env& env, PathWork& pw, const LatentPaths& p, const double* para,
                                    double reg, const PathCounts& counts, int i);

void bridge_update_with_observed_subject(Env& env, PathWork& pw, const LatentPaths& p, const Occasions& o,
                                         const double* para, double reg, const PathCounts& counts, int i);

}  // namespace mrb
