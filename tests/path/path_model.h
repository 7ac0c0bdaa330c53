// Test model for the path samplers: a linear-drift Euler chain (all exponents 0.5), its run
// arrays with poisoned tails, and the exact Gaussian law of its free points.
#pragma once

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "numeric/random.h"
#include "path/segment.h"

namespace pathtest {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A ran2 stream in its load-time state whose first draw seeds from -seed.
inline mrb::Ran2 fresh_ran2(int64_t seed) {
  mrb::Ran2 r;
  r.dum = -seed;
  return r;
}

// The ran2 value that follows `normals` normals and `uniforms` uniforms from a fresh seed.
inline double ran2_after(int64_t seed, int normals, int uniforms) {
  mrb::Ran2 r = fresh_ran2(seed);
  for (int k = 0; k < normals; ++k) mrb::gasdev(r);
  for (int k = 0; k < uniforms; ++k) mrb::ran2(r);
  return mrb::ran2(r);
}

// Drift parameters: rate r, target m of each component (exponents 0.5), diffusion s.
struct Drift {
  double r1 = 0.6, m1 = 1.0, r2 = 0.4, m2 = 0.5;
  double x2coef = 0.0;  // coefficient of X[2] in component 1's target
  double s = 0.5;
};

// Drift at state x: sum of r*u*(m - x) over both components; m1 shifted by x2coef*X[2].
inline double lin_drift(const Drift& dr, double x, const double* X, const double* U) {
  const double m1 = dr.m1 + dr.x2coef * X[2];
  return dr.r1 * U[0] * (m1 - x) + dr.r2 * U[1] * (dr.m2 - x);
}

// Run arrays for d = 1, nU = 2, nX = 8. Every subject's storage beyond its last observed point
// (path values, times, step lengths, input rows) and every unused occasion slot holds `tail`.
struct Model {
  int nsub = 0, npt = 0, d = 1, nX = 8, nU = 2, maxocc = 0, ny = 0;
  Drift dr;
  std::vector<double> para, X, U, tt, dt, Y, Yobs, eta, mu, Lamb, SIG;
  std::vector<std::vector<int>> obs;
  std::vector<int> nseg;
  std::vector<int*> obsptr;
  std::vector<int> ACCy, ACCy_bs;
  // Missing measurements (mrb::ObservedItems), empty while every measurement is observed.
  std::vector<unsigned char> flag;
  std::vector<int> count, item_count;

  int last(int i) const { return obs[i].back(); }
  bool observed(int i, int v, int m) const {
    return flag.empty() || flag[static_cast<std::size_t>(i * maxocc + v) * ny + m] != 0;
  }
  // Makes item m at occasion v of subject i missing (NaN), keeping the flags and counts.
  void remove(int i, int v, int m) {
    const int ldo = nsub * maxocc;
    if (flag.empty()) {
      flag.assign(static_cast<std::size_t>(ldo) * ny, 1);
      count.assign(ldo, ny);
      item_count.assign(ny, 0);
      for (int s = 0; s < nsub; ++s) for (int k = 0; k < ny; ++k) item_count[k] += nseg[s];
    }
    if (!observed(i, v, m)) return;
    flag[static_cast<std::size_t>(i * maxocc + v) * ny + m] = 0;
    --count[i * maxocc + v];
    if (v >= 1) --item_count[m];
    Yobs[(i * maxocc + v) + m * ldo] = kNaN;
  }
  double* Yi(int i) { return Y.data() + static_cast<std::size_t>(i) * npt * d; }
  int* const* obsidx() { return obsptr.data(); }

