// PSIS-LOO, WAIC and the paired comparison of models over subjects (Vehtari, Gelman and Gabry
// 2017; Vehtari, Simpson, Gelman, Yao and Gabry 2024; Zhang and Stephens 2009), with R's loo
// package's conventions (posterior/psis.h).
#include "posterior/psis.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_statistics_double.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "base/error.h"
#include "posterior/diagnostics.h"

namespace mrb {

namespace {

// Estimates how well a model predicts each subject when that subject is left out, from the matrix
// of log-likelihoods by draw and subject. For one subject at a time psis_loo takes the column ll,
// gets its relative efficiency, smooths the log ratios -ll with psis_smooth (whose tail pareto_fit
// fits) and forms the LOO and WAIC values; loo_totals then sums the points. loo_compare and the
// format functions work from finished results. Sums of likelihoods stay in logs, because exp of a
// log-likelihood can underflow. NaN marks an unknown value, and +inf a Pareto k whose fit failed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// log(sum(exp(x))) with the maximum taken out first (as matrixStats::logSumExp).
double log_sum_exp(const double* x, std::size_t n) {
  double m = -kInf;
  for (std::size_t i = 0; i < n; ++i) m = std::max(m, x[i]);
  // With no values, or all of them -inf, m is still -inf; returning here avoids -inf minus -inf,
  // which would turn the result into NaN.
  if (!std::isfinite(m)) return m;
  long double s = 0.0L;
  // For x = {-1000, -1000} the shifted terms are 1 and 1, so the result is -1000 + log 2 =
  // -999.31, although exp(-1000) itself is 0 in double.
  for (std::size_t i = 0; i < n; ++i) s += std::exp(static_cast<long double>(x[i] - m));
  return m + static_cast<double>(std::log(s));
}

// R's mean: a long double sum, refined by the mean of the residuals.
double mean_of(const std::vector<double>& x) {
  const std::size_t n = x.size();
  long double s = 0.0L;
  for (double v : x) s += v;
  s /= static_cast<long double>(n);
  if (std::isfinite(static_cast<double>(s))) {
    long double t = 0.0L;
    for (double v : x) t += v - s;
    s += t / static_cast<long double>(n);
  }
  return static_cast<double>(s);
}

// Sample variance (divisor n - 1); NaN for fewer than two values.
double variance_of(const std::vector<double>& x) {
  if (x.size() < 2) return kNaN;
  return gsl_stats_variance(x.data(), 1, x.size());
}

// The generalized Pareto quantile function at p (loo's qgpd).
double pareto_quantile(double p, double k, double sigma) {
  if (std::isnan(sigma) || sigma <= 0.0) return kNaN;
  // This is sigma ((1 - p)^-k - 1) / k, written with log1p and expm1 to keep digits for small p or
  // k. For p = 0.5, k = 1, sigma = 1 it gives 1.
  return sigma * std::expm1(-k * std::log1p(-p)) / k;
}

// Sums one member of every point, chosen by the member pointer, so that all six totals share one
// rule for the standard error. Pointwise values -1 and -3 give the estimate -4 and, with variance
// 2, the SE sqrt(2 * 2) = 2. With a single subject the variance, and so the SE, is NaN.
LooTotal total_of(const std::vector<LooPoint>& pts, double LooPoint::*field) {
  std::vector<double> v(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) v[i] = pts[i].*field;
  LooTotal t;
  long double s = 0.0L;
  for (double x : v) s += x;
  t.estimate = static_cast<double>(s);
  t.se = std::sqrt(static_cast<double>(v.size()) * variance_of(v));
  return t;
}

// The Monte Carlo SE of one subject's elpd_loo as loo's mcse_elpd: the normal approximation of
// the weighted mean E of the likelihood, with sd sqrt(sum w^2 (lik - E)^2), carried through the
// log by 1000 normal quantiles z_r: the variance of log(E + sd z_r) over the positive ones. The
// variance does not change when everything is divided by E, so it is computed from
// ratio = sd / E = sqrt(sum w^2 expm1(ll - elpd)^2) in logs: loo computes exp(ll) itself, which
// underflows for a subject whose log-likelihood is far below 0 (it then gives NA).
// ll and lw (normalised log weights) are S values.
double mcse_elpd(const std::vector<double>& ll, const std::vector<double>& lw, double elpd, double r_eff) {
  const std::size_t S = ll.size();
  std::vector<double> terms(S);
  for (std::size_t s = 0; s < S; ++s) {
    // x = 0 gives log 0 = -inf, a term that adds nothing to the sum.
    const double x = ll[s] - elpd;
    // log |expm1(x)|: for large x, x + log1p(-exp(-x)).
    const double log_abs = x > 1.0 ? x + std::log1p(-std::exp(-x)) : std::log(std::fabs(std::expm1(x)));
    // The log of the squared product of weight and relative deviation; half of the log-sum-exp of
    // these terms is the log of sd / E.
    terms[s] = 2.0 * lw[s] + 2.0 * log_abs;
  }
  const double log_ratio = 0.5 * log_sum_exp(terms.data(), S);
  if (std::isinf(log_ratio) && log_ratio < 0.0) return 0.0;  // sd 0: every quantile is E itself
  const double inv = std::exp(-log_ratio);  // E / sd
  constexpr int kQuantiles = 1000;
  const double c = 3.0 / 8.0;
  std::vector<double> logs;
  logs.reserve(kQuantiles);
  for (int r = 1; r <= kQuantiles; ++r) {
    // The probabilities run from 0.625 / 1000.25 to 999.625 / 1000.25, symmetric about one half
    // and never 0 or 1, so every normal quantile is finite.
    const double zn = gsl_cdf_ugaussian_Pinv((r - c) / (kQuantiles - 2.0 * c + 1.0));
    // log(1 + ratio zn) - log(E) = log_ratio + log(E/sd + zn), where positive.
    if (inv + zn > 0.0) logs.push_back(log_ratio + std::log(inv + zn));
  }
  // Dividing the variance by r_eff widens the error for autocorrelated chains: r_eff = 0.25
  // doubles it.
  return std::sqrt(variance_of(logs) / r_eff);
}

// Formats one number for the printed tables with R's words for the special values, so that an
// unknown SE reads NA.
std::string fixed(double x, int digits) {
  if (std::isnan(x)) return "NA";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, x);
  // For instance -0.04 with one digit prints as "-0.0", which parses as zero and so loses its
  // sign.
  if (buf[0] == '-' && std::strtod(buf, nullptr) == 0.0) return std::string(buf + 1);  // no "-0.0"
  return buf;
}

// Text already as wide as the column is returned whole, never cut, so a long value pushes the rest
// of its row to the right.
std::string pad_left(const std::string& s, std::size_t w) {
  return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}
std::string pad_right(const std::string& s, std::size_t w) {
  return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
}

// names and totals are read in parallel, three of each. The column widths 9, 8 and 6 match the
// fixed heading line, so they have to be changed together.
std::string estimates_table(const char* const names[3], const LooTotal* totals[3]) {
  std::string out = "         Estimate     SE\n";
  for (int i = 0; i < 3; ++i)
    out += pad_right(names[i], 9) + pad_left(fixed(totals[i]->estimate, 1), 8) + " " +
           pad_left(fixed(totals[i]->se, 1), 6) + "\n";
  return out;
}

}  // namespace

