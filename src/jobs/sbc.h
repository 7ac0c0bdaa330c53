// Simulation-based calibration (`mrbridge sbc`): ranks of true values among thinned posterior
// draws, after Talts, Betancourt, Simpson, Vehtari and Gelman (2018), "Validating Bayesian
// inference algorithms with simulation-based calibration", arXiv:1804.06788, and their
// uniformity checks: a chi-square test over bins and the simultaneous ECDF band of Säilynoja,
// Bürkner and Vehtari (2022), "Graphical test for discrete uniformity and its applications in
// goodness-of-fit evaluation and multiple sample comparison", Statistics and Computing 32:32.
//
// The band: for N ranks and evaluation points 0 < z_1 < ... < z_K < 1, N F(z_i) (F the ECDF)
// is Binomial(N, z_i) under uniformity, and given N F(z_{i-1}) = k the increment
// N F(z_i) - k is Binomial(N - k, (z_i - z_{i-1}) / (1 - z_{i-1})). The pointwise level gamma
// gives bounds [Bin^-1(gamma/2; N, z_i), Bin^-1(1 - gamma/2; N, z_i)]; the probability that
// all K counts stay inside is computed exactly by carrying the distribution of the count from
// point to point through those conditional binomials (the paper's optimisation method), and
// gamma is chosen by root finding so that it equals 1 - alpha (the largest gamma whose
// simultaneous coverage is at least 1 - alpha, the coverage being a step function of gamma).
#pragma once

#include <string>
#include <vector>

namespace mrb {

// Simultaneous 1 - alpha band of the ECDF of n uniform values at the points z (increasing,
// inside (0, 1)). lower[i] and upper[i] bound the count n F(z_i) (inclusive).
struct EcdfBand {
  int n = 0;
  double alpha = 0, gamma = 0;  // simultaneous level asked for, pointwise level found
  double coverage = 0;          // exact simultaneous coverage of the band (>= 1 - alpha)
  std::vector<double> z;
  std::vector<int> lower, upper;
};
EcdfBand ecdf_band(int n, const std::vector<double>& z, double alpha);
// Probability that n F(z_i) lies in [lower_i, upper_i] for every i under uniformity (the exact
// recursion above). lower, upper: one bound per point of z.
double band_probability(int n, const std::vector<double>& z, const std::vector<int>& lower,
                        const std::vector<int>& upper);
// Smallest k with P(Binomial(n, p) <= k) >= q.
int binomial_quantile(double q, int n, double p);

// Evaluation points of the ECDF of ranks in 0 ... L: z = j / (L + 1) for at most max_points
// values of j in 1 ... L spread evenly (all of them when L <= max_points). Under uniform ranks,
// F(j / (L + 1)) is the fraction of ranks below j.
std::vector<int> rank_points(int L, int max_points);

// Uniformity of n ranks in 0 ... L.
struct RankUniformity {
  int n = 0, L = 0, bins = 0;
  std::vector<int> bin_counts;        // ranks per bin; bin b holds ranks [edge_b, edge_b+1)
  std::vector<int> bin_edges;         // bins + 1 edges, from 0 to L + 1
  std::vector<double> bin_expected;   // n * (edge_b+1 - edge_b) / (L + 1)
  double chi2 = 0, chi2_p = 1;        // statistic and p-value with bins - 1 degrees of freedom
  std::vector<int> points;            // ECDF points j (ranks below j counted)
  std::vector<int> ecdf_counts;       // ranks below each point
  EcdfBand band;                      // at level alpha_each
  bool ecdf_inside = true;            // every count inside the band
  double alpha_each = 0;              // level of each of the two tests
  bool uniform = true;                // both tests pass at alpha_each
};
// ranks: n values in 0 ... L. bins in 2 ... L + 1. alpha_each: level of each test.
RankUniformity test_rank_uniformity(const std::vector<int>& ranks, int L, int bins, double alpha_each);

// L draws spread evenly over a series (index floor((j + 1) n / L) - 1, j = 0 ... L - 1, so the
// last draw is always among them); all of them when n <= L.
std::vector<double> thin_evenly(const std::vector<double>& series, int L);

}  // namespace mrb
