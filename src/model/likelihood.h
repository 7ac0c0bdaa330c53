// Log-density kernels: Euler-Maruyama path likelihoods, the measurement kernel and the prior of para.
// Constants that cancel in Metropolis-Hastings comparisons are omitted.
#pragma once

#include <vector>

#include "base/host.h"
#include "base/pool.h"

namespace mrb {

// The paths, grid, covariates and inputs of all subjects as the Euler pass reads them:
//   Y      nsub*npt*d, point k of subject i, component j at (i*npt + k)*d + j
//   X      nsub*nX covariate rows
//   U      nsub*(npt-1)*nU input rows, row of step k of subject i at (i*(npt-1) + k)*nU
//   dt     nsub*(npt-1) step lengths
//   obsidx nsub rows of grid indices of the occasions (nseg[i]+1 read in row i)
//   nseg   nsub interval counts
// All read only.
struct PathView {
  const double* Y = nullptr;
  const double* X = nullptr;
  const double* U = nullptr;
  const double* dt = nullptr;
  int nsub = 0, npt = 0;
  int* const* obsidx = nullptr;
  const int* nseg = nullptr;
  int nX = 0, nU = 0, d = 0;
};

// Euler log-density of one piece of K points of one subject: Y from the piece's first point
// (K*d values), tt from its first time (K), U from the row of its first step (K-1 rows of nU).
// Components other than the first print "Function Error" on the host's console.
double EM_diagcov(Host& host, const double* Y, const double* tt, const double* para,
                  const double* X, const double* U, int K, int d, int nU);

// Euler log-likelihood of subject i over its observed span: -1/2 times the sum over its steps
// of log(variance) + residual^2/variance.
double subject_euler_loglik(const PathView& p, const double* para, int i);

// The Euler log-likelihood of all subjects over their observed spans, evaluated subject by
// subject (on the pool's threads when one is given) and summed in subject order, so the result
// does not depend on the number of threads. The block moves evaluate it at the proposal and at
// the current point, and the current point of one move is a point of the move before, on the
// same paths: the last three results are kept with a copy of every input they were computed
// from, and a call whose inputs equal a kept one's byte for byte returns it.
class EulerPass {
 public:
  explicit EulerPass(WorkerPool* pool = nullptr) : pool_(pool) {}
  double evaluate(const PathView& p, const double* para);

 private:
  double compute(const PathView& p, const double* para);

  // Memo of the last results (see above). Any change of paths, grid, inputs or covariates
  // empties it.
  static constexpr int kParaRead = 43;  // the pass reads para[0 ... 42]
  static constexpr int kEntries = 3;
  bool find(const PathView& p, const double* para, double* L);
  void keep(const double* para, double L);
  bool same_data(const PathView& p);
  void keep_data(const PathView& p);

  WorkerPool* pool_;
  std::vector<double> partial_;  // per-subject results of the last pass
  bool have_ = false;
  std::vector<int> shape_, shape_now_;
  std::vector<double> Y_, X_, U_, dt_;
  double para_[kEntries][kParaRead] = {};
  double L_[kEntries] = {};
  unsigned long long used_[kEntries] = {};
  unsigned long long clock_ = 0;
  int n_kept_ = 0;
};

// pass.evaluate(p, para), then "DYN_sum1:%f\n" with the result on the host's console.
double dyn_likelihood(Host& host, EulerPass& pass, const PathView& p, const double* para);

// -sum_i (res[i] - sum_l Lamb[i + ny*l]*state[l])^2 / (2 SIG[i]); mu is not read.
double ME_loglik(const double* res, const double* mu, const double* Lamb, const double* state,
                 const double* SIG, int ny, int d);
// Euler log-kernel of arriving at z in component j from state y (d values) over a step of
// length h with input row U: -(z - y[j] - mu h)^2 / (2 sigma h) - log(sigma h) / 2.
double euler_log_kernel(Host& host, double z, const double* y, const double* para,
                        const double* X, int j, const double* U, double h);
double log_norm_den_mc(double x, double m, double v);
double log_gamma_den_mc(double x, double a, double b);
// Sum over i of the normal (ptype 1) or gamma (ptype 2) kernel; other codes are flat.
double log_prior_density(const double* para, const double* prior1, const double* prior2,
                         const double* ptype, int npara);

}  // namespace mrb
