// The test statistics of the predictive checks and their posterior predictive p-values
// (Gelman, Meng and Stern 1996; Gelman et al., Bayesian Data Analysis, 3rd ed., ch. 6).
//
// Every statistic is of one item over the cells the model reads: occasions 2 ... nseg_i + 1 of
// every subject (counted from 1; the first occasion's latent value is held fixed and its
// measurements are not part of the measurement model), leaving out NaN cells (not observed in
// the data, and so not replicated either). With y_iv the item's value at occasion v of subject i:
//   mean, sd                 over the cells (sd with divisor n - 1);
//   lag1_autocorrelation     within subject, pooled: sum_i sum_v (y_iv - m_i)(y_i,v+1 - m_i) /
//                            sum_i sum_v (y_iv - m_i)^2, with m_i subject i's own mean of the
//                            item, the numerator over pairs of adjacent occasions both observed;
//   diff_mean, diff_sd,      the successive differences y_i,v+1 - y_iv of adjacent occasions both
//   diff_mean_abs            observed (unequal spacing is not corrected for): their mean, sd
//                            and mean absolute value;
//   min, max                 over the cells.
// A statistic that cannot be formed (too few cells, a zero denominator) is NaN.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mrb {

enum PpcStatistic {
  kPpcMean = 0, kPpcSd, kPpcLag1, kPpcDiffMean, kPpcDiffSd, kPpcDiffMeanAbs, kPpcMin, kPpcMax,
  kPpcStatistics  // the number of statistics
};
// "mean", "sd", "lag1_autocorrelation", "diff_mean", "diff_sd", "diff_mean_abs", "min", "max".
const char* ppc_statistic_name(int s);

// Where a data set's cells are: item m at occasion v (from 0) of subject i at
// y[(i * maxocc + v) * ny + m] (the layout of data cell 16), and subject i's last occasion nseg[i]
// (nsub values, read).
struct PpcCells {
  int nsub = 0, maxocc = 0, ny = 0;
  const int* nseg = nullptr;
};

// Buffers the statistics reuse from call to call.
struct PpcStatScratch {
  std::vector<double> values, diffs;
};

// The statistics of item m of the data set y (nsub * maxocc * ny values, read) into
// out[kPpcStatistics].
void ppc_statistics(const PpcCells& c, const double* y, int m, PpcStatScratch& s, double* out);

// The posterior predictive p-value P(T(y_rep) >= T(y)) with ties counted half:
// (#{T_rep > T} + #{T_rep == T} / 2) / n over the n replicates whose statistic is not NaN.
// NaN when the observed statistic is NaN or no replicate has one.
double ppc_p_value(double observed, const double* reps, std::size_t n);

// A statistic's replicates summarised: their mean and 5% and 95% quantiles (GSL's
// gsl_stats_quantile_from_sorted_data, linear interpolation) over those that are not NaN, and
// the p-value against the observed value.
struct PpcSummary {
  double mean = 0, q05 = 0, q95 = 0, p = 0;
  std::size_t n = 0;  // replicates with a value
};
PpcSummary summarise_replicates(double observed, std::vector<double> reps);

}  // namespace mrb