// Fits the tail in two passes: each grid value of theta gets the k that maximises its likelihood,
// the likelihoods become weights, and k is computed again at the weighted mean of theta.
// psis_smooth passes the exceedances already sorted, which matters because x[n - 1] is taken as
// the maximum and x[star - 1] as the lower quartile.
ParetoFit pareto_fit(const std::vector<double>& x) {
  const std::size_t n = x.size();
  ParetoFit fit;
  if (n == 0) {
    fit.k = kInf;
    fit.sigma = kNaN;
    return fit;
  }
  const double nn = static_cast<double>(n);
  constexpr double kPrior = 3.0;
  // 100 exceedances give 30 + 10 = 40 grid points.
  const std::size_t m = 30 + static_cast<std::size_t>(std::floor(std::sqrt(nn)));
  // The rank of the lower quartile, rounded: 25 for n = 100. The floor of 1 matters for n = 1,
  // where the rounding gives 0 and star - 1 would wrap around.
  const std::size_t star = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(nn / 4.0 + 0.5)));
  const double xstar = x[star - 1];
  std::vector<double> theta(m), l(m), terms(n);
  for (std::size_t j = 0; j < m; ++j) {
    // The square root exceeds 1 for every j, as j + 0.5 < m, so with a positive quartile each
    // theta lies below 1 / max(x). That keeps 1 - theta x positive for all x, as the logarithms
    // below need.
    theta[j] = 1.0 / x[n - 1] + (1.0 - std::sqrt(static_cast<double>(m) / (static_cast<double>(j + 1) - 0.5))) /
                                    kPrior / xstar;
    // The profile log-likelihood of theta (loo's lx), times n.
    const double a = -theta[j];
    for (std::size_t i = 0; i < n; ++i) terms[i] = std::log1p(a * x[i]);
    // For a given theta the best k is just the mean of log(1 - theta x), which leaves a search in
    // one dimension.
    const double k = mean_of(terms);
    l[j] = nn * (std::log(a / k) - k - 1.0);
  }
  const double lse = log_sum_exp(l.data(), m);
  long double theta_hat = 0.0L;
  // exp(l - lse) are weights that sum to 1, so theta_hat is the mean of theta over the grid.
  for (std::size_t j = 0; j < m; ++j) theta_hat += static_cast<long double>(theta[j]) * std::exp(l[j] - lse);
  const double th = static_cast<double>(theta_hat);
  for (std::size_t i = 0; i < n; ++i) terms[i] = std::log1p(-th * x[i]);
  double k = mean_of(terms);
  // sigma belongs to the k of the fit itself, so it has to be computed before the prior changes k.
  fit.sigma = -k / th;
  // The weakly informative prior: k pulled towards 0.5 as by 10 pseudo-observations.
  constexpr double kA = 10.0;
  // With 90 exceedances and k = 0.8 the result is 0.72 + 0.05 = 0.77; the fewer the exceedances,
  // the stronger the pull.
  k = k * nn / (nn + kA) + kA * 0.5 / (nn + kA);
  // A NaN in the grid, as when the quartile is 0, travels through the weights to k. Turned into
  // +inf it fails every threshold, where a NaN would pass a test such as k > 0.7 unnoticed.
  fit.k = std::isnan(k) ? kInf : k;
  return fit;
}

