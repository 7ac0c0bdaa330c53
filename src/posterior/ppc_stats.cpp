// Test statistics of the predictive checks and posterior predictive p-values (Gelman, Meng and
// Stern 1996); means, sds, order statistics and quantiles through GSL.
#include "posterior/ppc_stats.h"

#include <gsl/gsl_sort.h>
#include <gsl/gsl_statistics_double.h>

#include <cmath>

namespace mrb {

// Computes eight test statistics of one item from a data set laid out by subject and occasion, and
// sets the observed value of a statistic against those of its replicates. ppc_statistics fills
// out[] by enum position, the order the table of names must keep. summarise_replicates takes one
// statistic's replicates and gets the p-value from ppc_p_value. NaN means missing throughout: it
// is skipped on input and returned where nothing can be computed.
const char* ppc_statistic_name(int s) {
  static const char* const kNames[kPpcStatistics] = {"mean", "sd", "lag1_autocorrelation", "diff_mean",
                                                     "diff_sd", "diff_mean_abs", "min", "max"};
  return s >= 0 && s < kPpcStatistics ? kNames[s] : "?";
}

void ppc_statistics(const PpcCells& c, const double* y, int m, PpcStatScratch& s, double* out) {
  const double nan = std::nan("");
  for (int k = 0; k < kPpcStatistics; ++k) out[k] = nan;
  s.values.clear();
  s.diffs.clear();
  double num = 0.0, den = 0.0;  // the pooled lag-1 autocorrelation's sums
  for (int i = 0; i < c.nsub; ++i) {
    // The loops run from 1 to nseg[i] inclusive, since occasion 0 is not part of the measurement
    // model.
    const int last = c.nseg[i];
    auto at = [&](int v) { return y[(static_cast<std::size_t>(i) * c.maxocc + v) * c.ny + m]; };
    double sum = 0.0;
    int n = 0;
    for (int v = 1; v <= last; ++v)
      if (!std::isnan(at(v))) sum += at(v), ++n, s.values.push_back(at(v));
    if (n == 0) continue;
    const double mi = sum / n;
    for (int v = 1; v <= last; ++v) {
      if (std::isnan(at(v))) continue;
      den += (at(v) - mi) * (at(v) - mi);
      // A gap breaks the chain: with occasions 1, 2 and 4 observed only the pair (1, 2) counts.
      if (v < last && !std::isnan(at(v + 1))) {
        num += (at(v) - mi) * (at(v + 1) - mi);
        s.diffs.push_back(at(v + 1) - at(v));
      }
    }
  }
  const std::size_t n = s.values.size(), nd = s.diffs.size();
  if (n >= 1) {
    out[kPpcMean] = gsl_stats_mean(s.values.data(), 1, n);
    gsl_stats_minmax(&out[kPpcMin], &out[kPpcMax], s.values.data(), 1, n);
  }
  if (n >= 2) out[kPpcSd] = gsl_stats_sd(s.values.data(), 1, n);
  // den is 0 when every subject's values are constant, and the statistic then stays NaN.
  if (den > 0.0 && nd >= 1) out[kPpcLag1] = num / den;
  if (nd >= 1) {
    out[kPpcDiffMean] = gsl_stats_mean(s.diffs.data(), 1, nd);
    // The absolute deviation is taken about 0, not about the mean, which makes it the mean of
    // |difference|.
    out[kPpcDiffMeanAbs] = gsl_stats_absdev_m(s.diffs.data(), 1, nd, 0.0);
  }
  if (nd >= 2) out[kPpcDiffSd] = gsl_stats_sd(s.diffs.data(), 1, nd);
}

double ppc_p_value(double observed, const double* reps, std::size_t n) {
  if (std::isnan(observed)) return std::nan("");
  double above = 0.0;
  std::size_t count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (std::isnan(reps[k])) continue;
    ++count;
    // With observed 2 and replicates 1, 2, 3, NaN the sum is 0.5 + 1 over 3 values, so p = 0.5.
    if (reps[k] > observed) above += 1.0;
    else if (reps[k] == observed) above += 0.5;
  }
  return count ? above / static_cast<double>(count) : std::nan("");
}

PpcSummary summarise_replicates(double observed, std::vector<double> reps) {
  PpcSummary out;
  out.p = ppc_p_value(observed, reps.data(), reps.size());
  std::vector<double> v;
  v.reserve(reps.size());
  for (double x : reps)
    if (!std::isnan(x)) v.push_back(x);
  out.n = v.size();
  if (v.empty()) {
    out.mean = out.q05 = out.q95 = std::nan("");
    return out;
  }
  // The quantile function requires ascending data.
  gsl_sort(v.data(), 1, v.size());
  out.mean = gsl_stats_mean(v.data(), 1, v.size());
  out.q05 = gsl_stats_quantile_from_sorted_data(v.data(), 1, v.size(), 0.05);
  out.q95 = gsl_stats_quantile_from_sorted_data(v.data(), 1, v.size(), 0.95);
  return out;
}

}  // namespace mrb
