// Rank-normalised split R-hat, bulk/tail ESS and MCSE (Vehtari, Gelman, Simpson, Carpenter and
// Buerkner 2021), with Geyer's initial monotone sequence for the autocorrelation sum.
#include "posterior/diagnostics.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_fft_halfcomplex.h>
#include <gsl/gsl_fft_real.h>
#include <gsl/gsl_statistics_double.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace mrb {

namespace {

// Turns the draws of one parameter into convergence diagnostics and a summary. summarise_draws
// drives the work: it cuts the chains to one length, pools them, deals with NaN and constant draws
// itself, and only then asks for R-hat and ESS. Those are short pipelines: split_chains first,
// then for some of them fold and rank_normalise, and rhat_basic or ess_basic at the end. Folding
// has to come before ranking. A value that cannot be formed is passed on as NaN.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t shortest(const Chains& chains) {
  if (chains.empty()) return 0;
  std::size_t n = chains[0].size();
  for (const auto& c : chains) n = std::min(n, c.size());
  return n;
}

// Chains cut to the shortest length.
Chains trimmed(const Chains& chains) {
  const std::size_t n = shortest(chains);
  Chains out;
  out.reserve(chains.size());
  for (const auto& c : chains) out.emplace_back(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

std::vector<double> pooled(const Chains& chains) {
  std::vector<double> all;
  for (const auto& c : chains) all.insert(all.end(), c.begin(), c.end());
  return all;
}

double pooled_median(const Chains& chains) {
  std::vector<double> all = pooled(chains);
  std::sort(all.begin(), all.end());
  return all.empty() ? kNaN : sorted_quantile(all, 0.5);
}

bool any_nan(const Chains& chains) {
  for (const auto& c : chains)
    for (double x : c)
      if (std::isnan(x)) return true;
  return false;
}

// Chain means, unbiased chain variances; all chains have n >= 2 draws.
void chain_moments(const Chains& chains, std::vector<double>* means, std::vector<double>* vars) {
  means->clear();
  vars->clear();
  for (const auto& c : chains) {
    means->push_back(gsl_stats_mean(c.data(), 1, c.size()));
    vars->push_back(gsl_stats_variance_m(c.data(), 1, c.size(), means->back()));
  }
}

}  // namespace

// With n = 5, h is 2: the halves are draws 0-1 and 3-4, and draw 2 is dropped. Splitting lets a
// single drifting chain show up as two chains with different means.
Chains split_chains(const Chains& chains) {
  const std::size_t n = shortest(chains);
  const std::size_t h = n / 2;
  Chains out;
  out.reserve(2 * chains.size());
  for (const auto& c : chains) {
    out.emplace_back(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(h));
    // An odd chain drops its middle draw: the second half starts at n - h.
    out.emplace_back(c.begin() + static_cast<std::ptrdiff_t>(n - h), c.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

// Sorts all draws with their chain and position, then walks the runs of equal values. Draws 3, 1,
// 1, 5 sort to 1, 1, 3, 5; the first run gets (1 + 2) / 2 = 1.5, so the ranks are 3, 1.5, 1.5, 4.
// The draws must hold no NaN, which would break the sort's ordering.
Chains pooled_ranks(const Chains& chains) {
  struct Item { double x; std::size_t c, i; };
  std::vector<Item> items;
  for (std::size_t c = 0; c < chains.size(); ++c)
    for (std::size_t i = 0; i < chains[c].size(); ++i) items.push_back({chains[c][i], c, i});
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.x < b.x; });
  Chains ranks(chains.size());
  for (std::size_t c = 0; c < chains.size(); ++c) ranks[c].assign(chains[c].size(), 0.0);
  std::size_t k = 0;
  while (k < items.size()) {
    std::size_t e = k;
    while (e + 1 < items.size() && items[e + 1].x == items[k].x) ++e;
    // Positions k ... e (0-based) share the average 1-based rank.
    const double r = 0.5 * (static_cast<double>(k + 1) + static_cast<double>(e + 1));
    for (std::size_t j = k; j <= e; ++j) ranks[items[j].c][items[j].i] = r;
    k = e + 1;
  }
  return ranks;
}

Chains rank_normalise(const Chains& chains) {
  Chains z = pooled_ranks(chains);
  std::size_t s = 0;
  for (const auto& c : z) s += c.size();
  // The offsets keep the argument strictly inside (0, 1), so no score is infinite: with S = 4,
  // ranks 1 and 4 give 0.625 / 4.25 = 0.147 and 3.625 / 4.25 = 0.853.
  const double denom = static_cast<double>(s) + 0.25;
  for (auto& c : z)
    for (double& r : c) r = gsl_cdf_ugaussian_Pinv((r - 0.375) / denom);
  return z;
}

// Folding turns a difference in spread between chains into a difference in level, which R-hat can
// see.
Chains fold(const Chains& chains) {
  const double med = pooled_median(chains);
  Chains out = chains;
  for (auto& c : out)
    for (double& x : c) x = std::fabs(x - med);
  return out;
}

double rhat_basic(const Chains& in) {
  const Chains chains = trimmed(in);
  const std::size_t m = chains.size();
  const std::size_t n = shortest(chains);
  if (m < 2 || n < 2) return kNaN;
  std::vector<double> means, vars;
  chain_moments(chains, &means, &vars);
  const double w = std::accumulate(vars.begin(), vars.end(), 0.0) / static_cast<double>(m);
  // B / N: the variance of the chain means (denominator m - 1).
  const double b_over_n = gsl_stats_variance(means.data(), 1, m);
  const double nn = static_cast<double>(n);
  // Negated so that a NaN variance also stops here instead of reaching the division.
  if (!(w > 0.0)) return b_over_n > 0.0 ? std::numeric_limits<double>::infinity() : kNaN;
  // For chains 1, 2, 3 and 3, 4, 5: W = 1, B/N = 2, var+ = 2/3 + 2 = 2.667 and R-hat = 1.63.
  const double var_plus = (nn - 1.0) / nn * w + b_over_n;
  return std::sqrt(var_plus / w);
}

std::vector<double> autocovariance(const std::vector<double>& x) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  // The radix-2 transform needs a power of two, and at least n zeros after the data keep the
  // circular correlation from wrapping the series' end onto its start; n = 3 gives len = 8.
  std::size_t len = 1;
  while (len < 2 * n) len <<= 1;
  std::vector<double> buf(len, 0.0);
  const double mean = gsl_stats_mean(x.data(), 1, n);
  for (std::size_t i = 0; i < n; ++i) buf[i] = x[i] - mean;
  if (len >= 2) {
    gsl_fft_real_radix2_transform(buf.data(), 1, len);
    // Half-complex layout: buf[0] and buf[len/2] real; buf[k], buf[len-k] the real and imaginary
    // parts of frequency k. Replace each coefficient by its squared modulus.
    buf[0] *= buf[0];
    buf[len / 2] *= buf[len / 2];
    for (std::size_t k = 1; k < len / 2; ++k) {
      const double re = buf[k], im = buf[len - k];
      buf[k] = re * re + im * im;
      buf[len - k] = 0.0;
    }
    // The inverse of the squared moduli holds the sums of lagged products. GSL's inverse already
    // divides by len, so only the division by n remains.
    gsl_fft_halfcomplex_radix2_inverse(buf.data(), 1, len);
  }
  std::vector<double> acov(n);
  for (std::size_t t = 0; t < n; ++t) acov[t] = buf[t] / static_cast<double>(n);
  return acov;
}

double ess_basic(const Chains& in) {
  const Chains chains = trimmed(in);
  const std::size_t m = chains.size();
  const std::size_t n = shortest(chains);
  if (m < 1 || n < 3) return kNaN;
  std::vector<double> means, vars;
  chain_moments(chains, &means, &vars);
  const double nn = static_cast<double>(n);
  const double w = std::accumulate(vars.begin(), vars.end(), 0.0) / static_cast<double>(m);
  const double b_over_n = m > 1 ? gsl_stats_variance(means.data(), 1, m) : 0.0;
  const double var_plus = (nn - 1.0) / nn * w + b_over_n;
  if (!(w > 0.0) || !(var_plus > 0.0)) return kNaN;

  // The chains' mean autocovariance (each divided by n) at every lag.
  std::vector<double> acov_mean(n, 0.0);
  for (std::size_t c = 0; c < m; ++c) {
    const std::vector<double> acov = autocovariance(chains[c]);
    for (std::size_t t = 0; t < n; ++t) acov_mean[t] += acov[t] / static_cast<double>(m);
  }
  // W divides by n - 1 but the autocovariances by n, so this would not give exactly 1 at lag 0;
  // r[0] is therefore set by hand.
  auto rho = [&](std::size_t t) { return 1.0 - (w - acov_mean[t]) / var_plus; };

  // Geyer's initial positive sequence over pairs (rho_2k, rho_2k+1), made monotone, as Stan and
  // R's posterior package sum it: pairs are taken while their sum is positive (up to lag n - 4);
  // the first pair that is not positive ends the sum, its even term still added once when positive.
  std::vector<double> r(n + 1, 0.0);
  r[0] = 1.0;
  double even = 1.0, odd = n > 1 ? rho(1) : 0.0;
  r[1] = odd;
  std::size_t t = 0;
  // With n = 10 the last t to enter is 4, so the highest lags read are 6 and 7. With n of 5 or
  // less the loop does not run and tau falls to its floor.
  while (t + 5 < n && std::isfinite(even + odd) && even + odd > 0.0) {
    t += 2;
    even = rho(t);
    odd = rho(t + 1);
    if (even + odd >= 0.0) {
      r[t] = even;
      r[t + 1] = odd;
    }
  }
  const std::size_t max_t = t;
  if (even > 0.0) r[max_t] = even;
  // A pair whose sum exceeds the one before gets that earlier sum, so 1.2, 0.5, 0.8 becomes 1.2,
  // 0.5, 0.5. Going upwards carries the lowered value on; the pair at max_t is not touched.
  for (std::size_t k = 2; k + 2 <= max_t; k += 2)
    if (r[k] + r[k + 1] > r[k - 2] + r[k - 1]) r[k] = r[k + 1] = (r[k - 2] + r[k - 1]) / 2.0;
  double sum = 0.0;
  for (std::size_t k = 0; k < max_t; ++k) sum += r[k];
  const double s = static_cast<double>(m) * nn;
  double tau = -1.0 + 2.0 * sum + r[max_t];
  // Alternating draws can bring tau to 0 or below. The floor caps ESS at S log10(S), about 1041
  // for S = 400; S is at least 3 here, so the logarithm is positive.
  tau = std::max(tau, 1.0 / std::log10(s));
  return s / tau;
}

double rhat_bulk(const Chains& chains) { return rhat_basic(rank_normalise(split_chains(chains))); }

double rhat_tail(const Chains& chains) { return rhat_basic(rank_normalise(fold(split_chains(chains)))); }

double ess_bulk(const Chains& chains) { return ess_basic(rank_normalise(split_chains(chains))); }

double ess_mean(const Chains& chains) { return ess_basic(split_chains(chains)); }

double ess_tail(const Chains& chains) {
  const Chains split = split_chains(chains);
  std::vector<double> all = pooled(split);
  if (all.empty()) return kNaN;
  std::sort(all.begin(), all.end());
  double best = kNaN;
  for (double p : {0.05, 0.95}) {
    const double q = sorted_quantile(all, p);
    Chains ind = split;
    for (auto& c : ind)
      for (double& x : c) x = x <= q ? 1.0 : 0.0;
    const double e = ess_basic(ind);
    // A NaN from one quantile gives way to the other's value; the result is NaN only when both
    // are.
    if (std::isnan(best) || e < best) best = e;
  }
  return best;
}

double sorted_quantile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return kNaN;
  // The position is p (n - 1): for 1, 2, 3, 4 and p = 0.05 it is 0.15, giving 1.15. Unsorted input
  // is not detected.
  return gsl_stats_quantile_from_sorted_data(sorted.data(), 1, sorted.size(), p);
}

