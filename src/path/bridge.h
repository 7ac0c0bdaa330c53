// Single-point bridge steps: the regularised diffusion bridge (Lindstrom), its version with the
// measurement at an observed point folded in, and the Euler-plus-measurement step at a path's
// last observed point.
//
// Y, tt and U are views that start at a segment's point 0 (point j at Y + j*d, time tt[j], input
// row j at U + j*nU for the step from point j to j+1); point kpt is proposed, point kpt-1 is the
// settled previous point and point nint+1 the anchor. The work arrays are the caller's BridgeWork.
// Y is never written. Console messages go to env.host.
#pragma once

#include "base/host_array.h"
#include "base/scratch.h"
#include "model/model.h"
#include "numeric/env.h"

namespace mrb {

// The work arrays of the single-point steps for state dimension d (d-vectors m_euler, w_rest,
// m_prop, ynew; d x d column-major V_euler, G_gain, L_chol, V_prop, IminusG; B d x ny for the
// observed-point steps), from the host allocator. After a step: ynew holds the proposed (or
// copied) point, logq its log proposal density when scored, L_chol the factor of the proposal
// covariance and m_prop its mean.
struct BridgeWork {
  BridgeWork(Host& h, int d)
      : m_euler(h, d), w_rest(h, d), m_prop(h, d), ynew(h, d), V_euler(h, d * d), G_gain(h, d * d),
        L_chol(h, d * d), V_prop(h, d * d), IminusG(h, d * d) {}
  HostArray<double> m_euler, w_rest, m_prop, ynew;
  HostArray<double> V_euler, G_gain, L_chol, V_prop, IminusG;
  Scratch<double> B;
  double logq = 0.0;

  // The drift of the points of one subject, shared by the steps and Euler terms of a path update
  // (see SubjectPulls); share_pulls = false makes every step call the model (the reference of the
  // tests).
  PullMemo pulls;
  bool share_pulls = true;
  const double* pulls_para = nullptr;  // what the memo is armed for; nullptr: not armed
  const double* pulls_X = nullptr;
  // The memo holds the drift for this para and covariate row (one state component).
  bool pulls_for(const double* para, const double* X) const {
    return pulls_para != nullptr && para == pulls_para && X == pulls_X;
  }
};

// Arms w's pull memo for one subject of a path update, for as long as it lives: para (43) and
// the covariate row X (7) must not change meanwhile. With more than one state component (the
// model then reports on every other component) or share_pulls off, nothing is armed.
class SubjectPulls {
 public:
  SubjectPulls(BridgeWork& w, const double* para, const double* X, int d) : w_(w) {
    if (d != 1 || !w.share_pulls) return;
    w.pulls.begin(para, X);
    w.pulls_para = para;
    w.pulls_X = X;
  }
  ~SubjectPulls() {
    w_.pulls_para = nullptr;
    w_.pulls_X = nullptr;
  }
  SubjectPulls(const SubjectPulls&) = delete;
  SubjectPulls& operator=(const SubjectPulls&) = delete;

 private:
  BridgeWork& w_;
};

// The drift of component i at point y for para, X and input row U: from w's memo when it is
// armed for para and X, otherwise from the model (drift_funa). Bit for bit the same either way.
double step_drift(Host& host, BridgeWork& w, const double* y, const double* para, const double* X,
                  int i, const double* U);
// The Euler log-density of a piece (EM_diagcov's arguments) with the drift from step_drift.
double euler_piece(Host& host, BridgeWork& w, const double* Y, const double* tt, const double* para,
                   const double* X, const double* U, int K, int d, int nU);
// The Euler log-kernel (euler_log_kernel's arguments) with the drift from step_drift.
double step_log_kernel(Host& host, BridgeWork& w, double z, const double* y, const double* para,
                       const double* X, int j, const double* U, double h);

// do_sample == 1 draws ynew from the proposal (gasdev on env.ran), otherwise copies point kpt;
// do_eval == 1 scores ynew into w.logq.
void Lindstrom_1step(Env& env, BridgeWork& w, const double* Y, const double* tt,
                     const double* para, double reg, const double* X, const double* U, int kpt,
                     int d, int nU, int nint, int do_sample, int do_eval);

// yres (ny, read): the point's measurement minus the intercepts; Lamb ny x d, SIG ny.
void Lindstrom_1step_obs(Env& env, BridgeWork& w, const double* Y, const double* tt,
                         const double* para, double reg, const double* X, const double* U,
                         const double* yres, const double* Lamb, const double* SIG, int ny,
                         int kpt, int d, int nU, int nint, int do_sample, int do_eval);

void Lindstrom_1step_obs_endpoint(Env& env, BridgeWork& w, const double* Y, const double* tt,
                                  const double* para, const double* X, const double* U,
                                  const double* yres, const double* Lamb, const double* SIG,
                                  int ny, int kpt, int d, int nU, int do_sample, int do_eval);

}  // namespace mrb
