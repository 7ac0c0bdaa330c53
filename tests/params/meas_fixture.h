// Measurement fixtures of the conjugate-draw tests and the closed-form posteriors they imply.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "params/conjugate.h"

namespace paramst {

// ny = 3 items, d = 2 components, nsub subjects with maxocc = 5 slots. Slot 0 and the slots after
// nseg[j] hold NaN: the draws must never read them.
struct MeasData {
  int nsub, maxocc = 5, ny = 3, d = 2, ntot = 0;
  std::vector<int> nseg, nocc;
  std::vector<double> Yobs, eta, Lamb, SIG, mu_prior, mu_free, yadj;
  std::vector<double> lam_mean, lam_var, sig_prior;
  std::vector<int> freeidx, nfree;
  // Missing measurements (mrb::ObservedItems), empty while every one is observed.
  std::vector<unsigned char> flag;
  std::vector<int> count, item_count;

  explicit MeasData(const std::vector<int>& nseg_) : nsub(static_cast<int>(nseg_.size())), nseg(nseg_) {
    const double nan = std::nan("");
    const std::size_t block = static_cast<std::size_t>(nsub) * maxocc;
    Yobs.assign(ny * block, nan);
    eta.assign(d * block, nan);
    yadj.assign(block, nan);
    for (int j = 0; j < nsub; ++j) {
      nocc.push_back(nseg[j] + 1);
      ntot += nseg[j];
      for (int v = 1; v <= nseg[j]; ++v) {
        const std::size_t jv = j * maxocc + v;
        for (int l = 0; l < d; ++l) eta[l * block + jv] = std::sin(1.3 * j + 0.7 * v + 2.1 * l);
        for (int i = 0; i < ny; ++i)
          Yobs[i * block + jv] = 1.5 * i - 0.5 + std::cos(0.9 * j + 1.7 * v + 0.3 * i);
        yadj[jv] = 0.8 * eta[jv] - 0.4 * eta[block + jv] + 0.3 * std::cos(2.3 * j + 1.1 * v);
      }
    }
    Lamb = {1.0, 0.6, -0.4, 0.2, 0.9, 0.5};  // ny x d
    SIG = {0.5, 0.8, 1.3};
    mu_prior = {0.1, -0.2, 0.4, 2.0, 0.5, 1.5};
    mu_free = {1.0, 0.0, 2.5};
    lam_mean = {0.3, -0.1, 0.6, 0.0, 0.4, -0.2};
    lam_var = {2.0, 1.5, 0.7, 3.0, 0.9, 1.2};
    sig_prior = {2.0, 3.0, 1.0, 1.5, 0.7, 2.2};
    // Item 0 frees both components, item 1 both in reverse order, item 2 component 1 only.
    freeidx = {0, 1, 1, 1, 0, -1};
    nfree = {2, 2, 1};
  }

