// Direction-and-range Metropolis-Hastings move of a block of para (multiple-try form, K trials).
#include "params/rwmh.h"

#include <cmath>
#include <cstddef>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_rng.h>

#include "model/likelihood.h"
#include "numeric/dense.h"
#include "numeric/random.h"

namespace mrb {

namespace {

void range_diagnostics(Host& host, const double* Xblk, const double* beta, const double* e, int ncon,
                       const int* blk, int g, bool with_indices) {
  host.printf("range_sol2 error: denominator 0!\n");
  if (with_indices)
    for (int k = 0; k < g; ++k) host.printf("%d ", blk[k]);
  host.printf("\n");
  host.printf("X:\n");
  for (int r = 0; r < ncon; ++r) {
    for (int q = 0; q < g; ++q) host.printf("%f ", Xblk[r + static_cast<std::size_t>(ncon) * q]);
    host.printf("\n");
  }
  host.printf("\n");
  host.printf("Current beta and direction vector:\n");
  for (int q = 0; q < g; ++q) host.printf("%f %f\n", beta[q], e[q]);
}

// ln of the probability that a step of standard deviation 1/s falls in (lo, hi).
double log_normaliser(const double* range, double s) {
  return std::log(gsl_cdf_gaussian_P(range[1], 1.0 / s) - gsl_cdf_gaussian_P(range[0], 1.0 / s));
}

}  // namespace

void feasible_step_range(Host& host, const ParaBlock& b, const double* beta, const double* e,
                         double tol, double* out) {
  const double* Xblk = b.Xblk;
  const double* cbound = b.cbound;
  const int* ctype = b.ctype;
  const int* blk = b.blk;
  const int ncon = b.ncon, g = b.g;
  double lo = -2e8, hi = 2e8;
  out[0] = lo;
  out[1] = hi;
  const std::size_t ld = ncon > 0 ? static_cast<std::size_t>(ncon) : 0;
  for (int r = 0; r < ncon; ++r) {
    if (ctype[r] == 0) continue;
    if (g <= 0) {
      range_diagnostics(host, Xblk, beta, e, ncon, blk, g, false);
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
      range_diagnostics(host, Xblk, beta, e, ncon, blk, g, true);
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

int constrained_block_move(Env& env, EulerPass& pass, RwmhScratch& sc, const PathView& paths,
                           const ParaPrior& prior, const double* chol_step, const ParaBlock& b,
                           double* para, int K) {
  Host& host = env.host;
  const int npara = prior.npara, g = b.g;
  const int* blk = b.blk;
  const double s = b.s;
  const double tol = 1e-8;
  const std::size_t G = g > 0 ? static_cast<std::size_t>(g) : 0;
  const std::size_t KK = K > 0 ? static_cast<std::size_t>(K) : 0;
  double* thx = sc.thx.get(static_cast<std::size_t>(npara));
  double* thy = sc.thy.get(static_cast<std::size_t>(npara));
  double* beta = sc.beta.get(G);
  double* e = sc.e.get(G);
  double* pt = sc.pt.get(G);
  double* Lb = sc.Lb.get(G * G);
  double* trial = sc.trial.get(KK * G);  // K x g, row i = trial point i
  double* ref = sc.ref.get(KK * G);      // K x g, row i = reference point i
  double* lam = sc.lam.get(KK);
  double* lamr = sc.lamr.get(KK);
  double* w = sc.w.get(KK);  // log-targets: trials, then the reference set
  double* c = sc.c.get(KK);  // log-corrections: likewise
  double* om = sc.om.get(KK);
  double* omr = sc.omr.get(KK);

  auto target = [&](const double* th) {
    return printed_euler_loglik(host, pass, paths, th) +
           log_prior_density(th, prior.prior1, prior.prior2, prior.ptype, npara);
  };
  auto place = [&](double* th, const double* z) {
    for (int q = 0; q < g; ++q) th[blk[q]] = z[q];
  };

  vec_copy(para, thx, npara);
  vec_copy(para, thy, npara);
  gather_submatrix(chol_step, Lb, npara, blk, g);
  gather_subvector(para, beta, blk, g);

  // Direction: a normal draw with the block's proposal covariance, scaled to unit length.
  centred_mvnormal(env, Lb, e, nullptr, g);
  if (g >= 1) {
    const double norm = std::sqrt(vec_dot(e, e, g));
    for (int q = 0; q < g; ++q) e[q] /= norm;
  }

  double range_x[2], range_y[2], range_t[2];
  feasible_step_range(host, b, beta, e, tol, range_x);

  // Trial points from the current point.
  for (int i = 0; i < K; ++i) {
    lam[i] = truncated_normal(env, s * range_x[0], s * range_x[1]) / s;
    for (int q = 0; q < g; ++q) {
      pt[q] = beta[q] + lam[i] * e[q];
      trial[i + KK * q] = pt[q];
    }
    feasible_step_range(host, b, pt, e, tol, range_t);
    place(thy, pt);
    w[i] = target(thy);
    c[i] = -0.5 * lam[i] * lam[i] * s * s - log_normaliser(range_t, s);
  }
  const double M1 = vec_max(w, K);
  for (int i = 0; i < K; ++i) om[i] = std::exp(w[i] - M1 + c[i]);

  // Selection of the proposal among the trials.
  const int j = draw_category(env, om, K);
  for (int q = 0; q < g; ++q) pt[q] = trial[j + KK * q];
  const double lambda = lam[j];
  place(thy, pt);

  // Reference set: the current point last, K - 1 points drawn from the proposal.
  w[K - 1] = target(thx);
  sc.current_target_nan = std::isnan(w[K - 1]);
  c[K - 1] = -0.5 * lambda * lambda * s * s - log_normaliser(range_x, s);
  feasible_step_range(host, b, pt, e, tol, range_y);
  double* xr = beta;  // beta is not needed any more: it holds each reference point in turn
  for (int i = 0; i < K - 1; ++i) {
    lamr[i] = truncated_normal(env, s * range_y[0], s * range_y[1]) / s;
    for (int q = 0; q < g; ++q) {
      xr[q] = pt[q] + lamr[i] * e[q];
      ref[i + KK * q] = xr[q];
    }
    feasible_step_range(host, b, xr, e, tol, range_t);
    place(thx, xr);
    w[i] = target(thx);
    c[i] = -0.5 * lamr[i] * lamr[i] * s * s - log_normaliser(range_t, s);
  }
  const double M2 = vec_max(w, K);
  for (int i = 0; i < K; ++i) omr[i] = std::exp(w[i] - M2 + c[i]);

  const double u = gsl_rng_uniform(env.gsl);
  double sum_om = 0.0, sum_omr = 0.0;
  for (int i = 0; i < K; ++i) sum_om += om[i];
  for (int i = 0; i < K; ++i) sum_omr += omr[i];
  const double R = std::exp(M1 + std::log(sum_om) - (M2 + std::log(sum_omr)));

  if (R > u) {
    vec_copy(thy, para, npara);
    host.printf("Accept\n");
    return 1;
  }
  host.printf("Reject\n");
  return 0;
}

}  // namespace mrb