// Replaces the largest weights by the quantiles of a fitted Pareto tail. Sorting goes through an
// index, so the weights come back in the order of the draws and psis_loo can pair them with ll.
PsisColumn psis_smooth(const std::vector<double>& log_ratios, double r_eff) {
  const std::size_t S = log_ratios.size();
  PsisColumn out;
  out.k = kInf;
  if (S == 0) return out;
  const double dS = static_cast<double>(S);
  // 4000 draws with r_eff = 1 give min(800, 189.7), so 190; 100 draws give min(20, 30) = 20. A
  // smaller r_eff lengthens the tail.
  out.tail_length = static_cast<int>(std::ceil(std::min(0.2 * dS, 3.0 * std::sqrt(dS / r_eff))));
  const double mx = *std::max_element(log_ratios.begin(), log_ratios.end());
  std::vector<double> lw(S);
  // After the shift the largest log ratio is 0, which is what the truncation below relies on.
  for (std::size_t s = 0; s < S; ++s) lw[s] = log_ratios[s] - mx;
  const std::size_t len = static_cast<std::size_t>(std::max(out.tail_length, 0));
  // len < S guarantees a draw below the tail, the one at first - 1 that supplies the cutoff.
  if (out.tail_length >= 5 && len < S) {
    std::vector<std::size_t> ord(S);
    std::iota(ord.begin(), ord.end(), std::size_t{0});
    std::stable_sort(ord.begin(), ord.end(), [&](std::size_t a, std::size_t b) { return lw[a] < lw[b]; });
    const std::size_t first = S - len;
    const double lo = lw[ord[first]], hi = lw[ord[S - 1]];
    if (std::fabs(hi - lo) >= DBL_EPSILON / 100.0) {
      const double cutoff = lw[ord[first - 1]];
      const double exp_cutoff = std::exp(cutoff);
      std::vector<double> x(len);
      // The exceedances are differences of ratios, not of logs, and ascend because ord does.
      for (std::size_t j = 0; j < len; ++j) x[j] = std::exp(lw[ord[first + j]]) - exp_cutoff;
      const ParetoFit fit = pareto_fit(x);
      out.k = fit.k;
      if (std::isfinite(fit.k)) {
        for (std::size_t j = 0; j < len; ++j) {
          const double p = (static_cast<double>(j + 1) - 0.5) / static_cast<double>(len);
          // The j-th smallest tail draw receives the j-th quantile, so the ranking is kept. The
          // cutoff is added back because the Pareto was fitted to the excess over it.
          lw[ord[first + j]] = std::log(pareto_quantile(p, fit.k, fit.sigma) + exp_cutoff);
        }
      }
    }
  }
  // 0 is the log of the largest raw ratio after the shift, so no smoothed weight may exceed what
  // was actually drawn.
  for (double& v : lw)
    if (v > 0.0) v = 0.0;
  const double norm = log_sum_exp(lw.data(), S);
  for (double& v : lw) v -= norm;
  out.log_weights = std::move(lw);
  return out;
}

