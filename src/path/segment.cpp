// Segment-wise Metropolis-Hastings path updates built on Lindström's regularised bridge: interior
// points only (observed points fixed), or whole blocks including their observed end points.
#include "path/segment.h"

#include <cmath>
#include <cstddef>

#include "model/likelihood.h"
#include "numeric/chol.h"
#include "numeric/dense.h"
#include "numeric/random.h"
#include "path/bridge.h"

namespace mrb {

namespace {

// Forward bridge draws of points 1 .. nint of a segment view on Yp (each from its new previous
// point towards point nint+1), and reverse scores of the current points on Yc; the log proposal
// densities are added to q_new and q_old.
void propose_interior(Env& env, BridgeWork& w, double* Yp, const double* Yc, double reg,
                      const double* ts, const double* para, const double* Xi, const double* Us,
                      int nint, int d, int nU, double& q_new, double& q_old) {
  BridgeView fwd;
  fwd.Y = Yp;
  fwd.tt = ts;
  fwd.U = Us;
  fwd.X = Xi;
  fwd.para = para;
  fwd.reg = reg;
  fwd.nint = nint;
  fwd.d = d;
  fwd.nU = nU;
  BridgeView rev = fwd;
  rev.Y = Yc;
  for (int kpt = 1; kpt <= nint; ++kpt) {
    fwd.kpt = rev.kpt = kpt;
    bridge_step(env, w, fwd, kDrawAndScore);
    vec_copy(w.ynew.get(), Yp + kpt * d, d);
    q_new += w.logq;
    vec_copy(Yc + kpt * d, w.ynew.get(), d);
    bridge_step(env, w, rev, kScoreCurrent);
    q_old += w.logq;
  }
}

// A three-point view (Y3, T3, U2) of one step of bridge_update_with_observed: the proposed point
// is point 1, the anchor point 2.
BridgeView three_point_view(const double* Y3, const double* T3, const double* U2,
                            const double* para, double reg, const double* Xi, int d, int nU) {
  BridgeView v;
  v.Y = Y3;
  v.tt = T3;
  v.U = U2;
  v.X = Xi;
  v.para = para;
  v.reg = reg;
  v.kpt = 1;
  v.nint = 1;
  v.d = d;
  v.nU = nU;
  return v;
}

}  // namespace

bool path_mh_accept(Env& env, PathStats& stats, double log_ratio) {
  const double u = env_uniform(env);
  const bool ok = std::log(u) <= log_ratio;
  ++stats.tests;
  if (ok) ++stats.accepted;
  return ok;
}

void bridge_update_interior(Env& env, PathWork& pw, const LatentPaths& p, const double* para,
                            double reg, const PathCounts& counts) {
  vec_copy(p.Y, p.Yprop, p.nsub * p.npt * p.d);
  for (int i = 0; i < p.nsub; ++i) {
    env.host.check_stop();  // a stop request ends the run here, between subjects
    bridge_update_interior_subject(env, pw, p, para, reg, counts, i);
  }
}

void bridge_update_interior_subject(Env& env, PathWork& pw, const LatentPaths& p, const double* para,
                                    double reg, const PathCounts& counts, int i) {
  double* Ycur = p.Y;
  double* Yprop = p.Yprop;
  const double* tt = p.tt;
  const double* X = p.X;
  const double* U = p.U;
  const int nX = p.nX, nU = p.nU, nsub = p.nsub, npt = p.npt, d = p.d;
  const int* nseg = p.nseg;
  int* const* obsidx = p.obsidx;
  int* ACCy = counts.ACCy;
  int* ACCy_bs = counts.ACCy_bs;
  BridgeWork& w = pw.bridge;
  {
    const double* Xi = X + i * nX;
    const SubjectPulls shared(w, para, Xi, d);
    for (int l = 0; l < nseg[i]; ++l) {
      const int o = obsidx[i][l], o2 = obsidx[i][l + 1];
      const int K = o2 - o + 1, nint = o2 - o - 1;
      const std::size_t p0 = (static_cast<std::size_t>(i) * npt + o) * d;
      double* Yp = Yprop + p0;
      double* Yc = Ycur + p0;
      const double* ts = tt + static_cast<std::size_t>(i) * npt + o;
      const double* Us = U + (static_cast<std::size_t>(i) * (npt - 1) + o) * nU;
      double q_new = 0.0, q_old = 0.0;
      propose_interior(env, w, Yp, Yc, reg, ts, para, Xi, Us, nint, d, nU, q_new, q_old);
      const double L_new =
          shared_euler_piece_log_density(env.host, w, Yp, ts, para, Xi, Us, K, d, nU);
      const double L_old =
          shared_euler_piece_log_density(env.host, w, Yc, ts, para, Xi, Us, K, d, nU);
      if (path_mh_accept(env, pw.stats, q_old + L_new - L_old - q_new)) {
        vec_copy(Yp, Yc, K * d);
        int* acc = ACCy + p0;
        for (int k = d; k < (K - 1) * d; ++k) ++acc[k];
      } else {
        vec_copy(Yc, Yp, K * d);
      }
      ++ACCy_bs[i + l * nsub];
    }
  }
}

// Blocks of a subject: l = 0 is the first block (its start point, the subject's first observed
// point, never moves), l = nseg-1 > 0 the last (its end point has no later point), others are
// middle blocks. A subject with a single segment has one block that is both first and last: its
// end point is proposed with the end-point step from the fixed start point, and the Euler terms
// cover the block's own steps only.
void bridge_update_with_observed(Env& env, PathWork& pw, const LatentPaths& p, const Occasions& oc,
                                 const double* para, double reg, const PathCounts& counts) {
  vec_copy(p.Y, p.Yprop, p.nsub * p.npt * p.d);
  for (int i = 0; i < p.nsub; ++i) {
    env.host.check_stop();  // a stop request ends the run here, between subjects
    bridge_update_with_observed_subject(env, pw, p, oc, para, reg, counts, i);
  }
}

void bridge_update_with_observed_subject(Env& env, PathWork& pw, const LatentPaths& p, const Occasions& oc,
                                         const double* para, double reg, const PathCounts& counts, int i) {
  double* Ycur = p.Y;
  double* Yprop = p.Yprop;
  const double* tt = p.tt;
  const double* X = p.X;
  const double* U = p.U;
  const int nX = p.nX, nU = p.nU, nsub = p.nsub, npt = p.npt, d = p.d;
  const int* nseg = p.nseg;
  int* const* obsidx = p.obsidx;
  const double* Yobs = oc.Yobs;
  const double* mu = oc.mu;
  const double* Lamb = oc.Lamb;
  const double* SIG = oc.SIG;
  const int maxocc = oc.maxocc, ny = oc.ny;
  int* ACCy = counts.ACCy;
  int* ACCy_bs = counts.ACCy_bs;
  BridgeWork& w = pw.bridge;
  const std::size_t nyz = ny > 0 ? ny : 0;
  double* yres_start = pw.views.get(2 * nyz + 3 * d + 3 + 2 * nU + 1);
  double* yres_end = yres_start + nyz;
  double* Y3 = yres_end + nyz;  // three points of a step's view
  double* T3 = Y3 + 3 * d;      // their times
  double* U2 = T3 + 3;          // two input rows
  const int ldo = nsub * maxocc;
  {
    const double* Xi = X + i * nX;
    const SubjectPulls shared(w, para, Xi, d);
    const std::size_t y0 = static_cast<std::size_t>(i) * npt * d;
    const double* ti = tt + static_cast<std::size_t>(i) * npt;
    const double* Ui = U + static_cast<std::size_t>(i) * (npt - 1) * nU;
    auto Yp = [&](int k) { return Yprop + y0 + static_cast<std::size_t>(k) * d; };
    auto Yc = [&](int k) { return Ycur + y0 + static_cast<std::size_t>(k) * d; };
    auto Ur = [&](int k) { return Ui + static_cast<std::size_t>(k) * nU; };
    for (int l = 0; l < nseg[i]; ++l) {
      const int o = obsidx[i][l], o2 = obsidx[i][l + 1];
      const int ns = o2 - o, nint = ns - 1;
      const bool first = (l == 0), last = (l == nseg[i] - 1);
      const int occ_end = i * maxocc + l + 1;
      for (int m = 0; m < ny; ++m) yres_end[m] = Yobs[occ_end + m * ldo] - mu[m];
      const unsigned char* obs_end = oc.obs.at(occ_end);
      const unsigned char* obs_start = first ? nullptr : oc.obs.at(i * maxocc + l);

      // End point o2.
      if (!last) {
        // Backward bridge from o2+1 towards a, with the measurement at o2.
        const int a = first ? o : o - 1;
        vec_copy(Yp(o2 + 1), Y3, d);
        vec_copy(Yp(a), Y3 + 2 * d, d);
        T3[0] = 0.0;
        T3[1] = ti[o2 + 1] - ti[o2];
        T3[2] = (ti[o2 + 1] - ti[o2]) + (ti[o2] - ti[a]);
        vec_copy(Ur(o2), U2, nU);
        vec_copy(Ur(a), U2 + nU, nU);
        bridge_step_with_measurement(env, w, three_point_view(Y3, T3, U2, para, reg, Xi, d, nU),
                                     PointMeasurement{yres_end, Lamb, SIG, ny, obs_end}, kDrawAndScore);
      } else {
        // One Euler step from the settled point before the block (the fixed start point when
        // the block is also the first), with the measurement at o2.
        const int b = first ? o : o - 1;
        vec_copy(Yp(b), Y3, d);
        T3[0] = ti[b];
        T3[1] = ti[o2];
        vec_copy(Ur(o2 - 1), U2, nU);
        end_point_step_with_measurement(env, w, three_point_view(Y3, T3, U2, para, 0.0, Xi, d, nU),
                                        PointMeasurement{yres_end, Lamb, SIG, ny, obs_end}, kDrawAndScore);
      }
      vec_copy(w.ynew.get(), Yp(o2), d);
      double q_new = w.logq;
      double q_old = mvnormal_log_density(env, Yc(o2), w.L_chol.get(), w.m_prop.get(),
                                          w.m_euler.get(), w.w_rest.get(), d, 1);

      // Start point o (not in a first block): forward bridge from o-1 towards the new o2.
      if (!first) {
        const int occ_start = i * maxocc + l;
        for (int m = 0; m < ny; ++m) yres_start[m] = Yobs[occ_start + m * ldo] - mu[m];
        vec_copy(Yp(o - 1), Y3, d);
        vec_copy(Yp(o2), Y3 + 2 * d, d);
        T3[0] = ti[o - 1];
        T3[1] = ti[o];
        T3[2] = ti[o2];
        vec_copy(Ur(o - 1), U2, nU);
        vec_copy(Ur(o), U2 + nU, nU);
        const BridgeView start = three_point_view(Y3, T3, U2, para, reg, Xi, d, nU);
        const PointMeasurement at_start{yres_start, Lamb, SIG, ny, obs_start};
        bridge_step_with_measurement(env, w, start, at_start, kDrawAndScore);
        vec_copy(w.ynew.get(), Yp(o), d);
        q_new += w.logq;
        vec_copy(Yc(o), Y3 + d, d);
        vec_copy(Yc(o2), Y3 + 2 * d, d);
        bridge_step_with_measurement(env, w, start, at_start, kScoreCurrent);
        q_old += w.logq;
      }

      propose_interior(env, w, Yp(o), Yc(o), reg, ti + o, para, Xi, Ur(o), nint, d, nU, q_new,
                       q_old);

      // Euler terms over every step that touches the block.
      const int e0 = first ? o : o - 1;
      const int e1 = last ? o2 : o2 + 1;
      const int K = e1 - e0 + 1;
      double L_new =
          shared_euler_piece_log_density(env.host, w, Yp(e0), ti + e0, para, Xi, Ur(e0), K, d, nU);
      double L_old =
          shared_euler_piece_log_density(env.host, w, Yc(e0), ti + e0, para, Xi, Ur(e0), K, d, nU);
      if (!first) {
        L_new += measurement_log_kernel(yres_start, mu, Lamb, Yp(o), SIG, ny, d, obs_start);
        L_old += measurement_log_kernel(yres_start, mu, Lamb, Yc(o), SIG, ny, d, obs_start);
      }
      L_new += measurement_log_kernel(yres_end, mu, Lamb, Yp(o2), SIG, ny, d, obs_end);
      L_old += measurement_log_kernel(yres_end, mu, Lamb, Yc(o2), SIG, ny, d, obs_end);

      const int nblk = (ns + 1) * d;
      if (path_mh_accept(env, pw.stats, L_new + q_old - L_old - q_new)) {
        vec_copy(Yp(o), Yc(o), nblk);
        int* acc = ACCy + y0 + static_cast<std::size_t>(o) * d;
        for (int k = 0; k < nblk; ++k) ++acc[k];
      } else {
        vec_copy(Yc(o), Yp(o), nblk);
      }
      ++ACCy_bs[i + l * nsub];
    }
  }
}

}  // namespace mrb