  // The arrays as the conjugate draws read them.
  mrb::MeasurementData data() const {
    mrb::MeasurementData md;
    md.nsub = nsub;
    md.maxocc = maxocc;
    md.ny = ny;
    md.d = d;
    md.ntot = ntot;
    md.nseg = nseg.data();
    md.nocc = nocc.data();
    md.eta = eta.data();
    md.Yobs = Yobs.data();
    md.mu_prior = mu_prior.data();
    md.mu_free = mu_free.data();
    md.lam_mean = lam_mean.data();
    md.lam_var = lam_var.data();
    md.sig_prior = sig_prior.data();
    md.freeidx = freeidx.data();
    if (!flag.empty()) {
      md.obs.flag = flag.data();
      md.obs.count = count.data();
      md.obs.item_count = item_count.data();
      md.obs.ny = ny;
    }
    return md;
  }
  bool observed(int i, int j, int v) const {
    return flag.empty() || flag[static_cast<std::size_t>(j * maxocc + v) * ny + i] != 0;
  }
  // The item's observed values (ntot with every measurement observed).
  int sample_size(int i) const { return flag.empty() ? ntot : item_count[i]; }
  // Makes item i at occasion v of subject j missing: its measurement NaN and, when `adjusted`,
  // the adjusted value yadj there too (yadj then belongs to item i).
  void remove(int i, int j, int v, bool adjusted) {
    if (flag.empty()) {
      flag.assign(static_cast<std::size_t>(nsub) * maxocc * ny, 1);
      count.assign(static_cast<std::size_t>(nsub) * maxocc, ny);
      item_count.assign(ny, ntot);
    }
    const std::size_t jv = static_cast<std::size_t>(j) * maxocc + v;
    if (flag[jv * ny + i] != 0) {
      flag[jv * ny + i] = 0;
      --count[jv];
      if (v >= 1 && v <= nseg[j]) --item_count[i];
    }
    Yobs[i * nsub * maxocc + jv] = std::nan("");
    if (adjusted) yadj[jv] = std::nan("");
  }
  double eta_at(int l, int j, int v) const { return eta[l * nsub * maxocc + j * maxocc + v]; }
  double yobs_at(int i, int j, int v) const { return Yobs[i * nsub * maxocc + j * maxocc + v]; }
};

// Normal full conditional of intercept i: mean and variance.
inline void mu_posterior(const MeasData& m, int i, double* mean, double* var) {
  double S = 0.0;
  for (int j = 0; j < m.nsub; ++j)
    for (int v = 1; v <= m.nseg[j]; ++v) {
      if (!m.observed(i, j, v)) continue;
      double r = m.yobs_at(i, j, v);
      for (int l = 0; l < m.d; ++l) r -= m.Lamb[i + m.ny * l] * m.eta_at(l, j, v);
      S += r;
    }
  const double prec = 1.0 / m.mu_prior[m.ny + i] + m.sample_size(i) / m.SIG[i];
  *var = 1.0 / prec;
  *mean = (S / m.SIG[i] + m.mu_prior[i] / m.mu_prior[m.ny + i]) / prec;
}

// Conjugate posterior of item i with E <= 2 free loadings: loadings ~ N(t, SIG P) given SIG,
// SIG ~ inverse gamma with shape n/2 + alpha (n = sample_size(i)) and scale B; comp holds the
// free components. Sums over item i's observed values only.
struct ItemPosterior {
  int E = 0;
  int comp[2] = {0, 0};
  double t[2] = {0, 0};
  double P[4] = {0, 0, 0, 0};  // 2 x 2 column-major (E x E used)
  double L[4] = {0, 0, 0, 0};  // lower factor of P
  double B = 0.0;
};

inline ItemPosterior item_posterior(const MeasData& m, int i, int E) {
  ItemPosterior p;
  p.E = E;
  double A[4] = {0, 0, 0, 0}, h[2] = {0, 0};
  double ss = 0.0;
  for (int j = 0; j < m.nsub; ++j)
    for (int v = 1; v < m.nocc[j]; ++v)
      if (m.observed(i, j, v)) ss += m.yadj[j * m.maxocc + v] * m.yadj[j * m.maxocc + v];
  double prior_quad = 0.0;
  for (int r = 0; r < E; ++r) {
    p.comp[r] = m.freeidx[i + m.ny * r];
    const double m0 = m.lam_mean[i + m.ny * p.comp[r]], v0 = m.lam_var[i + m.ny * p.comp[r]];
    h[r] = m0 / v0;
    A[r + 2 * r] = 1.0 / v0;
    prior_quad += m0 * m0 / v0;
  }
  for (int j = 0; j < m.nsub; ++j)
    for (int v = 1; v < m.nocc[j]; ++v)
      for (int r = 0; r < E && m.observed(i, j, v); ++r) {
        h[r] += m.yadj[j * m.maxocc + v] * m.eta_at(p.comp[r], j, v);
        for (int q = 0; q < E; ++q) A[r + 2 * q] += m.eta_at(p.comp[r], j, v) * m.eta_at(p.comp[q], j, v);
      }
  if (E == 1) {
    p.P[0] = 1.0 / A[0];
  } else if (E == 2) {
    const double det = A[0] * A[3] - A[1] * A[2];
    p.P[0] = A[3] / det;
    p.P[3] = A[0] / det;
    p.P[1] = p.P[2] = -A[1] / det;
  }
  double quad = 0.0;
  for (int r = 0; r < E; ++r) {
    for (int q = 0; q < E; ++q) p.t[r] += p.P[r + 2 * q] * h[q];
    quad += p.t[r] * h[r];
  }
  if (E >= 1) p.L[0] = std::sqrt(p.P[0]);
  if (E == 2) {
    p.L[1] = p.P[1] / p.L[0];
    p.L[3] = std::sqrt(p.P[3] - p.L[1] * p.L[1]);
  }
  p.B = m.sig_prior[m.ny + i] + 0.5 * (ss + prior_quad - quad);
  return p;
}

}  // namespace paramst
