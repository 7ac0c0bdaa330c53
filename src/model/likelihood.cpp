// Euler-Maruyama path log-densities, the measurement kernel and the prior log-density of para.
#include "model/likelihood.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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

namespace {

// The Euler pass over all subjects, without its console line.
double dyn_pass(const double* Y, const double* X, const double* U, const double* dt,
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
  return -0.5 * sum;
}

// The block moves evaluate the pass at the proposal and at the current point, and the current
// point of one move is the proposal or the current point of the move before, on the same paths.
// The last three results are kept with a copy of every input they were computed from; a call
// whose inputs equal a kept one's byte for byte returns its result, which is what the pass would
// compute again. Any change of the paths, grid, inputs or covariates empties the memo.
class DynMemo {
 public:
  static constexpr int kParaRead = 43;  // the pass reads para[0 ... 42]
  // A move evaluates its proposal before its current point, so the current point can be either
  // point of the move before: three results cover that.
  static constexpr int kEntries = 3;

  // True (and *L set) when the inputs are those of a kept result.
  bool find(const double* Y, const double* X, const double* U, const double* dt,
            const double* para, int nsub, int npt, int* const* obsidx, const int* nseg, int nX,
            int nU, int d, double* L) {
    if (!same_data(Y, X, U, dt, nsub, npt, obsidx, nseg, nX, nU, d)) {
      keep_data(Y, X, U, dt, nsub, npt, obsidx, nseg, nX, nU, d);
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

  // Keeps a result computed from the data find() last saw, in place of the least recently used.
  void keep(const double* para, double L) {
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

 private:
  static std::size_t count(long long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

  void shape(int nsub, int npt, int* const* obsidx, const int* nseg, int nX, int nU, int d,
             std::vector<int>& out) const {
    out.assign({nsub, npt, nX, nU, d});
    for (int i = 0; i < nsub; ++i) {
      out.push_back(nseg[i]);
      for (int v = 0; v <= nseg[i]; ++v) out.push_back(obsidx[i][v]);
    }
  }

  bool same_data(const double* Y, const double* X, const double* U, const double* dt, int nsub,
                 int npt, int* const* obsidx, const int* nseg, int nX, int nU, int d) {
    shape(nsub, npt, obsidx, nseg, nX, nU, d, shape_now_);
    if (!have_ || shape_now_ != shape_) return false;
    return same(Y_, Y) && same(X_, X) && same(U_, U) && same(dt_, dt);
  }

  void keep_data(const double* Y, const double* X, const double* U, const double* dt, int nsub,
                 int npt, int* const* obsidx, const int* nseg, int nX, int nU, int d) {
    shape(nsub, npt, obsidx, nseg, nX, nU, d, shape_);
    const long long steps = static_cast<long long>(nsub) * (npt - 1);
    Y_.assign(Y, Y + count(static_cast<long long>(nsub) * npt * d));
    X_.assign(X, X + count(static_cast<long long>(nsub) * nX));
    U_.assign(U, U + count(steps * nU));
    dt_.assign(dt, dt + count(steps));
    have_ = true;
  }

  static bool same(const std::vector<double>& kept, const double* now) {
    return kept.empty() || std::memcmp(kept.data(), now, kept.size() * sizeof(double)) == 0;
  }

  bool have_ = false;
  std::vector<int> shape_, shape_now_;
  std::vector<double> Y_, X_, U_, dt_;
  double para_[kEntries][kParaRead] = {};
  double L_[kEntries] = {};
  unsigned long long used_[kEntries] = {};
  unsigned long long clock_ = 0;
  int n_kept_ = 0;
};

DynMemo g_dyn_memo;

}  // namespace

double dyn_likelihood(const double* Y, const double* X, const double* U, const double* dt,
                      const double* para, int nsub, int npt, int* const* obsidx, const int* nseg,
                      int nX, int nU, int d) {
  // With no observed span the pass reads nothing (not even para) and is not worth keeping.
  bool any_span = false;
  for (int i = 0; i < nsub && !any_span; ++i) any_span = nseg[i] > 0;
  double L;
  if (!any_span) {
    L = dyn_pass(Y, X, U, dt, para, nsub, npt, obsidx, nseg, nX, nU, d);
  } else if (!g_dyn_memo.find(Y, X, U, dt, para, nsub, npt, obsidx, nseg, nX, nU, d, &L)) {
    L = dyn_pass(Y, X, U, dt, para, nsub, npt, obsidx, nseg, nX, nU, d);
    g_dyn_memo.keep(para, L);
  }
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
