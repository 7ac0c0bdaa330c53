// Point-wise path sweeps: a single-point bridge proposal per grid point, tested against the
// Euler transitions into and out of the point and, at observed points, the measurements there.
#include "path/sweeps.h"

#include <cmath>
#include <cstddef>

#include "model/likelihood.h"
#include "numeric/chol.h"
#include "numeric/random.h"
#include "path/segment.h"

namespace mrb {

namespace {

// One uniform; accepts when alpha >= u (an alpha that is not a number rejects).
bool point_accept(Env& env, PathStats& stats, double alpha) {
  const double u = env_uniform(env);
  const bool ok = alpha >= u;
  ++stats.tests;
  if (ok) ++stats.accepted;
  return ok;
}

// Adds, component by component, the Euler log-kernels of the steps around a point to the two
// sides of its ratio: A for the proposed value ynew, B for the current value ycur. The step
// leaving the point (input row Unext, length hnext) counts only when ynext is given; the step
// arriving from yprev (row Uprev, length hprev) always does.
void add_transitions(Host& host, BridgeWork& w, double& A, double& B, const double* ynew, const double* ycur,
                     const double* yprev, const double* ynext, const double* para,
                     const double* x, const double* Uprev, const double* Unext, double hprev,
                     double hnext, int d) {
  for (int j = 0; j < d; ++j) {
    if (ynext) {
      A += step_log_kernel(host, w, ynext[j], ynew, para, x, j, Unext, hnext);
      B += step_log_kernel(host, w, ynext[j], ycur, para, x, j, Unext, hnext);
    }
    A += step_log_kernel(host, w, ynew[j], yprev, para, x, j, Uprev, hprev);
    B += step_log_kernel(host, w, ycur[j], yprev, para, x, j, Uprev, hprev);
  }
}

// The view of a point-wise step: from the previous point (point 0) over the proposed point 1 to
// the next point 2, unregularised (the modified diffusion bridge).
BridgeView point_view(const double* Yprev, const double* tprev, const double* Uprev,
                      const double* x, const double* para, int d, int nU) {
  BridgeView v;
  v.Y = Yprev;
  v.tt = tprev;
  v.U = Uprev;
  v.X = x;
  v.para = para;
  v.reg = 0.0;
  v.kpt = 1;
  v.nint = 1;
  v.d = d;
  v.nU = nU;
  return v;
}

}  // namespace

void observed_point_sweep(Env& env, PathWork& pw, const LatentPaths& p, const Occasions& o,
                          const double* para, int* ACCy, double* yres) {
  for (int i = 0; i < p.nsub; ++i) {
    env.host.check_stop();  // a stop request ends the run here, between subjects
    observed_point_sweep_subject(env, pw, p, o, para, ACCy, yres, i);
  }
}

void observed_point_sweep_subject(Env& env, PathWork& pw, const LatentPaths& p, const Occasions& o,
                                  const double* para, int* ACCy, double* yres, int i) {
  double* Y = p.Y;
  double* eta = o.eta;
  const double* Yobs = o.Yobs;
  const double* mu = o.mu;
  const double* Lamb = o.Lamb;
  const double* SIG = o.SIG;
  const double* tt = p.tt;
  const double* dt = p.dt;
  const double* U = p.U;
  const double* X = p.X;
  int* const* obsidx = p.obsidx;
  const int* nseg = p.nseg;
  const int nsub = p.nsub, npt = p.npt, d = p.d, nX = p.nX, nU = p.nU;
  const int maxocc = o.maxocc, ny = o.ny;
  BridgeWork& w = pw.bridge;
  const int ldo = nsub * maxocc;
  double* ynew = w.ynew.get();
  {
    const double* x = X + i * nX;
    const SubjectPulls shared(w, para, x, d);
    double* Yi = Y + static_cast<std::size_t>(i) * npt * d;
    const double* ti = tt + static_cast<std::size_t>(i) * npt;
    const double* hi = dt + static_cast<std::size_t>(i) * (npt - 1);
    const double* Ui = U + static_cast<std::size_t>(i) * (npt - 1) * nU;
    for (int v = 1; v <= nseg[i]; ++v) {
      const int g = obsidx[i][v];
      const int occ = i * maxocc + v;
      const bool has_next = v < nseg[i];
      for (int m = 0; m < ny; ++m) yres[m] = Yobs[occ + m * ldo] - mu[m];
      double* Yprev = Yi + (g - 1) * d;
      double* Yg = Yi + g * d;
      // The step leaving g exists only before the subject's last occasion.
      const double* Ynext = has_next ? Yi + (g + 1) * d : nullptr;
      const double* Uprev = Ui + (g - 1) * nU;
      const double* Ug = has_next ? Ui + g * nU : nullptr;
      // The step's view starts at the previous point: the point is point 1, the next one the
      // anchor.
      const BridgeView step = point_view(Yprev, ti + g - 1, Uprev, x, para, d, nU);
      const unsigned char* observed = o.obs.at(occ);
      const PointMeasurement at_point{yres, Lamb, SIG, ny, observed};
      if (has_next) {
        bridge_step_with_measurement(env, w, step, at_point, kDrawAndScore);
      } else {
        end_point_step_with_measurement(env, w, step, at_point, kDrawAndScore);
      }
      const double q_new = w.logq;
      const double q_cur = mvnormal_log_density(env, Yg, w.L_chol.get(), w.m_prop.get(),
                                                w.m_euler.get(), w.w_rest.get(), d, 1);
      double A = q_cur, B = q_new;
      for (int m = 0; m < ny; ++m) {
        if (observed != nullptr && observed[m] == 0) continue;
        const double e = Yobs[occ + m * ldo] - mu[m];
        double rn = e, rc = e;
        for (int j = 0; j < d; ++j) rn -= Lamb[m + j * ny] * ynew[j];
        for (int j = 0; j < d; ++j) rc -= Lamb[m + j * ny] * eta[occ + j * ldo];
        A -= rn * rn / (2.0 * SIG[m]);
        B -= rc * rc / (2.0 * SIG[m]);
      }
      add_transitions(env.host, w, A, B, ynew, Yg, Yprev, Ynext, para, x, Uprev, Ug,
                      hi[g - 1], has_next ? hi[g] : 0.0, d);
      if (point_accept(env, pw.stats, std::exp(A - B))) {
        for (int j = 0; j < d; ++j) {
          Yg[j] = ynew[j];
          eta[occ + j * ldo] = ynew[j];
          ++ACCy[(static_cast<std::size_t>(i) * npt + g) * d + j];
        }
      }
    }
  }
}

void imputed_point_sweep(Env& env, PathWork& pw, const LatentPaths& p, const double* para,
                         int* ACCy) {
  for (int i = 0; i < p.nsub; ++i) {
    env.host.check_stop();  // a stop request ends the run here, between subjects
    imputed_point_sweep_subject(env, pw, p, para, ACCy, i);
  }
}

void imputed_point_sweep_subject(Env& env, PathWork& pw, const LatentPaths& p, const double* para,
                                 int* ACCy, int i) {
  double* Y = p.Y;
  const double* tt = p.tt;
  const double* dt = p.dt;
  const double* U = p.U;
  const double* X = p.X;
  int* const* obsidx = p.obsidx;
  const int* nseg = p.nseg;
  const int npt = p.npt, d = p.d, nX = p.nX, nU = p.nU;
  BridgeWork& w = pw.bridge;
  double* ynew = w.ynew.get();
  {
    const double* x = X + i * nX;
    const SubjectPulls shared(w, para, x, d);
    double* Yi = Y + static_cast<std::size_t>(i) * npt * d;
    const double* ti = tt + static_cast<std::size_t>(i) * npt;
    const double* hi = dt + static_cast<std::size_t>(i) * (npt - 1);
    const double* Ui = U + static_cast<std::size_t>(i) * (npt - 1) * nU;
    for (int v = 0; v < nseg[i]; ++v) {
      for (int k = obsidx[i][v] + 1; k < obsidx[i][v + 1]; ++k) {
        double* Yprev = Yi + (k - 1) * d;
        double* Yk = Yi + k * d;
        const double* Ynext = Yi + (k + 1) * d;
        const double* Uprev = Ui + (k - 1) * nU;
        const double* Uk = Ui + k * nU;
        bridge_step(env, w, point_view(Yprev, ti + k - 1, Uprev, x, para, d, nU), kDrawAndScore);
        const double q_new = w.logq;
        const double q_cur = mvnormal_log_density(env, Yk, w.L_chol.get(), w.m_prop.get(),
                                                  w.m_euler.get(), w.w_rest.get(), d, 1);
        double A = q_cur, B = q_new;
        add_transitions(env.host, w, A, B, ynew, Yk, Yprev, Ynext, para, x, Uprev, Uk, hi[k - 1], hi[k], d);
        if (point_accept(env, pw.stats, std::exp(A - B))) {
          for (int j = 0; j < d; ++j) {
            Yk[j] = ynew[j];
            ++ACCy[(static_cast<std::size_t>(i) * npt + k) * d + j];
          }
        }
      }
    }
  }
}

}  // namespace mrb
