// Euler-Maruyama path log-densities, the measurement kernel and the prior log-density of para.
#include "model/likelihood.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "driver/host.h"
#include "model/model.h"

namespace mrb {

double EM_diagcov(const double* Y, const double* tt, const double* para, const double* X,
                  const double* U, int K, int d, int nU) {
  if (K < 2) return 0.0;
  double sum = 0.0;
  for (int i = 1; i < K; ++i) {
    const double* y0 = Y + static_cast<long>(i - 1) * d;
    const double* y1 = Y + static_cast<long>(i) * d;
    const double* u = U + static_cast<long>(i - 1) * nU;
    const double h = tt[i] - tt[i - 1];
    for (int j = 0; j < d; ++j) {
      const double v = diffu_funa(y0, para, X, j, u) * h;
      const double mu = drift_funa(y0, para, X, j, u);
      const double r = y1[j] - y0[j] - mu * h;
      sum += std::log(v);
      sum += r * r / v;
    }
  }
  return -0.5 * sum;
}

double dyn_likelihood(const double* Y, const double* X, const double* U, const double* dt,
                      const double* para, int nsub, int npt, int* const* obsidx, const int* nseg,
                      int nX, int nU, int d) {
  double sum = 0.0;
  for (int i = 0; i < nsub; ++i) {
    if (nseg[i] <= 0) continue;
    const DriftCoeffs c = drift_coeffs(para, X + static_cast<long>(i) * nX);
    const long step0 = static_cast<long>(i) * (npt - 1);
    // Steps of the same length (bit for bit) share their variance and its logarithm.
    std::uint64_t h_bits_last = 0;
    double v = 0.0, log_v = 0.0;
    bool have_v = false;
    for (int s = 0; s < nseg[i]; ++s) {
      for (int k = obsidx[i][s]; k < obsidx[i][s + 1]; ++k) {
        const double h = dt[step0 + k];
        const double* y0 = Y + (static_cast<long>(i) * npt + k) * d;
        const double* y1 = y0 + d;
        const double mu = drift_at(c, y0[0], U + (step0 + k) * nU);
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
  }
  const double L = -0.5 * sum;
  host_printf("DYN_sum1:%f\n", L);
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

double euler_log_kernel(double z, const double* y, const double* para, const double* X, int j,
                        const double* U, double h) {
  const double mu = drift_funa(y, para, X, j, U);
  const double sigma = diffu_funa(y, para, X, j, U);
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
