// Joint moves of parameters with the latent paths: the diffusion rate with the imputed points
// (non-centred modified-diffusion-bridge innovations; Roberts and Stramer 2001, Golightly and
// Wilkinson 2008), the six drift intercepts with the whole path (non-centred Euler innovations),
// and the latent location and scale with the measurement model (parameter expansion; Liu and
// Wu 1999, Yu and Meng 2011). Derivations and Jacobians: docs/efficient-sampler.md.
//
// Every move here is for one state component (d = 1).
#pragma once

#include "base/pool.h"
#include "base/scratch.h"
#include "model/likelihood.h"
#include "numeric/env.h"
#include "params/adaptive.h"
#include "params/rwmh.h"

namespace mrb {

// The state the joint moves read and change, with the layouts of the run (d = 1):
//   Y        nsub*npt path values, point k of subject i at i*npt + k (in/out)
//   tt, dt   nsub*npt grid times, nsub*(npt-1) step lengths; U nsub*(npt-1)*nU; X nsub*nX
//   obsidx, nseg  the occasions' grid indices and interval counts
//   Yobs     (nsub*maxocc) x ny column-major measurements, occasion v of subject i in row
//            i*maxocc + v; eta (nsub*maxocc) latent values at the occasions (in/out);
//            observed, when given, the ny flags of row r at r*ny (missing items leave the sums)
//   mu, Lamb, SIG  ny each (mu and Lamb in/out); mu_prior 2*ny (means, variances),
//            lam_mean, lam_var ny each (a free loading's prior is N(lam_mean, SIG*lam_var))
//   mu_moves, lamb_moves  ny flags: the intercepts and loadings the sampler draws (only those
//            may change; the others are held values)
//   para     npara (in/out) with its prior
// The measurement model counts occasions 1 ... nseg[i] of every subject (occasion 0 is the
// path's fixed first point); the Euler likelihood counts the steps from obsidx[i][0] to
// obsidx[i][nseg[i]].
struct JointState {
  double* Y = nullptr;
  const double* tt = nullptr;
  const double* dt = nullptr;
  const double* U = nullptr;
  const double* X = nullptr;
  int* const* obsidx = nullptr;
  const int* nseg = nullptr;
  int nsub = 0, npt = 0, nX = 0, nU = 0;
  const double* Yobs = nullptr;
  const unsigned char* observed = nullptr;  // ObservedItems::flag: nullptr, every item observed
  double* eta = nullptr;
  int maxocc = 0, ny = 0;
  double* mu = nullptr;
  double* Lamb = nullptr;
  const double* SIG = nullptr;
  const double* mu_prior = nullptr;
  const double* lam_mean = nullptr;
  const double* lam_var = nullptr;
  const char* mu_moves = nullptr;
  const char* lamb_moves = nullptr;
  double* para = nullptr;
  ParaPrior prior;
  // The revision of the paths in Y (PathView::revision): the caller raises it whenever Y
  // changes, also after an accepted move here. 0: the Euler pass reuses nothing for them.
  unsigned long long revision = 0;

  // The paths as the Euler pass reads them, with Y replaced by `path` (nsub*npt); the view of
  // Y itself carries the revision, any other path none.
  PathView view(const double* path) const;
};

// Work arrays of the joint moves, grown on first use; the second Euler pass evaluates
// proposals whose paths differ from the current ones, so the block moves' memo stays intact.
// The proposal pass is in the form (pow or vector) its owner sets.
struct JointScratch {
  explicit JointScratch(WorkerPool* pool = nullptr) : proposal_pass(pool) {}
  EulerPass proposal_pass;
  Scratch<double> path, theta, part;
  Scratch<double> innov, term;  // the intercepts move's innovations and pull terms, per step
  // The pass of the current paths (the block moves' one), when its kept pull terms may serve
  // the intercepts move's current drifts; nullptr: they are computed there.
  EulerPass* current_pass = nullptr;
  // The log Metropolis-Hastings ratio of the last move (-HUGE_VAL for a proposal outside the
  // support), for tests that compare it with another form of the same ratio.
  double log_ratio = 0.0;
};

// The indices in para of the six drift intercepts: rate1, target1, exponent1, rate2, target2,
// exponent2 (the eighth block adds 42, the diffusion rate).
extern const int kInterceptIndex[6];

// Sum over subjects and occasions 1 ... nseg[i] of the measurement log-kernel at the latent
// values x (nsub*maxocc, layout of eta) with intercepts mu and loadings Lamb (ny each).
double measurement_loglik(const JointState& s, const double* x, const double* mu,
                          const double* Lamb);

// Subject i's change of the measurement log-kernel when its occasions' values are read from path
// (nsub*npt, the layout of Y; subject i's row is read) instead of eta: the observed items of
// occasions 1 ... nseg[i], with the state's mu, Lamb and SIG.
double measurement_change(const JointState& s, int i, const double* path);

// Diffusion rate with the imputed points: z fixed, log para[42] proposed by a normal step of sd
// tau, imputed points rebuilt; occasion points stay. pass gives the current point's Euler
// log-likelihood (it is not otherwise changed). Draws: one normal, one uniform, from env.gsl.
MoveOutcome sigma2_path_move(Env& env, EulerPass& pass, JointScratch& sc, JointState& s,
                             double tau);

// The six drift intercepts with the whole path: forward Euler innovations fixed from each
// subject's first point, intercepts proposed by theta + scale * L w (L 6 x 6 lower triangular
// column-major, w six standard normals), path rebuilt; rejected when any subject's rate or
// exponent predictor would be negative. Only the measurement model and the prior enter the
// ratio. On acceptance the occasions' values are copied into eta. Rebuilds run on the pool when
// one is given (results do not depend on it). With sc.proposal_pass vectorised the drifts are
// the vector form's (model/vector_pull.h): the current path's from sc.current_pass's kept terms
// (or along each subject's span), the rebuilt path's step by step across groups of eight
// subjects; else drift_at's (pow).
// Draws: six normals, one uniform, from env.gsl.
MoveOutcome intercepts_path_move(Env& env, JointScratch& sc, JointState& s, double scale,
                                 const double* L, WorkerPool* pool);

// Location: every latent point but each subject's fixed first one, eta at occasions 1 ... nseg
// and both target intercepts (para 7, 28) shifted by b ~ N(0, tau^2), the drawn intercepts mu_m
// by -Lamb_m b; accepted on the full posterior ratio. Draws: one normal, one uniform (env.gsl).
MoveOutcome shift_move(Env& env, EulerPass& pass, JointScratch& sc, JointState& s, double tau);

// True when the scale move keeps the drift's form: every subject has the same first 7
// covariates (X is nsub*nX), so each pull's exponent predictor is common to all subjects.
bool scale_move_applies(const double* X, int nsub, int nX);

// Scale (only where scale_move_applies): log a ~ N(0, tau^2); latent points (but the fixed first
// ones) and eta times a, free loadings over a, para[42] times a^2, each target predictor times a
// and each rate predictor times a^(1 - 2e) through its intercept; accepted on the full posterior
// ratio with the Jacobian of the map. Draws: one normal, one uniform (env.gsl).
MoveOutcome scale_move(Env& env, EulerPass& pass, JointScratch& sc, JointState& s, double tau);

}  // namespace mrb
