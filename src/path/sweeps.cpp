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
  const double u = ran2(env.ran);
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

}  // namespace

void observed_point_sweep(Env& env, PathWork& pw, double* Y, double* eta, int* ACCy,
                          const double* Yobs, const double* mu, const double* Lamb,
                          const double* SIG, const double* tt, const double* dt, const double* U,
                          const double* X, const double* para, int* const* obsidx,
                          const int* nseg, int nsub, int npt, int d, int nX, int nU, int maxocc,
                          int ny, double* yres) {
  BridgeWork& w = pw.bridge;
  const int ldo = nsub * maxocc;
  double* ynew = w.ynew.get();
  for (int i = 0; i < nsub; ++i) {
    env.host.check_stop();  // a stop request ends the run here, between subjects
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
      if (has_next) {
        Lindstrom_1step_obs(env, w, Yprev, ti + g - 1, para, 0.0, x, Uprev, yres, Lamb, SIG, ny, 1,
                            d, nU, 1, 1, 1);
      } else {
        Lindstrom_1step_obs_endpoint(env, w, Yprev, ti + g - 1, para, x, Uprev, yres, Lamb, SIG, ny,
                                     1, d, nU, 1, 1);
      }
      const double q_new = w.logq;
      const double q_cur =
          dmvnorm_L(env, Yg, w.L_chol.get(), w.m_prop.get(), w.m_euler.get(), w.w_rest.get(), d, 1);
      double A = q_cur, B = q_new;
      for (int m = 0; m < ny; ++m) {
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

void imputed_point_sweep(Env& env, PathWork& pw, double* Y, int* ACCy, const double* tt,
                         const double* dt, const double* U, const double* X, const double* para,
                         int* const* obsidx, const int* nseg, int nsub, int npt, int d, int nX,
                         int nU) {
  BridgeWork& w = pw.bridge;
  double* ynew = w.ynew.get();
  for (int i = 0; i < nsub; ++i) {
    env.host.check_stop();  // a stop request ends the run here, between subjects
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
        Lindstrom_1step(env, w, Yprev, ti + k - 1, para, 0.0, x, Uprev, 1, d, nU, 1, 1, 1);
        const double q_new = w.logq;
        const double q_cur =
            dmvnorm_L(env, Yk, w.L_chol.get(), w.m_prop.get(), w.m_euler.get(), w.w_rest.get(), d, 1);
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
