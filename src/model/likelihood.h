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
//   revision  the content's revision: a caller that keeps it raises it whenever anything read
//          through the view may have changed (a value of Y, X, U or dt, an occasion, the grid).
//          0 (the default) means "not kept": the pass then reuses nothing from earlier calls.
struct PathView {
  const double* Y = nullptr;
  const double* X = nullptr;
  const double* U = nullptr;
  const double* dt = nullptr;
  int nsub = 0, npt = 0;
  int* const* obsidx = nullptr;
  const int* nseg = nullptr;
  int nX = 0, nU = 0, d = 0;
  unsigned long long revision = 0;
};

// Euler-Maruyama log-density of one piece of K points of one subject, each step's components
// independent given the previous point (a diagonal covariance): Y from the piece's first point
// (K*d values), tt from its first time (K), U from the row of its first step (K-1 rows of nU).
// Components other than the first print "Function Error" on the host's console.
double euler_piece_log_density(Host& host, const double* Y, const double* tt, const double* para,
                               const double* X, const double* U, int K, int d, int nU);

// Euler log-likelihood of subject i over its observed span: -1/2 times the sum over its steps
// of log(variance) + residual^2/variance.
double subject_euler_loglik(const PathView& p, const double* para, int i);

// The Euler log-likelihood of all subjects over their observed spans, evaluated subject by
// subject (on the pool's threads when one is given) and summed in subject order, so the result
// does not depend on the number of threads.
//
// The block moves evaluate it at the proposal and at the current point, on the same paths, and
// a block moves the predictors of one drift component only. For a view with a revision the pass
// therefore keeps, on the same revision:
//   - the last three results with their parameter vectors (para[0 ... 42]): the current point
//     of a move is a point of the move before and comes back from here;
//   - for each drift component, its per-step pull terms for the last three distinct vectors of
//     that component's coefficients (para[0 ... 20] and para[21 ... 41]); a call computes only
//     the terms of a component whose coefficients it has not seen, and adds the two components'
//     terms as the drift does (term of component 2 plus term of component 1);
//   - for each drift component, its per-step powers |D|^(2e) for the last three vectors of the
//     coefficients of its target and exponent (para[7 ... 20] and para[28 ... 41]): a move of
//     the rates alone (blocks 1 and 4) forms the terms from kept powers without pow;
//   - the steps' variances para[42]*h and their logarithms for the last three values of
//     para[42].
// Every result equals the straightforward pass (subject_euler_loglik, added in subject order)
// bit for bit. A new revision, other arrays or other dimensions forget everything kept.
class EulerPass {
 public:
  explicit EulerPass(WorkerPool* pool = nullptr) : pool_(pool) {}
  double evaluate(const PathView& p, const double* para);

  // Pull terms from exp(e log D^2) on whole vectors (model/vector_pull.h) instead of pow: agrees
  // with the standard pass to about 1e-15 relative, not bit for bit; for samplers that do not
  // need the standard run's digits. Off by default. Switching forgets the kept terms.
  void set_vectorised(bool on);
  bool vectorised() const { return vectorised_; }
  // Reuse of earlier results (off: every call computes the straightforward pass; the reference
  // of the tests). On by default.
  void set_reuse(bool on);

  // Component comp's (0 or 1) pull terms at every step of p's paths for the coefficients in
  // para (nsub*(npt-1), at the steps' places in dt; valid until the next call on this pass), as
  // evaluate forms them: kept for p's revision, or computed now and kept. nullptr for a view
  // without revision or with reuse off.
  const double* component_terms(const PathView& p, const double* para, int comp);

  // Counts since construction: calls, calls answered from the kept results, component term
  // computations (two per full pass) and of those the ones that computed their powers, for
  // benchmarks and tests.
  struct Counts {
    unsigned long long calls = 0, kept = 0, component_passes = 0;
    unsigned long long power_passes = 0;  // component powers computed (pow or the vector form)
  };
  const Counts& counts() const { return counts_; }

 private:
  static constexpr int kParaRead = 43;   // the pass reads para[0 ... 42]
  static constexpr int kCompRead = 21;   // a component's coefficients
  static constexpr int kRateRead = 7;    // of which the rate's; then the target's and exponent's
  static constexpr int kEntries = 3;
  double compute(const PathView& p, const double* para);
  double compute_reusing(const PathView& p, const double* para);
  bool same_view(const PathView& p) const;
  void forget(const PathView& p);
  int find_component(int comp, const double* coef);
  int claim_component(int comp, const double* coef);
  void keep_result(const double* para, double L);

  WorkerPool* pool_;
  bool vectorised_ = false;
  bool reuse_ = true;
  int vector_kind_ = 0;  // VectorKind of the vector code, when vectorised
  std::vector<double> partial_;  // per-subject results of the last pass
  Counts counts_;

  // The view the kept results belong to.
  bool have_view_ = false;
  PathView view_;

  // Results (see above).
  double para_[kEntries][kParaRead] = {};
  double L_[kEntries] = {};
  unsigned long long used_[kEntries] = {};
  int n_kept_ = 0;

  // Per component: pull terms per step (at the step's place in dt) for kEntries coefficient
  // vectors.
  struct TermSet {
    bool valid = false;
    double coef[kCompRead] = {};
    unsigned long long used = 0;
    std::vector<double> terms;
  };
  TermSet terms_[2][kEntries];
  // Per component: powers per step (at the step's place in dt) for kEntries vectors of the
  // target's and exponent's coefficients.
  struct PowerSet {
    bool valid = false;
    double coef[kCompRead - kRateRead] = {};
    unsigned long long used = 0;
    std::vector<double> P;
  };
  PowerSet powers_[2][kEntries];
  int find_powers(int comp, const double* coef);
  int claim_powers(int comp, const double* coef);
  // Variances para[42]*h and their logarithms per step, for kEntries values of para[42].
  struct VarSet {
    bool valid = false;
    double key = 0.0;
    unsigned long long used = 0;
    std::vector<double> V, LV;
  };
  VarSet var_[kEntries];
  int find_var(const double* para);
  int claim_var(const double* para);
  unsigned long long clock_ = 0;
};

// pass.evaluate(p, para), then "DYN_sum1:%f\n" with the result on the host's console.
double printed_euler_loglik(Host& host, EulerPass& pass, const PathView& p, const double* para);

// The measurement log-kernel at one point: -sum_i (res[i] - sum_l Lamb[i + ny*l]*state[l])^2 /
// (2 SIG[i]) with res the measurements minus the intercepts; mu is not read. With observed
// (ny flags, ObservedItems::at) the sum runs over the observed items only.
double measurement_log_kernel(const double* res, const double* mu, const double* Lamb,
                              const double* state, const double* SIG, int ny, int d,
                              const unsigned char* observed = nullptr);
// Euler log-kernel of arriving at z in component j from state y (d values) over a step of
// length h with input row U: -(z - y[j] - mu h)^2 / (2 sigma h) - log(sigma h) / 2.
double euler_log_kernel(Host& host, double z, const double* y, const double* para,
                        const double* X, int j, const double* U, double h);
// Prior log-kernels: normal -((x - m)^2 / v + log v) / 2, and the prior table's type 2 kernel
// -(a + 1) log x - b x.
double normal_log_kernel(double x, double m, double v);
double gamma_log_kernel(double x, double a, double b);
// Sum over i of the normal (ptype 1) or gamma (ptype 2) kernel; other codes are flat.
double log_prior_density(const double* para, const double* prior1, const double* prior2,
                         const double* ptype, int npara);

}  // namespace mrb