  // The arrays as the path updates take them, with Yp as the segment updates' work array.
  mrb::LatentPaths paths(double* Yp) {
    mrb::LatentPaths p;
    p.Y = Y.data();
    p.Yprop = Yp;
    p.tt = tt.data();
    p.dt = dt.data();
    p.X = X.data();
    p.U = U.data();
    p.obsidx = obsidx();
    p.nseg = nseg.data();
    p.nsub = nsub;
    p.npt = npt;
    p.d = d;
    p.nX = nX;
    p.nU = nU;
    return p;
  }
  mrb::ObservedItems observed_items() const {
    mrb::ObservedItems o;
    if (flag.empty()) return o;
    o.flag = flag.data();
    o.count = count.data();
    o.item_count = item_count.data();
    o.ny = ny;
    return o;
  }
  mrb::Occasions occasions() {
    return mrb::Occasions{Yobs.data(), eta.data(), mu.data(), Lamb.data(), SIG.data(), maxocc, ny,
                          observed_items()};
  }
  mrb::PathCounts counts() { return mrb::PathCounts{ACCy.data(), ACCy_bs.data()}; }
};

// A single-point step's view (mrb::BridgeView) from the arrays of a test.
inline mrb::BridgeView bridge_view(const double* Y, const double* tt, const double* U,
                                   const double* X, const double* para, double reg, int kpt,
                                   int nint, int d, int nU) {
  mrb::BridgeView v;
  v.Y = Y;
  v.tt = tt;
  v.U = U;
  v.X = X;
  v.para = para;
  v.reg = reg;
  v.kpt = kpt;
  v.nint = nint;
  v.d = d;
  v.nU = nU;
  return v;
}

struct Law {
  std::vector<double> mean, cov;  // cov (n x n), n = last + 1
  std::vector<bool> free;
  int n = 0;
  double c(int a, int b) const { return cov[a + b * n]; }
};

// The 43-element parameter vector for a Drift.
inline std::vector<double> make_para(const Drift& dr) {
  std::vector<double> p(43, 0.0);
  p[0] = dr.r1;
  p[7] = dr.m1;
  p[9] = dr.x2coef;
  p[14] = 0.5;
  p[21] = dr.r2;
  p[28] = dr.m2;
  p[35] = 0.5;
  p[42] = dr.s;
  return p;
}

// Subjects with observed grid indices obs[i] (obs[i][0] = 0; an empty list gives nseg = 0 and
// a subject of one point), step lengths h[i][k], input rows u[i][k] (two values), X[2] = x2[i],
// ny items with the given measurement model. Starting path values follow a fixed pattern;
// Yobs gets distinct values per occasion and item; eta mirrors Y at the occasions.
inline Model make_model(const Drift& dr, const std::vector<std::vector<int>>& obs,
                        const std::vector<std::vector<double>>& h,
                        const std::vector<std::vector<std::vector<double>>>& u,
                        const std::vector<double>& x2, int maxocc, const std::vector<double>& mu,
                        const std::vector<double>& Lamb, const std::vector<double>& SIG,
                        double tail = kNaN) {
  Model M;
  M.dr = dr;
  M.para = make_para(dr);
  M.nsub = static_cast<int>(obs.size());
  M.obs = obs;
  for (auto& o : M.obs)
    if (o.empty()) o.push_back(0);
  int maxlast = 0;
  for (const auto& o : M.obs) maxlast = std::max(maxlast, o.back());
  M.npt = maxlast + 1;
  M.maxocc = maxocc;
  M.ny = static_cast<int>(mu.size());
  M.mu = mu;
  M.Lamb = Lamb;
  M.SIG = SIG;
  const int ns = M.nsub, np = M.npt, ldo = ns * maxocc;
  M.X.assign(static_cast<std::size_t>(ns) * M.nX, 0.0);
  M.U.assign(static_cast<std::size_t>(ns) * (np - 1) * M.nU + 1, tail);
  M.tt.assign(static_cast<std::size_t>(ns) * np, tail);
  M.dt.assign(static_cast<std::size_t>(ns) * (np - 1) + 1, tail);
  M.Y.assign(static_cast<std::size_t>(ns) * np, tail);
  M.Yobs.assign(static_cast<std::size_t>(ldo) * std::max(M.ny, 1), tail);
  M.eta.assign(static_cast<std::size_t>(ldo), tail);
  M.ACCy.assign(static_cast<std::size_t>(ns) * np, 0);
  M.ACCy_bs.assign(static_cast<std::size_t>(ns) * maxocc, 0);
  for (int i = 0; i < ns; ++i) {
    M.nseg.push_back(obs[i].empty() ? 0 : static_cast<int>(obs[i].size()) - 1);
    M.X[i * M.nX + 2] = x2[i];
    M.X[i * M.nX + 7] = 1e6;  // beyond the covariates the drift reads
    const int L = M.last(i);
    double t = 0.0;
    M.tt[i * np] = 0.0;
    for (int k = 0; k < L; ++k) {
      M.dt[i * (np - 1) + k] = h[i][k];
      t += h[i][k];
      M.tt[i * np + k + 1] = t;
      M.U[(i * (np - 1) + k) * M.nU] = u[i][k][0];
      M.U[(i * (np - 1) + k) * M.nU + 1] = u[i][k][1];
    }
    for (int k = 0; k <= L; ++k) M.Y[i * np + k] = 0.7 + 0.3 * std::sin(1.3 * k + i);
    for (int v = 0; v <= M.nseg[i]; ++v) {
      const int g = M.obs[i][v];
      M.eta[i * maxocc + v] = M.Y[i * np + g];
      for (int m = 0; m < M.ny; ++m)
        M.Yobs[(i * maxocc + v) + m * ldo] =
            (v == 0) ? tail : mu[m] + Lamb[m] * (0.9 + 0.4 * std::cos(2.1 * v + i)) + 0.2 * m;
    }
  }
  M.obsptr.resize(ns);
  for (int i = 0; i < ns; ++i) M.obsptr[i] = M.obs[i].data();
  return M;
}

// make_model with patterned step lengths (0.25, 0.5, 0.125, 0.375) and input rows ((1, 1),
// (1.5, 0.5), (0.5, 2)), shifted per subject; X[2] = 0.5*i.
inline Model make_patterned(const Drift& dr, const std::vector<std::vector<int>>& obs, int maxocc,
                            const std::vector<double>& mu, const std::vector<double>& Lamb,
                            const std::vector<double>& SIG, double tail = kNaN) {
  static const double hs[4] = {0.25, 0.5, 0.125, 0.375};
  static const double us[3][2] = {{1.0, 1.0}, {1.5, 0.5}, {0.5, 2.0}};
  std::vector<std::vector<double>> h(obs.size());
  std::vector<std::vector<std::vector<double>>> u(obs.size());
  std::vector<double> x2(obs.size());
  for (std::size_t i = 0; i < obs.size(); ++i) {
    const int L = obs[i].empty() ? 0 : obs[i].back();
    for (int k = 0; k < L; ++k) {
      h[i].push_back(hs[(k + i) % 4]);
      u[i].push_back({us[(k + 2 * i) % 3][0], us[(k + 2 * i) % 3][1]});
    }
    x2[i] = 0.5 * static_cast<double>(i);
  }
  return make_model(dr, obs, h, u, x2, maxocc, mu, Lamb, SIG, tail);
}

// Exact law of subject i's points 1 .. last under the Euler chain from point 0 (fixed), times
// the measurement densities of the observed items at occasions 1 .. nseg when with_meas,
// conditioned on every observed
// point when fix_obs. mean and cov cover all points 0 .. last (fixed points: mean = value,
// zero variance); free[k] says whether point k is random.
inline Law exact_law(const Model& M, int i, bool fix_obs, bool with_meas) {
  const int L = M.last(i), n = L + 1, np = M.npt;
  std::vector<double> Q(static_cast<std::size_t>(n) * n, 0.0), lin(n, 0.0);
  const double* X = M.X.data() + i * M.nX;
  for (int k = 0; k < L; ++k) {
    // x_{k+1} = (1 - b h) x_k + a h + sqrt(s h) z with drift a - b x over step k.
    const double* U = M.U.data() + (i * (np - 1) + k) * M.nU;
    const double a = lin_drift(M.dr, 0.0, X, U);
    const double b = a - lin_drift(M.dr, 1.0, X, U);
    const double hk = M.dt[i * (np - 1) + k];
    const double w = 1.0 / (M.dr.s * hk);
    const int idx[2] = {k, k + 1};
    const double v[2] = {-(1.0 - b * hk), 1.0};
    for (int p = 0; p < 2; ++p) {
      lin[idx[p]] += w * a * hk * v[p];
      for (int q = 0; q < 2; ++q) Q[idx[p] + idx[q] * n] += w * v[p] * v[q];
    }
  }
  if (with_meas) {
    const int ldo = M.nsub * M.maxocc;
    for (int v = 1; v <= M.nseg[i]; ++v) {
      const int g = M.obs[i][v];
      for (int m = 0; m < M.ny; ++m) {
        if (!M.observed(i, v, m)) continue;
        const double e = M.Yobs[(i * M.maxocc + v) + m * ldo] - M.mu[m];
        Q[g + g * n] += M.Lamb[m] * M.Lamb[m] / M.SIG[m];
        lin[g] += M.Lamb[m] * e / M.SIG[m];
      }
    }
  }
  Law law;
  law.n = n;
  law.free.assign(n, true);
  law.free[0] = false;
  if (fix_obs)
    for (int g : M.obs[i]) law.free[g] = false;
  std::vector<int> F;
  for (int k = 0; k < n; ++k)
    if (law.free[k]) F.push_back(k);
  const int nf = static_cast<int>(F.size());
  law.mean.assign(n, 0.0);
  law.cov.assign(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k)
    if (!law.free[k]) law.mean[k] = M.Y[i * np + k];
  if (nf == 0) return law;
  gsl_matrix* A = gsl_matrix_alloc(nf, nf);
  for (int p = 0; p < nf; ++p)
    for (int q = 0; q < nf; ++q) gsl_matrix_set(A, p, q, Q[F[p] + F[q] * n]);
  std::vector<double> rhs(nf);
  for (int p = 0; p < nf; ++p) {
    rhs[p] = lin[F[p]];
    for (int k = 0; k < n; ++k)
      if (!law.free[k]) rhs[p] -= Q[F[p] + k * n] * law.mean[k];
  }
  if (gsl_linalg_cholesky_decomp1(A) != 0) throw std::runtime_error("precision not positive");
  gsl_linalg_cholesky_invert(A);
  for (int p = 0; p < nf; ++p) {
    double s = 0.0;
    for (int q = 0; q < nf; ++q) {
      s += gsl_matrix_get(A, p, q) * rhs[q];
      law.cov[F[p] + F[q] * n] = gsl_matrix_get(A, p, q);
    }
    law.mean[F[p]] = s;
  }
  gsl_matrix_free(A);
  return law;
}

// Snapshot of a subject's points from index `from` to npt-1 (the storage tail).
inline std::vector<double> tail_of(const Model& M, int i, int from) {
  return std::vector<double>(M.Y.begin() + static_cast<std::size_t>(i) * M.npt + from,
                             M.Y.begin() + static_cast<std::size_t>(i + 1) * M.npt);
}

}  // namespace pathtest
