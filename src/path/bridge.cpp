// Single-point bridge steps: Lindström's regularised diffusion bridge (Lindström 2012), its
// Gaussian posterior with the measurement at an observed point, and the Euler-plus-measurement
// end-point step.
#include "path/bridge.h"

#include <cmath>

#include "model/likelihood.h"
#include "model/model.h"
#include "numeric/chol.h"
#include "numeric/dense.h"

namespace mrb {

double step_drift(Host& host, BridgeWork& w, const double* y, const double* para, const double* X,
                  int i, const double* U) {
  if (i == 0 && w.pulls_for(para, X)) return w.pulls.drift(y[0], U);
  return component_drift(host, y, para, X, i, U);
}

double shared_euler_piece_log_density(Host& host, BridgeWork& w, const double* Y, const double* tt,
                                      const double* para, const double* X, const double* U, int K,
                                      int d, int nU) {
  if (d != 1 || !w.pulls_for(para, X))
    return euler_piece_log_density(host, Y, tt, para, X, U, K, d, nU);
  // euler_piece_log_density with one component, operation for operation.
  if (K < 2) return 0.0;
  double sum = 0.0;
  for (int i = 1; i < K; ++i) {
    const double* u = U + static_cast<long>(i - 1) * nU;
    const double h = tt[i] - tt[i - 1];
    const double v = diffusion_rate(Y + i - 1, para) * h;
    const double mu = w.pulls.drift(Y[i - 1], u);
    const double r = Y[i] - Y[i - 1] - mu * h;
    sum += std::log(v);
    sum += r * r / v;
  }
  return -0.5 * sum;
}

double step_log_kernel(Host& host, BridgeWork& w, double z, const double* y, const double* para,
                       const double* X, int j, const double* U, double h) {
  if (j != 0 || !w.pulls_for(para, X)) return euler_log_kernel(host, z, y, para, X, j, U, h);
  // euler_log_kernel, operation for operation.
  const double mu = w.pulls.drift(y[0], U);
  const double sigma = diffusion_rate(y, para);
  const double r = z - y[j] - mu * h;
  return -(r * r) / (2.0 * sigma * h) - 0.5 * std::log(sigma * h);
}

namespace {

// Bridge mean and covariance of point kpt between y(kpt-1) and the anchor y(nint+1):
// m_euler = Euler mean, V_euler = Euler covariance, G_gain = gain, IminusG = I - gain,
// V_prop = (I - G) V_euler, w_rest = G r, m_prop = m_euler + G r with the anchor residual r;
// all in w.
void bridge_moments(Host& host, BridgeWork& w, const BridgeView& v) {
  const double* Y = v.Y;
  const double* tt = v.tt;
  const double* para = v.para;
  const double* X = v.X;
  const double* U = v.U;
  const double reg = v.reg;
  const int kpt = v.kpt, d = v.d, nU = v.nU, nint = v.nint;
  double* m_euler = w.m_euler.get();
  double* w_rest = w.w_rest.get();
  double* m_prop = w.m_prop.get();
  double* V_euler = w.V_euler.get();
  double* G_gain = w.G_gain.get();
  double* V_prop = w.V_prop.get();
  double* IminusG = w.IminusG.get();
  const double* yprev = Y + (kpt - 1) * d;
  const double* yanc = Y + (nint + 1) * d;
  const double* U1 = U + (kpt - 1) * nU;  // step into the proposed point
  const double* U2 = U + kpt * nU;        // step leaving it
  const double D1 = tt[kpt] - tt[kpt - 1];
  const double D2 = tt[nint + 1] - tt[kpt];
  for (int i = 0; i < d; ++i) {
    const double mu1 = step_drift(host, w, yprev, para, X, i, U1);
    const double mu2 = step_drift(host, w, yprev, para, X, i, U2);
    m_euler[i] = yprev[i] + D1 * mu1;
    w_rest[i] = D2 * mu2;
    m_prop[i] = yanc[i] - m_euler[i] - w_rest[i];  // residual, held here until the gain is known
    for (int j = 0; j < d; ++j) {
      V_euler[i + j * d] = 0.0;
      G_gain[i + j * d] = 0.0;
      IminusG[i + j * d] = 0.0;
      if (j == i) {
        const double s1 = component_diffusion(host, yprev, para, X, i, U1);
        const double s2 = component_diffusion(host, yprev, para, X, i, U2);
        V_euler[i + i * d] = D1 * s1;
        G_gain[i + i * d] = D1 * s1 / (D2 * s2 + D1 * s1 + s1 * reg * D2 * D2 / D1);
        IminusG[i + i * d] = 1.0 - G_gain[i + i * d];
      }
    }
  }
  mat_mul(IminusG, V_euler, V_prop, d, d, d);
  mat_vec(G_gain, m_prop, w_rest, d, d);
  vec_add(m_euler, w_rest, m_prop, d);
}

// Draws ynew ~ N(m_prop, V_prop) (mode.draw) or copies y(kpt) into it, leaving the factor of
// V_prop in L_chol; then scores ynew into w.logq when mode.score (m_euler, w_rest scratch).
void draw_and_score(Env& env, BridgeWork& w, const double* Y, int kpt, int d, StepMode mode) {
  if (mode.draw) {
    draw_mvnormal(env, w.V_prop.get(), w.L_chol.get(), w.m_prop.get(), d, d, w.ynew.get());
  } else {
    banded_cholesky(env, w.V_prop.get(), w.L_chol.get(), &d, &d);
    vec_copy(Y + kpt * d, w.ynew.get(), d);
  }
  if (mode.score)
    w.logq = mvnormal_log_density(env, w.ynew.get(), w.L_chol.get(), w.m_prop.get(),
                                  w.m_euler.get(), w.w_rest.get(), d, 1);
}

// B (d x ny, written) = Lamb^T diag(SIG)^{-1}.
void loadings_over_sig(const double* Lamb, const double* SIG, double* B, int d, int ny) {
  for (int i = 0; i < d; ++i)
    for (int m = 0; m < ny; ++m) B[i + m * d] = Lamb[m + i * ny] / SIG[m];
}

// Folds the measurement at the point into a Gaussian prior whose mean is in m_prop and whose
// precision is in IminusG: B = Lamb^T diag(SIG)^-1 (d x ny scratch), the information vector
// h = IminusG m_prop + B yres into m_euler, B Lamb into V_euler, the posterior precision P into
// G_gain, its inverse (by `invert`) into V_prop and the posterior mean P^-1 h into m_prop; all
// but B in w.
void fold_measurement(Env& env, void (*invert)(Env&, const double*, double*, int),
                      const PointMeasurement& pm, int d, double* B, BridgeWork& w) {
  const double* yres = pm.yres;
  const double* Lamb = pm.Lamb;
  const double* SIG = pm.SIG;
  const int ny = pm.ny;
  double* m_euler = w.m_euler.get();
  double* w_rest = w.w_rest.get();
  double* m_prop = w.m_prop.get();
  double* V_euler = w.V_euler.get();
  double* G_gain = w.G_gain.get();
  double* V_prop = w.V_prop.get();
  const double* IminusG = w.IminusG.get();
  loadings_over_sig(Lamb, SIG, B, d, ny);
  mat_vec(IminusG, m_prop, w_rest, d, d);
  mat_vec(B, yres, m_prop, d, ny);
  vec_add(w_rest, m_prop, m_euler, d);
  mat_mul(B, Lamb, V_euler, d, d, ny);
  mat_add(V_euler, IminusG, G_gain, d, d);
  invert(env, G_gain, V_prop, d);
  mat_vec(V_prop, m_euler, m_prop, d, d);
}

}  // namespace

void bridge_step(Env& env, BridgeWork& w, const BridgeView& v, StepMode mode) {
  bridge_moments(env.host, w, v);
  draw_and_score(env, w, v.Y, v.kpt, v.d, mode);
}

namespace {

// The measurement of the observed items alone, in w.observed_part, and how many there are;
// pm itself when every item is observed.
PointMeasurement observed_items(BridgeWork& w, const PointMeasurement& pm, int d, int& n) {
  n = pm.ny;
  if (pm.observed == nullptr) return pm;
  n = 0;
  for (int m = 0; m < pm.ny; ++m) n += pm.observed[m] != 0;
  if (n == pm.ny) {
    PointMeasurement all = pm;
    all.observed = nullptr;
    return all;
  }
  const std::size_t nz = static_cast<std::size_t>(n);
  double* part = w.observed_part.get(nz * (static_cast<std::size_t>(d) + 2));
  PointMeasurement o;
  o.yres = part;
  o.SIG = part + nz;
  double* Lamb = part + 2 * nz;
  o.Lamb = Lamb;
  o.ny = n;
  int k = 0;
  for (int m = 0; m < pm.ny; ++m) {
    if (pm.observed[m] == 0) continue;
    part[k] = pm.yres[m];
    part[nz + k] = pm.SIG[m];
    for (int l = 0; l < d; ++l) Lamb[k + nz * l] = pm.Lamb[m + static_cast<std::size_t>(pm.ny) * l];
    ++k;
  }
  return o;
}

}  // namespace

void bridge_step_with_measurement(Env& env, BridgeWork& w, const BridgeView& v,
                                  const PointMeasurement& pm, StepMode mode) {
  const int d = v.d;
  int n = 0;
  const PointMeasurement m = observed_items(w, pm, d, n);
  if (n == 0 && pm.observed != nullptr) {
    bridge_step(env, w, v, mode);
    return;
  }
  double* B = w.B.get(static_cast<std::size_t>(d) * (m.ny > 0 ? m.ny : 0) + 1);
  // Bridge prior: mean m_b in m_prop, covariance S_b in V_prop.
  bridge_moments(env.host, w, v);
  spd_inverse_of_bridge_covariance(env, w.V_prop.get(), w.IminusG.get(), d);  // IminusG = S_b^{-1}
  fold_measurement(env, spd_inverse_of_posterior_precision, m, d, B, w);
  draw_and_score(env, w, v.Y, v.kpt, d, mode);
}

void end_point_step_with_measurement(Env& env, BridgeWork& w, const BridgeView& v,
                                     const PointMeasurement& pm, StepMode mode) {
  const int d = v.d, kpt = v.kpt;
  int n = 0;
  const PointMeasurement m = observed_items(w, pm, d, n);
  const bool unobserved = n == 0 && pm.observed != nullptr;
  double* B = w.B.get(static_cast<std::size_t>(d) * (m.ny > 0 ? m.ny : 0) + 1);
  double* m_prop = w.m_prop.get();
  double* IminusG = w.IminusG.get();
  const double* yprev = v.Y + (kpt - 1) * d;
  const double* U1 = v.U + (kpt - 1) * v.nU;
  const double D = v.tt[kpt] - v.tt[kpt - 1];
  // Euler prior: mean m_e in m_prop, precision P_e (diagonal) in IminusG.
  for (int k = 0; k < d * d; ++k) IminusG[k] = 0.0;
  for (int i = 0; i < d; ++i) {
    const double mu = step_drift(env.host, w, yprev, v.para, v.X, i, U1);
    const double s = component_diffusion(env.host, yprev, v.para, v.X, i, U1);
    m_prop[i] = yprev[i] + D * mu;
    IminusG[i + i * d] = 1.0 / (s * D);
    if (unobserved) {
      // No item observed: the Euler step itself is the proposal.
      for (int j = 0; j < d; ++j) w.V_prop[i + j * d] = j == i ? s * D : 0.0;
    }
  }
  if (!unobserved) fold_measurement(env, spd_inverse, m, d, B, w);
  draw_and_score(env, w, v.Y, kpt, d, mode);
}

}  // namespace mrb
