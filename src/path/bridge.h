// Single-point bridge steps: the regularised diffusion bridge (Lindstrom), its version with the
// measurement at an observed point folded in, and the Euler-plus-measurement step at a path's
// last observed point.
//
// Y, tt and U are views that start at a segment's point 0 (point j at Y + j*d, time tt[j], input
// row j at U + j*nU for the step from point j to j+1); point kpt is proposed, point kpt-1 is the
// settled previous point and point nint+1 the anchor. The d-vectors m_euler, w_rest, m_prop, ynew
// and the d x d matrices V_euler, G_gain, L_chol, V_prop, IminusG (column-major) are caller-provided
// work arrays. Y is never written.
#pragma once

#include <cstdint>

#include "driver/host.h"

namespace mrb {

void Lindstrom_1step(const double* Y, const double* tt, const double* para, double* m_euler,
                     double* w_rest, double* m_prop, double reg, double* V_euler, double* G_gain,
                     double* L_chol, double* V_prop, double* IminusG, double* ynew, double* logq,
                     const double* X, const double* U, int kpt, int d, int nU, int nint,
                     int do_sample, int do_eval, int64_t* idum);

void Lindstrom_1step_obs(const double* Y, const double* tt, const double* para, double* m_euler,
                         double* w_rest, double* m_prop, double reg, double* V_euler,
                         double* G_gain, double* L_chol, double* V_prop, double* IminusG,
                         double* ynew, double* logq, const double* X, const double* U,
                         const double* yres, const double* Lamb, const double* SIG, int ny,
                         int kpt, int d, int nU, int nint, int do_sample, int do_eval,
                         int64_t* idum);

void Lindstrom_1step_obs_endpoint(const double* Y, const double* tt, const double* para,
                                  double* m_euler, double* w_rest, double* m_prop,
                                  double* V_euler, double* G_gain, double* L_chol, double* V_prop,
                                  double* IminusG, double* ynew, double* logq, const double* X,
                                  const double* U, const double* yres, const double* Lamb,
                                  const double* SIG, int ny, int kpt, int d, int nU,
                                  int do_sample, int do_eval, int64_t* idum);

// The bridge-step work arrays for state dimension d, from the host allocator.
struct BridgeWork {
  explicit BridgeWork(int d)
      : m_euler(d), w_rest(d), m_prop(d), ynew(d), V_euler(d * d), G_gain(d * d), L_chol(d * d),
        V_prop(d * d), IminusG(d * d) {}
  HostArray<double> m_euler, w_rest, m_prop, ynew;
  HostArray<double> V_euler, G_gain, L_chol, V_prop, IminusG;
  double logq = 0.0;
};

}  // namespace mrb