// values must hold chains * draws entries: the maximum of an empty vector is dereferenced
// otherwise. psis_loo treats a result that is not finite and positive as 1.
double relative_efficiency(const std::vector<double>& values, int chains, int draws) {
  if (chains < 1 || draws < 1) return kNaN;
  const double mx = *std::max_element(values.begin(), values.end());
  Chains ch(static_cast<std::size_t>(chains), std::vector<double>(static_cast<std::size_t>(draws)));
  for (int c = 0; c < chains; ++c)
    for (int s = 0; s < draws; ++s)
      ch[c][s] = std::exp(values[static_cast<std::size_t>(c) * draws + s] - mx);
  return ess_basic(ch) / (static_cast<double>(chains) * draws);
}

// Works from the points alone, so it has to run after every point is filled in, as at the end of
// psis_loo.
void loo_totals(LooResult& r) {
  r.elpd_loo = total_of(r.points, &LooPoint::elpd_loo);
  r.p_loo = total_of(r.points, &LooPoint::p_loo);
  r.looic = total_of(r.points, &LooPoint::looic);
  r.elpd_waic = total_of(r.points, &LooPoint::elpd_waic);
  r.p_waic = total_of(r.points, &LooPoint::p_waic);
  r.waic = total_of(r.points, &LooPoint::waic);
  long double v = 0.0L;
  bool high = false;
  for (const LooPoint& p : r.points) {
    v += static_cast<long double>(p.mcse_elpd_loo) * p.mcse_elpd_loo;
    // A failed fit has k = +inf and therefore also makes the total MC error NaN.
    high = high || p.pareto_k > kParetoKBad;
  }
  r.mcse_elpd_loo = high ? kNaN : std::sqrt(static_cast<double>(v));
}

LooResult psis_loo(const LogLikMatrix& m) {
  if (m.chains < 1 || m.draws < 1)
    fail("mrbridge:loo:matrix", "the log-likelihood matrix has no draws");
  if (m.subjects < 1) fail("mrbridge:loo:matrix", "the log-likelihood matrix has no subjects");
  const std::size_t S = static_cast<std::size_t>(m.chains) * m.draws;
  if (m.value.size() != S * m.subjects)
    fail("mrbridge:loo:matrix", "the log-likelihood matrix holds " + std::to_string(m.value.size()) +
                                    " values, not chains*draws*subjects = " + std::to_string(S * m.subjects));
  LooResult r;
  r.draws = static_cast<int>(S);
  r.subjects = m.subjects;
  r.subject_names = m.subject_names;
  // Names that do not match the number of subjects are dropped as a whole and replaced by "1", "2"
  // and so on, so subject_names[i] can be indexed below.
  if (r.subject_names.size() != static_cast<std::size_t>(m.subjects)) {
    r.subject_names.clear();
    for (int i = 0; i < m.subjects; ++i) r.subject_names.push_back(std::to_string(i + 1));
  }
  r.points.resize(static_cast<std::size_t>(m.subjects));
  std::vector<double> ll(S), neg(S);
  for (int i = 0; i < m.subjects; ++i) {
    LooPoint& p = r.points[static_cast<std::size_t>(i)];
    // The Monte Carlo sds are used only when there is one for each log-likelihood; otherwise the
    // maximum stays NaN, meaning unknown.
    p.mc_sd_max = m.mc_sd.size() == m.value.size() ? -kInf : kNaN;
    for (std::size_t s = 0; s < S; ++s) {
      // The matrix is stored draw by draw: with 10 subjects, draw 2 of subject 3 (both from 0) is
      // at 23.
      const std::size_t at = s * m.subjects + i;
      ll[s] = m.value[at];
      if (!std::isfinite(ll[s]))
        fail("mrbridge:loo:matrix", "the log-likelihood of subject " + r.subject_names[i] + " at draw " +
                                        std::to_string(s + 1) + " is not finite");
      // Leaving a subject out divides the posterior by that subject's likelihood, so the log
      // importance ratio is -ll.
      neg[s] = -ll[s];
      if (m.mc_sd.size() == m.value.size()) p.mc_sd_max = std::max(p.mc_sd_max, m.mc_sd[at]);
    }
    const double re = relative_efficiency(ll, m.chains, m.draws);
    p.r_eff = std::isfinite(re) && re > 0.0 ? re : 1.0;
    const PsisColumn col = psis_smooth(neg, p.r_eff);
    p.pareto_k = col.k;
    std::vector<double> sum(S);
    long double w2 = 0.0L;
    for (std::size_t s = 0; s < S; ++s) {
      // The weights are normalised, so the log-sum-exp of ll + log weight is directly the log of
      // the weighted mean likelihood.
      sum[s] = ll[s] + col.log_weights[s];
      const double w = std::exp(col.log_weights[s]);
      w2 += static_cast<long double>(w) * w;
    }
    p.elpd_loo = log_sum_exp(sum.data(), S);
    // The log of the plain mean likelihood, with the subject included; LOO and WAIC both subtract
    // their penalty from it.
    const double lpd = log_sum_exp(ll.data(), S) - std::log(static_cast<double>(S));
    p.p_loo = lpd - p.elpd_loo;
    p.looic = -2.0 * p.elpd_loo;
    // Four equal weights of 0.25 have w2 = 0.25 and give 4 r_eff; one dominating weight brings it
    // down towards r_eff.
    p.n_eff = p.r_eff / static_cast<double>(w2);
    p.mcse_elpd_loo = mcse_elpd(ll, col.log_weights, p.elpd_loo, p.r_eff);
    p.p_waic = variance_of(ll);
    p.elpd_waic = lpd - p.p_waic;
    p.waic = -2.0 * p.elpd_waic;
  }
  loo_totals(r);
  return r;
}

