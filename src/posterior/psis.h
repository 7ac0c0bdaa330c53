// Leave-one-subject-out predictive accuracy from a pointwise log-likelihood matrix: Pareto
// smoothed importance sampling (PSIS-LOO; Vehtari, Gelman and Gabry 2017, "Practical Bayesian
// model evaluation using leave-one-out cross-validation and WAIC", Statistics and Computing 27;
// the smoothing after Vehtari, Simpson, Gelman, Yao and Gabry 2024, "Pareto smoothed importance
// sampling", JMLR 25), the generalized Pareto tail fitted as Zhang and Stephens (2009), "A new
// and efficient estimation method for the generalized Pareto distribution", Technometrics 51;
// WAIC (Watanabe 2010) and the paired comparison of models. Every convention (tail length, the
// fit's grid and its weakly informative adjustment of k, truncation, the Monte Carlo SE, the
// relative efficiency) is the one of R's loo package 2.5.1, which the tests hold it against.
#pragma once

#include <string>
#include <vector>

#include "posterior/log_lik.h"

namespace mrb {

// A generalized Pareto fit of exceedances: k (shape, after the adjustment towards 0.5) and sigma
// (scale). k is +inf when the fit fails.
struct ParetoFit {
  double k = 0.0;
  double sigma = 0.0;
};

// Zhang and Stephens' estimate as loo's gpdfit(x, wip = TRUE, min_grid_pts = 30): a grid of
// 30 + floor(sqrt(n)) values of theta with prior 3, their profile likelihood weights, and k
// shrunk by k n / (n + 10) + 5 / (n + 10). x: n > 0 exceedances, ascending, read.
ParetoFit pareto_fit(const std::vector<double>& x);

// One column of importance ratios smoothed.
struct PsisColumn {
  std::vector<double> log_weights;  // S values, normalised: log-sum-exp is 0
  double k = 0.0;                   // Pareto k-hat; +inf when the tail could not be fitted
  int tail_length = 0;              // ceil(min(S/5, 3 sqrt(S / r_eff)))
};

// Pareto smoothing of S log importance ratios as loo's do_psis_i: the ratios shifted by their
// maximum, the largest tail_length replaced by the fitted Pareto's quantiles at (j - 1/2) /
// tail_length above the cut, every weight truncated at the largest raw ratio, then normalised.
// With fewer than 5 tail draws, or a tail of equal values, nothing is smoothed and k is +inf.
// log_ratios: S values, read; r_eff > 0.
PsisColumn psis_smooth(const std::vector<double>& log_ratios, double r_eff);

// Relative efficiency of exp(log-lik) of one subject as loo::relative_eff(exp(ll), chain_id):
// the multi-chain ESS of the chains as they are (no split; posterior/diagnostics' ess_basic,
// which computes loo's ess_rfun) over S. The values are shifted by their maximum before exp (the
// ESS does not change with a scale, and exp no longer underflows). values: chains*draws, chain
// after chain, read. NaN when the values are constant.
double relative_efficiency(const std::vector<double>& values, int chains, int draws);

// One subject's contributions.
struct LooPoint {
  double elpd_loo = 0, mcse_elpd_loo = 0, p_loo = 0, looic = 0;
  double pareto_k = 0;  // k-hat of the subject's ratios
  double n_eff = 0;     // PSIS effective sample size: r_eff / sum(w^2)
  double r_eff = 0;     // relative efficiency used (1 when it cannot be computed)
  double elpd_waic = 0, p_waic = 0, waic = 0;
  double mc_sd_max = 0;  // largest Monte Carlo sd of the subject's log-lik estimates (NaN: unknown)
};

// A total over subjects and its standard error sqrt(N var(pointwise)).
struct LooTotal {
  double estimate = 0;
  double se = 0;
};

struct LooResult {
  int draws = 0;     // S = chains * draws of the matrix
  int subjects = 0;  // N
  std::vector<std::string> subject_names;
  std::vector<LooPoint> points;  // N, in the matrix's subject order
  LooTotal elpd_loo, p_loo, looic, elpd_waic, p_waic, waic;
  double mcse_elpd_loo = 0;  // sqrt(sum mcse_i^2); NaN when any k-hat > 0.7 (as loo prints "NA")
};

// The Pareto k thresholds of loo's diagnostic table.
constexpr double kParetoKGood = 0.5;
constexpr double kParetoKBad = 0.7;

// PSIS-LOO and WAIC of every subject of m, with r_eff from m's chains. Throws
// Error("mrbridge:loo:matrix", ...) naming the subject and draw of a value that is not finite,
// or when the matrix has no draws or no subjects.
LooResult psis_loo(const LogLikMatrix& m);

// The totals of a result's points (elpd, p, ic for LOO and WAIC, and the MC SE), filled in place.
void loo_totals(LooResult& r);

// loo's print of a result: dimensions, the table of estimates with SEs, the Monte Carlo SE of
// elpd_loo, the Pareto k diagnostic table, and a warning naming the subjects with k-hat > 0.7.
// WAIC's table follows. digits as loo's print (1).
std::string format_loo(const LooResult& r);

// The subjects (names) with k-hat above kParetoKBad, in matrix order.
std::vector<std::string> high_k_subjects(const LooResult& r);

// Models compared as loo::loo_compare: ordered by elpd_loo, best first; elpd_diff is the sum of
// the pointwise differences to the best model and se_diff sqrt(N) times their sd.
struct LooComparisonRow {
  int model = 0;  // index into the models given
  double elpd_diff = 0, se_diff = 0;
  double elpd_loo = 0, se_elpd_loo = 0, p_loo = 0, looic = 0;
};
// models: two or more results with the same subjects (labels name them in messages). Throws
// Error("mrbridge:loo:subjects", ...) naming the models and their subject counts, or the first
// subject whose name differs.
std::vector<LooComparisonRow> loo_compare(const std::vector<LooResult>& models,
                                          const std::vector<std::string>& labels);
std::string format_loo_compare(const std::vector<LooComparisonRow>& rows,
                               const std::vector<std::string>& labels);

}  // namespace mrb
