// Conjugate draws of the measurement model: normal intercepts, inverse-gamma variances, loadings.
#include "params/conjugate.h"

#include <cmath>
#include <cstddef>

#include <gsl/gsl_randist.h>

#include "base/error.h"

#include "numeric/chol.h"
#include "numeric/dense.h"
#include "numeric/random.h"

namespace mrb {

void draw_intercepts(const MeasurementData& m, const double* Lamb, const double* SIG,
                     double* mu_out, Ran2& idum) {
  const int nsub = m.nsub, maxocc = m.maxocc, ny = m.ny, d = m.d;
  const int* nseg = m.nseg;
  const unsigned char* flag = m.obs.flag;
  const double* eta = m.eta;
  const double* mu_prior = m.mu_prior;
  const double* Yobs = m.Yobs;
  const double* mu_free = m.mu_free;
  const std::size_t block = static_cast<std::size_t>(nsub) * static_cast<std::size_t>(maxocc);
  for (int i = 0; i < ny; ++i) {
    if (mu_free[i] == 0.0) continue;
    // Sum of the residuals of item i without its intercept, over slots 1 .. nseg[j].
    double S = 0.0;
    for (int j = 0; j < nsub; ++j) {
      for (int v = 1; v <= nseg[j]; ++v) {
        const std::size_t jv = static_cast<std::size_t>(j) * maxocc + v;
        if (flag != nullptr && flag[jv * ny + i] == 0) continue;
        double fit = 0.0;
        for (int l = 0; l < d; ++l) fit += Lamb[i + static_cast<std::size_t>(ny) * l] * eta[l * block + jv];
        S += Yobs[i * block + jv] - fit;
      }
    }
    const double m0 = mu_prior[i];
    const double v0 = mu_prior[ny + i];
    const double s2 = SIG[i];
    const int ntot = item_sample_size(m, i);
    const double V = 1.0 / (1.0 / v0 + ntot / s2);
    const double M = (S / s2 + m0 / v0) * V;
    const double z = gasdev(idum);
    mu_out[i] = std::sqrt(V) * z + M;
  }
}

void draw_item_variance_and_loadings(const MeasurementData& m, const ItemDraw& it, double* Lamb,
                                     double* SIG, Ran2& idum, ConjugateScratch& sc, gsl_rng* gsl) {
  const int i = it.item, nfree = it.nfree;
  const double sig_free = it.sig_free;
  const double* yadj = it.yadj;
  const int nsub = m.nsub, maxocc = m.maxocc, ny = m.ny;
  const int ntot = item_sample_size(m, i);
  const unsigned char* flag = m.obs.flag;
  // Whether the item's value at occasion v of subject j enters the sums.
  auto seen = [&](int j, int v) {
    return flag == nullptr || flag[(static_cast<std::size_t>(j) * maxocc + v) * ny + i] != 0;
  };
  const int* nocc = m.nocc;
  const int* freeidx = m.freeidx;
  const double* eta = m.eta;
  const double* lam_mean = m.lam_mean;
  const double* lam_var = m.lam_var;
  const double* sig_prior = m.sig_prior;
  // Work space: A (precision, then its factor), P (its inverse), L (factor of P); the diagonals
  // of both factors, a unit vector, the right-hand side h, the mean t and the normals z.
  const int E = nfree;
  const std::size_t En = E > 0 ? static_cast<std::size_t>(E) : 0;
  double* A = sc.A.get(En * En);
  double* P = sc.P.get(En * En);
  double* L = sc.L.get(En * En);
  double* p = sc.p.get(En);
  double* pd = sc.pd.get(En);
  double* unit = sc.unit.get(En);
  double* h = sc.h.get(En);
  double* t = sc.t.get(En);
  double* z = sc.z.get(En);
  double* w = sc.w.get(En);
  int* c = sc.c.get(En);

  const std::size_t block = static_cast<std::size_t>(nsub) * static_cast<std::size_t>(maxocc);
  for (int r = 0; r < E; ++r) c[r] = freeidx[i + static_cast<std::size_t>(ny) * r];
  auto omega = [&](int r, int j, int v) {
    return eta[c[r] * block + static_cast<std::size_t>(j) * maxocc + v];
  };
  auto prior_mean = [&](int r) { return lam_mean[i + static_cast<std::size_t>(ny) * c[r]]; };
  auto prior_var = [&](int r) { return lam_var[i + static_cast<std::size_t>(ny) * c[r]]; };

  if (E > 0) {
    // Cross-products of the free components, lower triangle then mirrored.
    for (int r = 0; r < E; ++r) {
      for (int q = 0; q <= r; ++q) {
        double s = 0.0;
        for (int j = 0; j < nsub; ++j)
          for (int v = 1; v <= nocc[j] - 1; ++v)
            if (seen(j, v)) s += omega(r, j, v) * omega(q, j, v);
        A[r + En * q] = s;
      }
    }
    for (int r = 0; r < E; ++r)
      for (int q = r + 1; q < E; ++q) A[r + En * q] = A[q + En * r];
    for (int r = 0; r < E; ++r) {
      double s = 0.0;
      for (int j = 0; j < nsub; ++j)
        for (int v = 1; v <= nocc[j] - 1; ++v)
          if (seen(j, v)) s += yadj[static_cast<std::size_t>(j) * maxocc + v] * omega(r, j, v);
      h[r] = prior_mean(r) / prior_var(r) + s;
    }
    for (int r = 0; r < E; ++r) A[r + En * r] += 1.0 / prior_var(r);

    // P = A^{-1}, column by column.
    choldc(A, E, p);
    for (int r = 0; r < E; ++r) {
      for (int q = 0; q < E; ++q) unit[q] = q == r ? 1.0 : 0.0;
      cholsl(A, E, p, unit, P + En * r);
    }
    // L with L L^T = P: factor a copy, clear its upper triangle, put the diagonal in place.
    vec_copy(P, L, E * E);
    choldc(L, E, pd);
    for (int q = 0; q < E; ++q) {
      for (int r = 0; r < q; ++r) L[r + En * q] = 0.0;
      L[q + En * q] = pd[q];
    }
  }

  // Scale of the inverse-gamma conditional.
  double ss = 0.0;
  for (int j = 0; j < nsub; ++j)
    for (int v = 1; v <= nocc[j] - 1; ++v) {
      if (!seen(j, v)) continue;
      const double y = yadj[static_cast<std::size_t>(j) * maxocc + v];
      ss += y * y;
    }
  double B = sig_prior[ny + i] + 0.5 * ss;
  if (E > 0) {
    double pm = 0.0;
    for (int r = 0; r < E; ++r) pm += prior_mean(r) * prior_mean(r) / prior_var(r);
    B += 0.5 * pm;
    mat_vec(P, h, t, E, E);
    B -= 0.5 * vec_dot(t, h, E);
  }

  if (sig_free == 1.0) {
    const double alpha = sig_prior[i];
    // A shape that is not whole is drawn with GSL's gamma deviate of that shape; a whole one
    // with the integer-order deviate on the ran2 stream.
    const bool whole = alpha == std::floor(alpha);
    auto gamma_of_order = [&](double order) {
      if (whole) return gamdev(static_cast<int>(order), idum);
      if (gsl == nullptr) fail("mrbridge:internal", "a gamma deviate of a shape that is not whole needs the GSL generator");
      return gsl_ran_gamma(gsl, order, 1.0);
    };
    if (ntot % 2 != 0) {
      // A gamma of shape k plus half a squared normal has shape k + 1/2.
      const double zz = gasdev(idum);
      const double g = gamma_of_order((ntot - 1) / 2 + alpha);
      SIG[i] = B / (g + 0.5 * zz * zz);
    } else {
      const double g = gamma_of_order(ntot / 2 + alpha);
      SIG[i] = B / g;
    }
  }

  if (E > 0) {
    for (int r = 0; r < E; ++r) z[r] = gasdev(idum);
    mat_vec(L, z, w, E, E);
    const double sd = std::sqrt(SIG[i]);
    for (int r = 0; r < E; ++r) Lamb[i + static_cast<std::size_t>(ny) * c[r]] = t[r] + sd * w[r];
  }
}

}  // namespace mrb
