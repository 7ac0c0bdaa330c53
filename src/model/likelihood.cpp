// Euler-Maruyama path log-densities, the measurement kernel and the prior log-density of para.
#include "model/likelihood.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "model/model.h"

namespace mrb {

double EM_diagcov(Host& host, const double* Y, const double* tt, const double* para,
                  const double* X, const double* U, int K, int d, int nU) {
  if (K < 2) return 0.0;
  double sum = 0.0;
  for (int i = 1; i < K; ++i) {
    const double* y0 = Y + static_cast<long>(i - 1) * d;
    const double* y1 = Y + static_cast<long>(i) * d;
    const double* u = U + static_cast<long>(i - 1) * nU;
    const double h = tt[i] - tt[i - 1];
    for (int j = 0; j < d; ++j) {
      const double v = diffu_funa(host, y0, para, X, j, u) * h;
      const double mu = drift_funa(host, y0, para, X, j, u);
      const double r = y1[j] - y0[j] - mu * h;
      sum += std::log(v);
      sum += r * r / v;
    }
  }
  return -0.5 * sum;
}

namespace {

// Subject i's sum of log(variance) + residual^2/variance over its observed steps.
double subject_sum(const PathView& p, const double* para, int i) {
  const int npt = p.npt, d = p.d, nU = p.nU;
  if (p.nseg[i] <= 0) return 0.0;
  const DriftCoeffs c = drift_coeffs(para, p.X + static_cast<long>(i) * p.nX);
  const long step0 = static_cast<long>(i) * (npt - 1);
  // Steps of the same length (bit for bit) share their variance and its logarithm.
  std::uint64_t h_bits_last = 0;
  double v = 0.0, log_v = 0.0;
  bool have_v = false;
  double sum = 0.0;
  for (int s = 0; s < p.nseg[i]; ++s) {
    for (int k = p.obsidx[i][s]; k < p.obsidx[i][s + 1]; ++k) {
      const double h = p.dt[step0 + k];
      const double* y0 = p.Y + (static_cast<long>(i) * npt + k) * d;
      const double* y1 = y0 + d;
      const double mu = drift_at(c, y0[0], p.U + (step0 + k) * nU);
      std::uint64_t h_bits;
      std::memcpy(&h_bits, &h, sizeof h_bits);
      if (!have_v || h_bits != h_bits_last) {
        v = diffu1(y0, para) * h;
        log_v = std::log(v);
        h_bits_last = h_bits;
        have_v = true;
      }
      for (int j = 0; j < d; ++j) {
        const double r = y1[j] - y0[j] - mu * h;
        sum += log_v + r * r / v;
      }
    }
  }
  return sum;
}

std::size_t count(long long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

bool same(const std::vector<double>& kept, const double* now) {
  return kept.empty() || std::memcmp(kept.data(), now, kept.size() * sizeof(double)) == 0;
}

void shape_of(const PathView& p, std::vector<int>& out) {
  out.assign({p.nsub, p.npt, p.nX, p.nU, p.d});
  for (int i = 0; i < p.nsub; ++i) {
    out.push_back(p.nseg[i]);
    for (int v = 0; v <= p.nseg[i]; ++v) out.push_back(p.obsidx[i][v]);
  }
}

}  // namespace

double subject_euler_loglik(const PathView& p, const double* para, int i) {
  return -0.5 * subject_sum(p, para, i);
}

double EulerPass::compute(const PathView& p, const double* para) {
  if (partial_.size() < static_cast<std::size_t>(p.nsub)) partial_.resize(static_cast<std::size_t>(p.nsub));
  double* part = partial_.data();
  auto one = [&](int i) { part[i] = subject_sum(p, para, i); };
  if (pool_ != nullptr && pool_->threads() > 1) {
    pool_->for_each(p.nsub, one);
  } else {
    for (int i = 0; i < p.nsub; ++i) one(i);
  }
  double sum = 0.0;
  for (int i = 0; i < p.nsub; ++i) sum += part[i];
  return -0.5 * sum;
}

bool EulerPass::same_data(const PathView& p) {
  shape_of(p, shape_now_);
  if (!have_ || shape_now_ != shape_) return false;
  return same(Y_, p.Y) && same(X_, p.X) && same(U_, p.U) && same(dt_, p.dt);
}

void EulerPass::keep_data(const PathView& p) {
  shape_of(p, shape_);
  const long long steps = static_cast<long long>(p.nsub) * (p.npt - 1);
  Y_.assign(p.Y, p.Y + count(static_cast<long long>(p.nsub) * p.npt * p.d));
  X_.assign(p.X, p.X + count(static_cast<long long>(p.nsub) * p.nX));
  U_.assign(p.U, p.U + count(steps * p.nU));
  dt_.assign(p.dt, p.dt + count(steps));
  have_ = true;
}

bool EulerPass::find(const PathView& p, const double* para, double* L) {
  if (!same_data(p)) {
    keep_data(p);
    n_kept_ = 0;
    return false;
  }
  for (int e = 0; e < n_kept_; ++e)
    if (std::memcmp(para_[e], para, sizeof para_[e]) == 0) {
      used_[e] = ++clock_;
      *L = L_[e];
      return true;
    }
  return false;
}

void EulerPass::keep(const double* para, double L) {
  int e = n_kept_;
  if (n_kept_ < kEntries) {
    ++n_kept_;
  } else {
    e = 0;
    for (int k = 1; k < kEntries; ++k)
      if (used_[k] < used_[e]) e = k;
  }
  std::memcpy(para_[e], para, sizeof para_[e]);
  L_[e] = L;
  used_[e] = ++clock_;
}

double EulerPass::evaluate(const PathView& p, const double* para) {
  // With no observed span the pass reads nothing (not even para) and is not worth keeping.
  bool any_span = false;
  for (int i = 0; i < p.nsub && !any_span; ++i) any_span = p.nseg[i] > 0;
  double L;
  if (!any_span) {
    L = -0.5 * 0.0;
  } else if (!find(p, para, &L)) {
    L = compute(p, para);
    keep(para, L);
  }
  return L;
}

double dyn_likelihood(Host& host, EulerPass& pass, const PathView& p, const double* para) {
  const double L = pass.evaluate(p, para);
  host.printf("DYN_sum1:%f\n", L);
  return L;
}

double ME_loglik(const double* res, const double* /*mu*/, const double* Lamb, const double* state,
                 const double* SIG, int ny, int d) {
  double sum = 0.0;
  for (int i = 0; i < ny; ++i) {
    double e = res[i];
    for (int l = 0; l < d; ++l) e -= Lamb[i + static_cast<long>(ny) * l] * state[l];
    sum += e * e / (2.0 * SIG[i]);
  }
  return -sum;
}

double euler_log_kernel(Host& host, double z, const double* y, const double* para,
                        const double* X, int j, const double* U, double h) {
  const double mu = drift_funa(host, y, para, X, j, U);
  const double sigma = diffu_funa(host, y, para, X, j, U);
  const double r = z - y[j] - mu * h;
  return -(r * r) / (2.0 * sigma * h) - 0.5 * std::log(sigma * h);
}

double log_norm_den_mc(double x, double m, double v) {
  return -0.5 * ((x - m) * (x - m) / v + std::log(v));
}

double log_gamma_den_mc(double x, double a, double b) { return -(a + 1.0) * std::log(x) - b * x; }

double log_prior_density(const double* para, const double* prior1, const double* prior2,
                         const double* ptype, int npara) {
  double sum = 0.0;
  for (int i = 0; i < npara; ++i) {
    if (ptype[i] == 1.0)
      sum += log_norm_den_mc(para[i], prior1[i], prior2[i]);
    else if (ptype[i] == 2.0)
      sum += log_gamma_den_mc(para[i], prior1[i], prior2[i]);
  }
  return sum;
}

}  // namespace mrb