std::vector<std::string> high_k_subjects(const LooResult& r) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < r.points.size(); ++i)
    if (r.points[i].pareto_k > kParetoKBad) out.push_back(r.subject_names[i]);
  return out;
}

std::string format_loo(const LooResult& r) {
  std::string out = "Computed from " + std::to_string(r.draws) + " by " + std::to_string(r.subjects) +
                    " log-likelihood matrix (draws by subjects) using psis\n\n";
  const char* loo_names[3] = {"elpd_loo", "p_loo", "looic"};
  const LooTotal* loo_totals_[3] = {&r.elpd_loo, &r.p_loo, &r.looic};
  out += estimates_table(loo_names, loo_totals_);
  out += "------\nMonte Carlo SE of elpd_loo is " + fixed(r.mcse_elpd_loo, 1) + ".\n\n";
  // The Pareto k diagnostic table, loo's four classes.
  const char* rows[4] = {"(-Inf, 0.5]   (good)    ", " (0.5, 0.7]   (ok)      ",
                         "   (0.7, 1]   (bad)     ", "   (1, Inf)   (very bad)"};
  int count[4] = {0, 0, 0, 0};
  double min_neff[4] = {kNaN, kNaN, kNaN, kNaN};
  for (const LooPoint& p : r.points) {
    // The comparisons run from the lowest class up, so k = 0.7 still counts as ok and +inf lands
    // in the last class.
    const int c = p.pareto_k <= kParetoKGood ? 0 : p.pareto_k <= kParetoKBad ? 1 : p.pareto_k <= 1.0 ? 2 : 3;
    ++count[c];
    // NaN stands for a class still empty, so the first subject of a class sets the minimum; the
    // table prints "-" where none came.
    if (std::isnan(min_neff[c]) || p.n_eff < min_neff[c]) min_neff[c] = p.n_eff;
  }
  if (count[1] + count[2] + count[3] == 0) {
    out += "All Pareto k estimates are good (k < 0.5).\n";
  } else {
    out += "Pareto k diagnostic values:\n";
    out += "                         Count Pct.    Min. n_eff\n";
    for (int c = 0; c < 4; ++c) {
      const double pct = 100.0 * count[c] / static_cast<double>(r.subjects);
      out += std::string(rows[c]) + " " + pad_left(std::to_string(count[c]), 5) + " " +
             pad_left(fixed(pct, 1) + "%", 6) + "   " +
             (std::isnan(min_neff[c]) ? std::string("-") : fixed(min_neff[c], 0)) + "\n";
    }
    if (count[2] + count[3] == 0) out += "\nAll Pareto k estimates are ok (k < 0.7).\n";
  }
  const std::vector<std::string> high = high_k_subjects(r);
  if (!high.empty()) {
    out += "\nWarning: " + std::to_string(high.size()) + (high.size() == 1 ? " subject has" : " subjects have") +
           " Pareto k > 0.7, so leaving it out is not well approximated and elpd_loo is unreliable:";
    for (std::size_t i = 0; i < high.size(); ++i) out += (i ? ", " : " ") + high[i];
    out += ".\n";
  }
  const char* waic_names[3] = {"elpd_waic", "p_waic", "waic"};
  const LooTotal* waic_totals[3] = {&r.elpd_waic, &r.p_waic, &r.waic};
  out += "\nWAIC\n" + estimates_table(waic_names, waic_totals);
  int high_p = 0;
  for (const LooPoint& p : r.points) high_p += p.p_waic > 0.4;
  if (high_p > 0)
    out += std::to_string(high_p) + " (" + fixed(100.0 * high_p / r.subjects, 1) +
           "%) p_waic estimates greater than 0.4; prefer elpd_loo.\n";
  return out;
}

