// The six drift intercepts with the whole path through the innovations of the path update's own
// guided construct: the innovation scheme of Golightly and Wilkinson (2008) with the occasion's
// Euler step with its measurement folded in and Lindström's (2012) regularised bridge toward it
// (the construct of Whitaker, Golightly, Boys and Sherlock 2017 that path/bridge.h and the
// particle filter use), written here for one state component. Derivation and Jacobian:
// docs/efficient-sampler.md, section 4b.
#pragma once

#include "base/pool.h"
#include "model/model.h"
#include "params/joint_moves.h"

namespace mrb {

// A point's Gaussian under the guided construct: the point is mean + sd z with z ~ N(0, 1).
struct GuidedMoments {
  double mean = 0.0;
  double sd = 0.0;
};

// Occasion l + 1 of subject i (grid point obsidx[i][l+1]) given the subject's point at occasion
// l: one Euler step over the whole interval (drift coefficients c, diffusion rate sigma2, the
// input row of the interval's first step), combined with the measurements of occasion l + 1
// (s.Yobs minus s.mu, loadings s.Lamb, variances s.SIG; only the observed items, s.observed;
// none observed: the Euler step itself). x is subject i's path, npt values, grid point k at x[k]
// (read: x[obsidx[i][l]]). path/bridge.h's end_point_step_with_measurement for d = 1.
GuidedMoments occasion_moments(const JointState& s, const DriftCoeffs& c, double sigma2, int i, int l,
                               const double* x);

// Grid point g of subject i strictly inside interval l (obsidx[i][l] < g < obsidx[i][l+1]) given
// x[g-1] and the occasion point x[obsidx[i][l+1]]: Lindström's regularised bridge with
// regularisation reg (the drift at x[g-1] with the input rows g-1 and g). x as above (read:
// x[g-1], x[obsidx[i][l+1]]). path/bridge.h's bridge_step for d = 1.
GuidedMoments bridge_point_moments(const JointState& s, const DriftCoeffs& c, double sigma2, double reg,
                                   int i, int l, int g, const double* x);

// What the move proposes with: the step theta' = theta + scale L w (L 6 x 6 lower triangular,
// column-major, 36 values, read; w six standard normals), the construct's regularisation, and
// the pool the subjects' rebuilds run on (nullptr: this thread; the result does not depend on it).
struct InnovationStep {
  double scale = 0.0;
  const double* L = nullptr;
  double reg = 0.0;
  WorkerPool* pool = nullptr;
};

// The move: from the current path and intercepts, each subject's innovations z of the guided
// construct (forward from its fixed first point, interval by interval: the occasion's point, then
// the grid points before it); intercepts proposed by the symmetric random walk of `step`, rejected
// when any subject's rate or exponent predictor would be negative; the path rebuilt from the same
// z under the proposal (every point from the first occasion's on, up to the last occasion);
// accepted on the full posterior ratio (Euler density, measurements, prior of para). The
// construct's sds do not depend on the intercepts nor on the path, so the Jacobian is 1. On
// acceptance Y's spans, eta at the occasions and the six intercepts of para change. The subjects'
// terms are summed in subject order. Draws: six normals and one uniform, from env.gsl. Work arrays
// from sc (grown on first use only).
MoveOutcome intercepts_bridge_move(Env& env, JointScratch& sc, JointState& s, const InnovationStep& step);

}  // namespace mrb
