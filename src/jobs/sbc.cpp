// Simulation-based calibration: the uniformity checks of ranks (chi-square over bins, the
// simultaneous ECDF band of Säilynoja, Bürkner and Vehtari 2022) and the thinning of draws.
#include "jobs/sbc.h"

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_roots.h>

#include <algorithm>
#include <cmath>

#include "base/error.h"

namespace mrb {

// These functions test whether ranks are uniform and pick the draws from which ranks are made.
// test_rank_uniformity bins the ranks for a chi-square test, asks rank_points where to evaluate
// the ECDF, and compares the counts there with the band from ecdf_band. That band comes from a
// search over the pointwise level gamma: each trial turns gamma into integer bounds through
// binomial_quantile and measures their joint coverage with band_probability. Points must increase
// and stay below 1 throughout, and no state outlives a call.
int binomial_quantile(double q, int n, double p) {
  if (q <= 0) return 0;
  if (p <= 0) return 0;
  if (p >= 1) return n;
  // Start near the normal approximation and walk to the exact answer.
  const double sd = std::sqrt(n * p * (1 - p));
  // With q clamped away from 0 and 1 the normal quantile stays finite, so the cast to int is
  // defined. For q = 0.025, n = 10, p = 0.5 the start is floor(5 - 3.1) = 1; P(X <= 1) = 0.011 is
  // too small and P(X <= 2) = 0.055 is enough, so the answer is 2.
  int k = static_cast<int>(std::floor(n * p + sd * gsl_cdf_ugaussian_Pinv(std::min(std::max(q, 1e-300), 1 - 1e-16))));
  k = std::min(std::max(k, 0), n);
  while (k > 0 && gsl_cdf_binomial_P(static_cast<unsigned>(k - 1), p, static_cast<unsigned>(n)) >= q) --k;
  while (k < n && gsl_cdf_binomial_P(static_cast<unsigned>(k), p, static_cast<unsigned>(n)) < q) ++k;
  return k;
}

double band_probability(int n, const std::vector<double>& z, const std::vector<int>& lower,
                        const std::vector<int>& upper) {
  // prob[k]: probability that the count at the current point is k and every earlier count was
  // inside its bounds.
  std::vector<double> prob(static_cast<std::size_t>(n) + 1, 0.0), next(prob.size());
  prob[0] = 1.0;  // at z = 0 the count is 0
  int lo_prev = 0, hi_prev = 0;
  double z_prev = 0;
  for (std::size_t i = 0; i < z.size(); ++i) {
    // This is the chance that a value known to lie above z_prev falls at or below z[i]. For points
    // 0.25 and then 0.5 it is 0.25 / 0.75 = 1/3. A point equal to 1 followed by another would
    // divide by zero.
    const double step = (z[i] - z_prev) / (1 - z_prev);
    std::fill(next.begin(), next.end(), 0.0);
    const int lo = std::max(lower[i], 0), hi = std::min(upper[i], n);
    for (int k = lo_prev; k <= hi_prev; ++k) {
      const double pk = prob[static_cast<std::size_t>(k)];
      if (pk == 0) continue;
      // Counts never fall from one point to the next, so m starts at k. Mass that would land
      // outside [lo, hi] is dropped, which is how paths that leave the band lose their
      // probability.
      for (int m = std::max(k, lo); m <= hi; ++m)
        next[static_cast<std::size_t>(m)] +=
            pk * gsl_ran_binomial_pdf(static_cast<unsigned>(m - k), step, static_cast<unsigned>(n - k));
    }
    prob.swap(next);
    lo_prev = lo;
    // If the bounds cross (hi < lo), the range shrinks to the single index lo, whose probability
    // is zero, so the total comes out as 0.
    hi_prev = std::max(lo, hi);
    z_prev = z[i];
  }
  double total = 0;
  for (int k = lo_prev; k <= hi_prev; ++k) total += prob[static_cast<std::size_t>(k)];
  return total;
}

namespace {

void bounds_for(int n, const std::vector<double>& z, double gamma, std::vector<int>* lo, std::vector<int>* hi) {
  lo->resize(z.size());
  hi->resize(z.size());
  for (std::size_t i = 0; i < z.size(); ++i) {
    (*lo)[i] = binomial_quantile(gamma / 2, n, z[i]);
    (*hi)[i] = binomial_quantile(1 - gamma / 2, n, z[i]);
  }
}

struct BandProblem {
  int n;
  const std::vector<double>* z;
  double target;  // 1 - alpha
};

// Coverage minus its target as a function of log(gamma), for GSL's root solver.
double coverage_gap(double log_gamma, void* params) {
  // GSL passes the problem as a void pointer; it must point to a live BandProblem, whose z is
  // borrowed from the caller of ecdf_band.
  const BandProblem* b = static_cast<const BandProblem*>(params);
  std::vector<int> lo, hi;
  bounds_for(b->n, *b->z, std::exp(log_gamma), &lo, &hi);
  return band_probability(b->n, *b->z, lo, hi) - b->target;
}

}  // namespace

EcdfBand ecdf_band(int n, const std::vector<double>& z, double alpha) {
  EcdfBand band;
  band.n = n;
  band.alpha = alpha;
  band.z = z;
  BandProblem prob{n, &z, 1 - alpha};
  gsl_function f{coverage_gap, &prob};
  double a = std::log(alpha), b = a;
  double gamma = alpha;
  // A single point already has enough coverage at gamma = alpha, so no search is run and gamma
  // stays alpha. With more points the joint coverage can fall short, and gamma has to shrink.
  if (coverage_gap(a, &prob) < 0) {
    // Find a lower end with enough coverage, then bisect: the coverage is a decreasing step
    // function of gamma, so the solver ends at a jump; its lower end keeps the coverage.
    a = b - 2;
    while (coverage_gap(a, &prob) < 0 && a > -700) a -= 4;
    gsl_root_fsolver* s = gsl_root_fsolver_alloc(gsl_root_fsolver_bisection);
    if (!s) fail("mrbridge:alloc", "out of memory: could not create a root solver");
    // GSL's default handler aborts the program on an error, such as an interval without a sign
    // change. It is switched off for the search and the previous one is put back afterwards, since
    // the setting is global.
    gsl_error_handler_t* old = gsl_set_error_handler_off();
    gsl_root_fsolver_set(s, &f, a, b);
    for (int it = 0; it < 200; ++it) {
      if (gsl_root_fsolver_iterate(s) != GSL_SUCCESS) break;
      const double lo = gsl_root_fsolver_x_lower(s), hi = gsl_root_fsolver_x_upper(s);
      if (gsl_root_test_interval(lo, hi, 1e-9, 1e-9) == GSL_SUCCESS) break;
    }
    double lo = gsl_root_fsolver_x_lower(s);
    gsl_root_fsolver_free(s);
    gsl_set_error_handler(old);
    // The solver keeps a sign change; make sure the end taken has the coverage.
    while (coverage_gap(lo, &prob) < 0) lo -= 1e-6;
    gamma = std::exp(lo);
  }
  band.gamma = gamma;
  bounds_for(n, z, gamma, &band.lower, &band.upper);
  band.coverage = band_probability(n, z, band.lower, band.upper);
  return band;
}

std::vector<int> rank_points(int L, int max_points) {
  std::vector<int> pts;
  if (L < 1) return pts;
  if (L <= max_points) {
    for (int j = 1; j <= L; ++j) pts.push_back(j);
    return pts;
  }
  for (int i = 1; i <= max_points; ++i) {
    // For L = 100 and max_points = 4 the products 20.2, 40.4, 60.6 and 80.8 round to 20, 40, 61
    // and 81. The test below keeps the points inside 1 ... L and strictly increasing.
    const int j = static_cast<int>(std::lround(static_cast<double>(i) * (L + 1) / (max_points + 1)));
    if (j >= 1 && j <= L && (pts.empty() || j > pts.back())) pts.push_back(j);
  }
  return pts;
}

RankUniformity test_rank_uniformity(const std::vector<int>& ranks, int L, int bins, double alpha_each) {
  RankUniformity u;
  u.n = static_cast<int>(ranks.size());
  u.L = L;
  u.bins = bins = std::min(std::max(bins, 2), L + 1);
  u.alpha_each = alpha_each;
  // Integer edges make bins of nearly equal width: L = 10 with 3 bins gives 0, 3, 7, 11. The
  // product is taken in long long so that it cannot overflow an int.
  for (int b = 0; b <= bins; ++b) u.bin_edges.push_back(static_cast<int>(static_cast<long long>(b) * (L + 1) / bins));
  u.bin_counts.assign(static_cast<std::size_t>(bins), 0);
  for (int r : ranks) {
    // The first edge above r closes its bin, so with edges 0, 3, 7, 11 rank 3 goes to bin 1. The
    // clamp on the next line puts a rank outside 0 ... L into an end bin.
    const int b = static_cast<int>(std::upper_bound(u.bin_edges.begin(), u.bin_edges.end(), r) - u.bin_edges.begin()) - 1;
    ++u.bin_counts[static_cast<std::size_t>(std::min(std::max(b, 0), bins - 1))];
  }
  u.chi2 = 0;
  for (int b = 0; b < bins; ++b) {
    const double e = static_cast<double>(u.n) * (u.bin_edges[b + 1] - u.bin_edges[b]) / (L + 1);
    u.bin_expected.push_back(e);
    if (e > 0) u.chi2 += (u.bin_counts[b] - e) * (u.bin_counts[b] - e) / e;
  }
  u.chi2_p = u.n > 0 ? gsl_cdf_chisq_Q(u.chi2, bins - 1) : 1.0;
  if (u.n > 0) {
    u.points = rank_points(L, std::max(1, std::min(u.n, 200)));
    std::vector<double> z;
    for (int j : u.points) z.push_back(static_cast<double>(j) / (L + 1));
    u.band = ecdf_band(u.n, z, alpha_each);
    for (std::size_t i = 0; i < u.points.size(); ++i) {
      int below = 0;
      for (int r : ranks)
        if (r < u.points[i]) ++below;
      u.ecdf_counts.push_back(below);
      if (below < u.band.lower[i] || below > u.band.upper[i]) u.ecdf_inside = false;
    }
  }
  // With no ranks the p-value is 1 and ecdf_inside keeps its default, so uniform is true; callers
  // have to look at n to tell this from a passed test.
  u.uniform = u.chi2_p >= alpha_each && u.ecdf_inside;
  return u;
}

std::vector<double> thin_evenly(const std::vector<double>& series, int L) {
  const std::size_t n = series.size();
  if (L <= 0) return {};
  if (n <= static_cast<std::size_t>(L)) return series;
  std::vector<double> out;
  // For n = 10 and L = 4 the indices are 1, 4, 6 and 9.
  for (int j = 0; j < L; ++j) out.push_back(series[(static_cast<std::size_t>(j) + 1) * n / static_cast<std::size_t>(L) - 1]);
  return out;
}

}  // namespace mrb
