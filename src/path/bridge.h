// Single-point bridge steps: Lindström's regularised diffusion bridge (Lindström 2012, "A
// regularized bridge sampler for sparsely sampled diffusions"; with regularisation 0 it is the
// modified diffusion bridge of Durham and Gallant 2002), its Gaussian posterior with the
// measurement at an observed point folded in, and the Euler-plus-measurement step at a path's
// last observed point. Each proposes one point given its settled previous point and, for the
// bridges, a later anchor point; the work arrays are the caller's BridgeWork. Console messages
// go to env.host.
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
  Scratch<double> observed_part;  // the observed items' measurements, loadings and variances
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
// armed for para and X, otherwise from the model (component_drift). Bit for bit the same either
// way.
double step_drift(Host& host, BridgeWork& w, const double* y, const double* para, const double* X,
                  int i, const double* U);
// The Euler log-density of a piece (euler_piece_log_density's arguments) with the drift from
// step_drift.
double shared_euler_piece_log_density(Host& host, BridgeWork& w, const double* Y, const double* tt,
                                      const double* para, const double* X, const double* U, int K,
                                      int d, int nU);
// The Euler log-kernel (euler_log_kernel's arguments) with the drift from step_drift.
double step_log_kernel(Host& host, BridgeWork& w, double z, const double* y, const double* para,
                       const double* X, int j, const double* U, double h);

// Where a single-point step stands: a view of one subject's points that starts at a segment's
// point 0. Point kpt is proposed, point kpt-1 is the settled previous point and point nint+1 the
// anchor the bridge steps head for.
struct BridgeView {
  const double* Y = nullptr;     // (nint+2)*d values, point j at Y + j*d (read, never written)
  const double* tt = nullptr;    // nint+2 times, tt[j] of point j (read)
  const double* U = nullptr;     // input rows, row j at U + j*nU for the step from point j to
                                 // j+1; rows kpt-1 and kpt read (read)
  const double* X = nullptr;     // the subject's covariate row (read)
  const double* para = nullptr;  // the model's parameters (read)
  double reg = 0.0;              // Lindström's regularisation of the gain (the bridges only)
  int kpt = 1;                   // the point proposed
  int nint = 0;                  // interior points before the anchor (the bridges only)
  int d = 1;                     // state components
  int nU = 0;                    // inputs per row
};

// What a step does with its proposal: draw ynew from it (env_normal: gasdev on env.ran, or env.stream) or else copy point
// kpt into ynew, and whether to score ynew into w.logq.
struct StepMode {
  bool draw = true;
  bool score = true;
};
constexpr StepMode kDrawAndScore{true, true};
constexpr StepMode kScoreCurrent{false, true};

// The measurement at the proposed point, for the steps that fold it in.
struct PointMeasurement {
  const double* yres = nullptr;  // ny: the point's measurements minus the intercepts (read)
  const double* Lamb = nullptr;  // ny x d loadings, column-major (read)
  const double* SIG = nullptr;   // ny error variances (read)
  int ny = 0;
  // ny flags, 1 for an observed item (ObservedItems::at); nullptr: every item observed. Only the
  // observed items enter the gain and the proposal; a point with none is proposed as an
  // unobserved one (the bridge step, or the Euler step at a path's last occasion).
  const unsigned char* observed = nullptr;
};

// The regularised bridge from point kpt-1 toward the anchor: mean m_euler + G r with the Euler
// mean m_euler = y(kpt-1) + D1 b(y(kpt-1)), the anchor residual r and the gain
// G = D1 s / (D2 s + D1 s + s reg D2^2 / D1), covariance (I - G) D1 s.
void bridge_step(Env& env, BridgeWork& w, const BridgeView& v, StepMode mode);

// The bridge step's Gaussian as a prior, combined with the measurement at the point
// (y = Lamb x + e, e ~ N(0, diag(SIG))): the posterior is the proposal. For an observed point
// with a later point to head for.
void bridge_step_with_measurement(Env& env, BridgeWork& w, const BridgeView& v,
                                  const PointMeasurement& m, StepMode mode);

// At a path's last observed point, where no later point exists: one Euler step from point kpt-1
// as the prior, combined with the measurement at the point (v.reg and v.nint are not read).
void end_point_step_with_measurement(Env& env, BridgeWork& w, const BridgeView& v,
                                     const PointMeasurement& m, StepMode mode);

}  // namespace mrb
