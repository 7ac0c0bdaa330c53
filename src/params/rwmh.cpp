// Direction-and-range Metropolis-Hastings move of a block of para (multiple-try form, K trials).
#include "params/rwmh.h"

#include <cmath>
#include <cstddef>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_rng.h>

#include "driver/host.h"
#include "model/likelihood.h"
#include "numeric/dense.h"
#include "numeric/random.h"
#include "numeric/scratch.h"

namespace mrb {

namespace {

void range_diagnostics(const double* Xblk, const double* beta, const double* e, int ncon,
                       const int* blk, int g, bool with_indices) {
  host_printf("range_sol2 error: denominator 0!\n");
  if (with_indices)
    for (int k = 0; k < g; ++k) host_printf("%d ", blk[k]);
  host_printf("\n");
  host_printf("X:\n");
  for (int r = 0; r < ncon; ++r) {
    for (int q = 0; q < g; ++q) host_printf("%f ", Xblk[r + static_cast<std::size_t>(ncon) * q]);
    host_printf("\n");
  }
  host_printf("\n");
  host_printf("Current beta and direction vector:\n");
  for (int q = 0; q < g; ++q) host_printf("%f %f\n", beta[q], e[q]);
}

// ln of the probability that a step of standard deviation 1/s falls in (lo, hi).
double log_normaliser(const double* range, double s) {
  return std::log(gsl_cdf_gaussian_P(range[1], 1.0 / s) - gsl_cdf_gaussian_P(range[0], 1.0 / s));
}

}  // namespace

void range_sol2(const double* Xblk, const double* beta, const double* e, const double* cbound,
                const int* ctype, int ncon, double tol, const int* blk, int g, double* out) {
  double lo = -2e8, hi = 2e8;
  out[0] = lo;
  out[1] = hi;
  const std::size_t ld = ncon > 0 ? static_cast<std::size_t>(ncon) : 0;
  for (int r = 0; r < ncon; ++r) {
    if (ctype[r] == 0) continue;
    if (g <= 0) {
      range_diagnostics(Xblk, beta, e, ncon, blk, g, false);
      break;
    }
    double den = 0.0, num = 0.0;
    for (int q = 0; q < g; ++q) den += Xblk[r + ld * q] * e[q];
    for (int q = 0; q < g; ++q) num += Xblk[r + ld * q] * beta[q];
    int c = ctype[r];
    if (den > 0) {
      // keep the code
    } else if (den < 0) {
      c = -c;
    } else {  // zero or not a number: the row cannot bound the step
      range_diagnostics(Xblk, beta, e, ncon, blk, g, true);
      break;
    }
    const double lambda = (cbound[r] - num) / den;
    if (c == 1)
      lo = dmax2(lo, lambda);
    else
      hi = dmin2(hi, lambda);
  }
  out[0] = lo + tol;
  out[1] = hi - tol;
}

int RWMH2(const double* Y, const double* X, const double* U, const double* dt, double* para,
          double s, const double* chol_step, const double* prior1, const double* prior2,
          const double* ptype, int npara, int nsub, int npt, int* const* obsidx, const int* nseg,
          int nX, int nU, int d, gsl_rng* rgsl, const int* blk, int g, const double* Xblk,
          int ncon, const int* ctype, const double* cbound, int K) {
  static Scratch<double> s_thx, s_thy, s_beta, s_e, s_pt, s_Lb, s_trial, s_ref, s_lam, s_lamr,
      s_w, s_c, s_om, s_omr;
  const double tol = 1e-8;
  const std::size_t G = g > 0 ? static_cast<std::size_t>(g) : 0;
  const std::size_t KK = K > 0 ? static_cast<std::size_t>(K) : 0;
  double* thx = s_thx.get(static_cast<std::size_t>(npara));
  double* thy = s_thy.get(static_cast<std::size_t>(npara));
  double* beta = s_beta.get(G);
  double* e = s_e.get(G);
  double* pt = s_pt.get(G);
  double* Lb = s_Lb.get(G * G);
  double* trial = s_trial.get(KK * G);  // K x g, row i = trial point i
  double* ref = s_ref.get(KK * G);      // K x g, row i = reference point i
  double* lam = s_lam.get(KK);
  double* lamr = s_lamr.get(KK);
  double* w = s_w.get(KK);  // log-targets: trials, then the reference set
  double* c = s_c.get(KK);  // log-corrections: likewise
  double* om = s_om.get(KK);
  double* omr = s_omr.get(KK);

  auto target = [&](const double* th) {
    return dyn_likelihood(Y, X, U, dt, th, nsub, npt, obsidx, nseg, nX, nU, d) +
           log_prior_density(th, prior1, prior2, ptype, npara);
  };
  auto place = [&](double* th, const double* z) {
    for (int q = 0; q < g; ++q) th[blk[q]] = z[q];
  };

  vb_eqn_va(para, thx, npara);
  vb_eqn_va(para, thy, npara);
  submatrix1(chol_step, Lb, npara, blk, g);
  subvector1(para, beta, blk, g);

  // Direction: a normal draw with the block's proposal covariance, scaled to unit length.
  rmn_centered_gsl(Lb, e, nullptr, g, rgsl);
  if (g >= 1) {
    const double norm = std::sqrt(vaT_mul_vb(e, e, g));
    for (int q = 0; q < g; ++q) e[q] /= norm;
  }

  double range_x[2], range_y[2], range_t[2];
  range_sol2(Xblk, beta, e, cbound, ctype, ncon, tol, blk, g, range_x);

  // Trial points from the current point.
  for (int i = 0; i < K; ++i) {
    lam[i] = trunom_gsl(rgsl, s * range_x[0], s * range_x[1]) / s;
    for (int q = 0; q < g; ++q) {
      pt[q] = beta[q] + lam[i] * e[q];
      trial[i + KK * q] = pt[q];
    }
    range_sol2(Xblk, pt, e, cbound, ctype, ncon, tol, blk, g, range_t);
    place(thy, pt);
    w[i] = target(thy);
    c[i] = -0.5 * lam[i] * lam[i] * s * s - log_normaliser(range_t, s);
  }
  const double M1 = dmaxv(w, K);
  for (int i = 0; i < K; ++i) om[i] = std::exp(w[i] - M1 + c[i]);

  // Selection of the proposal among the trials.
  const int j = multinorm(om, K, rgsl);
  for (int q = 0; q < g; ++q) pt[q] = trial[j + KK * q];
  const double lambda = lam[j];
  place(thy, pt);

  // Reference set: the current point last, K - 1 points drawn from the proposal.
  w[K - 1] = target(thx);
  c[K - 1] = -0.5 * lambda * lambda * s * s - log_normaliser(range_x, s);
  range_sol2(Xblk, pt, e, cbound, ctype, ncon, tol, blk, g, range_y);
  double* xr = beta;  // beta is not needed any more: it holds each reference point in turn
  for (int i = 0; i < K - 1; ++i) {
    lamr[i] = trunom_gsl(rgsl, s * range_y[0], s * range_y[1]) / s;
    for (int q = 0; q < g; ++q) {
      xr[q] = pt[q] + lamr[i] * e[q];
      ref[i + KK * q] = xr[q];
    }
    range_sol2(Xblk, xr, e, cbound, ctype, ncon, tol, blk, g, range_t);
    place(thx, xr);
    w[i] = target(thx);
    c[i] = -0.5 * lamr[i] * lamr[i] * s * s - log_normaliser(range_t, s);
  }
  const double M2 = dmaxv(w, K);
  for (int i = 0; i < K; ++i) omr[i] = std::exp(w[i] - M2 + c[i]);

  const double u = gsl_rng_uniform(rgsl);
  double sum_om = 0.0, sum_omr = 0.0;
  for (int i = 0; i < K; ++i) sum_om += om[i];
  for (int i = 0; i < K; ++i) sum_omr += omr[i];
  const double R = std::exp(M1 + std::log(sum_om) - (M2 + std::log(sum_omr)));

  if (R > u) {
    vb_eqn_va(thy, para, npara);
    host_printf("Accept\n");
    return 1;
  }
  host_printf("Reject\n");
  return 0;
}

}  // namespace mrb