std::vector<LooComparisonRow> loo_compare(const std::vector<LooResult>& models,
                                          const std::vector<std::string>& labels) {
  // labels runs parallel to models, and both are indexed by the same number here and in
  // format_loo_compare.
  if (models.size() < 2) fail("mrbridge:loo:compare", "comparing models needs at least two");
  for (std::size_t m = 1; m < models.size(); ++m) {
    if (models[m].subjects != models[0].subjects)
      fail("mrbridge:loo:subjects", "the models do not have the same subjects: " + labels[0] + " has " +
                                        std::to_string(models[0].subjects) + ", " + labels[m] + " has " +
                                        std::to_string(models[m].subjects));
    // The differences are taken subject by subject, so the names must agree in order, not only as
    // a set.
    for (int i = 0; i < models[0].subjects; ++i)
      if (models[m].subject_names[i] != models[0].subject_names[i])
        fail("mrbridge:loo:subjects", "the models do not have the same subjects: subject " + std::to_string(i + 1) +
                                          " is " + models[0].subject_names[i] + " in " + labels[0] + " but " +
                                          models[m].subject_names[i] + " in " + labels[m] + " (each has " +
                                          std::to_string(models[0].subjects) + " subjects)");
  }
  std::vector<int> ord(models.size());
  std::iota(ord.begin(), ord.end(), 0);
  // Sorting indices leaves models where they are, and row.model can point back to the caller's
  // vector. Equal estimates keep the order given.
  std::stable_sort(ord.begin(), ord.end(),
                   [&](int a, int b) { return models[a].elpd_loo.estimate > models[b].elpd_loo.estimate; });
  const LooResult& best = models[ord[0]];
  std::vector<LooComparisonRow> rows;
  for (int m : ord) {
    std::vector<double> d(static_cast<std::size_t>(best.subjects));
    long double s = 0.0L;
    for (int i = 0; i < best.subjects; ++i) {
      // The best model is compared with itself too, so the first row has difference 0.
      d[i] = models[m].points[i].elpd_loo - best.points[i].elpd_loo;
      s += d[i];
    }
    LooComparisonRow row;
    row.model = m;
    row.elpd_diff = static_cast<double>(s);
    // The error of the paired differences, not of the two totals: differences -2, 0, -1 sum to -3
    // with variance 1, so se_diff = sqrt(3) = 1.73.
    row.se_diff = std::sqrt(static_cast<double>(d.size()) * variance_of(d));
    row.elpd_loo = models[m].elpd_loo.estimate;
    row.se_elpd_loo = models[m].elpd_loo.se;
    row.p_loo = models[m].p_loo.estimate;
    row.looic = models[m].looic.estimate;
    rows.push_back(row);
  }
  return rows;
}

std::string format_loo_compare(const std::vector<LooComparisonRow>& rows,
                               const std::vector<std::string>& labels) {
  // 5 is the length of the heading "model", the narrowest the first column may be.
  std::size_t w = 5;
  for (const auto& r : rows) w = std::max(w, labels[r.model].size());
  std::string out = pad_right("model", w) + "  elpd_diff  se_diff  elpd_loo  se_elpd_loo  p_loo   looic\n";
  for (const auto& r : rows)
    out += pad_right(labels[r.model], w) + "  " + pad_left(fixed(r.elpd_diff, 1), 9) + "  " +
           pad_left(fixed(r.se_diff, 1), 7) + "  " + pad_left(fixed(r.elpd_loo, 1), 8) + "  " +
           pad_left(fixed(r.se_elpd_loo, 1), 11) + "  " + pad_left(fixed(r.p_loo, 1), 5) + "  " +
           pad_left(fixed(r.looic, 1), 6) + "\n";
  return out;
}

}  // namespace mrb