DrawSummary summarise_draws(const Chains& in) {
  DrawSummary s;
  s.chains = in.size();
  const Chains chains = trimmed(in);
  s.draws_per_chain = shortest(chains);
  std::vector<double> all = pooled(chains);
  const double nan = kNaN;
  s.mean = s.sd = s.q05 = s.q50 = s.q95 = s.mcse_mean = nan;
  s.ess_bulk = s.ess_tail = s.ess_mean = s.rhat_bulk = s.rhat_tail = s.rhat = nan;
  if (all.empty()) return s;
  // Must come before the sort below, whose ordering NaN would break.
  if (any_nan(chains)) return s;
  s.mean = gsl_stats_mean(all.data(), 1, all.size());
  s.sd = all.size() > 1 ? gsl_stats_sd_m(all.data(), 1, all.size(), s.mean) : nan;
  std::sort(all.begin(), all.end());
  s.q05 = sorted_quantile(all, 0.05);
  s.q50 = sorted_quantile(all, 0.50);
  s.q95 = sorted_quantile(all, 0.95);
  // The draws are sorted, so equal ends mean equal draws. The mean becomes the value itself, since
  // a summed mean may be off by rounding.
  if (all.front() == all.back()) {
    s.constant = true;
    s.mean = all.front();
    s.sd = 0.0;
    return s;
  }
  // Halves of fewer than two draws have no variance. With 4 or 5 draws the halves hold 2: R-hat
  // can be formed, but the ESS values stay NaN, as ess_basic needs 3.
  if (s.draws_per_chain < 4) return s;
  s.rhat_bulk = rhat_bulk(chains);
  s.rhat_tail = rhat_tail(chains);
  // The larger of the two; one that cannot be formed (e.g. folded draws all equal) does not
  // hide the other.
  if (std::isnan(s.rhat_bulk)) s.rhat = s.rhat_tail;
  else if (std::isnan(s.rhat_tail)) s.rhat = s.rhat_bulk;
  else s.rhat = std::max(s.rhat_bulk, s.rhat_tail);
  s.ess_bulk = ess_bulk(chains);
  s.ess_tail = ess_tail(chains);
  s.ess_mean = ess_mean(chains);
  s.mcse_mean = s.ess_mean > 0.0 ? s.sd / std::sqrt(s.ess_mean) : nan;
  return s;
}

}  // namespace mrb
