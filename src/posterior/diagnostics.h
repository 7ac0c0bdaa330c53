// Convergence diagnostics of MCMC draws: rank-normalised split R-hat, bulk and tail effective
// sample sizes, Monte Carlo standard error of the mean, and posterior quantiles, following
// Vehtari, Gelman, Simpson, Carpenter and Buerkner (2021), "Rank-normalization, folding, and
// localization: an improved R-hat for assessing convergence of MCMC", Bayesian Analysis 16(2).
//
// Draws are given as chains: chains[c][i] is draw i of chain c. Chains of unequal length are cut
// to the shortest. All functions are pure; none keeps state.
#pragma once

#include <cstddef>
#include <vector>

namespace mrb {

using Chains = std::vector<std::vector<double>>;

// Every chain cut in two halves of floor(n/2) draws (the middle draw of an odd chain dropped):
// 2*M chains. Chains are first cut to the shortest length.
Chains split_chains(const Chains& chains);

// Fractional ranks (1-based, ties get the average of their ranks) of all draws pooled, in the
// shape of the input.
Chains pooled_ranks(const Chains& chains);

// Rank normalisation: z = Phi^-1((rank - 3/8) / (S + 1/4)) over the S pooled draws.
Chains rank_normalise(const Chains& chains);

// Folded draws |x - median|, the median taken over all draws pooled.
Chains fold(const Chains& chains);

// Classic potential scale reduction sqrt(var+ / W) of the given chains as they are (no split,
// no normalisation): W the mean within-chain variance, B/N the variance of the chain means,
// var+ = (N-1)/N W + B/N. +inf when W = 0 < B, NaN when fewer than 2 chains or 2 draws, or
// when W = B = 0.
double rhat_basic(const Chains& chains);

// Multi-chain effective sample size of the chains as they are: autocorrelations
// rho_t = 1 - (W - mean_c acov_c(t)) / var+ from per-chain autocovariances (computed by FFT),
// summed by Geyer's initial monotone sequence; tau = -1 + 2 sum_k P_k with P_k = rho_2k +
// rho_2k+1, truncated before the first negative P_k and made non-increasing; ESS = S / tau,
// with tau bounded below by 1/log10(S). NaN for constant draws or fewer than 2 draws per chain
// (a single chain is allowed here).
double ess_basic(const Chains& chains);

// Autocovariances of one series at lags 0 ... n-1, divided by n (the biased estimator), the
// series' mean removed first. x: n values, read. Computed through a zero-padded FFT.
std::vector<double> autocovariance(const std::vector<double>& x);

// Rank-normalised split R-hat of the draws (bulk) and of the folded draws (tail).
double rhat_bulk(const Chains& chains);
double rhat_tail(const Chains& chains);
// Bulk ESS: ess_basic of the rank-normalised split chains.
double ess_bulk(const Chains& chains);
// Tail ESS: the smaller ess_basic of the split chains' indicators I(x <= q05), I(x <= q95).
double ess_tail(const Chains& chains);
// ESS of the mean: ess_basic of the split chains as they are.
double ess_mean(const Chains& chains);

// Quantile p of a sorted array (linear interpolation between order statistics, GSL's rule).
double sorted_quantile(const std::vector<double>& sorted, double p);

// Everything a summary table shows for one parameter.
struct DrawSummary {
  std::size_t chains = 0;           // input chains
  std::size_t draws_per_chain = 0;  // after cutting to the shortest
  bool constant = false;            // every draw of every chain has the same value
  double mean = 0, sd = 0, q05 = 0, q50 = 0, q95 = 0;
  double mcse_mean = 0;  // sd / sqrt(ess_mean)
  double ess_bulk = 0, ess_tail = 0, ess_mean = 0;
  double rhat_bulk = 0, rhat_tail = 0;
  double rhat = 0;  // max(rhat_bulk, rhat_tail); either alone when the other is NaN
};

// Summary of one parameter's draws. A constant parameter gets its value as mean and quantiles,
// sd 0 and NaN diagnostics (it is not a failed parameter: constant is set). Empty input gives
// NaN everywhere. Fewer than 4 draws per chain give NaN diagnostics.
DrawSummary summarise_draws(const Chains& chains);

}  // namespace mrb
