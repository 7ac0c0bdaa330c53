// Distribution tests of the generators with fixed seeds: uniformity of ran2, moments and
// distribution functions of the normal, gamma and truncated-normal deviates, categorical
// frequencies and the covariance of the multivariate normal draws.
//
// Tolerances: moment checks allow 4.5 standard errors of the Monte Carlo estimate (two-sided
// tail probability about 7e-6 each). Kolmogorov-Smirnov checks use the asymptotic critical value
// sqrt(-ln(alpha/2)/2)/sqrt(n) at alpha = 1e-4, i.e. 2.2253/sqrt(n). Chi-square checks use the
// upper 1e-4 quantile of the chi-square law with the test's degrees of freedom, from GSL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_rng.h>

#include "numeric/chol.h"
#include "numeric/random.h"
#include "support/test_support.h"

namespace {

using namespace mrb;

constexpr double kAlpha = 1e-4;
const double kKsCoef = std::sqrt(-std::log(kAlpha / 2.0) / 2.0);  // 2.2253

double chi2_critical(int df) { return gsl_cdf_chisq_Qinv(kAlpha, df); }

// Kolmogorov-Smirnov distance between the sample and the distribution function F.
double ks_distance(std::vector<double> x, const std::function<double(double)>& F) {
  std::sort(x.begin(), x.end());
  const double n = static_cast<double>(x.size());
  double d = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double f = F(x[i]);
    d = std::max({d, f - i / n, (i + 1) / n - f});
  }
  return d;
}

void expect_ks(const std::vector<double>& x, const std::function<double(double)>& F,
               const std::string& what) {
  const double crit = kKsCoef / std::sqrt(static_cast<double>(x.size()));
  EXPECT_LT(ks_distance(x, F), crit) << what;
}

// Distribution function of the standard normal truncated to [a, b] (b may be +inf, a -inf),
// through upper tails when the interval lies above 0 so that deep tails keep their precision.
std::function<double(double)> truncated_cdf(double a, double b) {
  if (a > 0) {
    const double qa = gsl_cdf_ugaussian_Q(a), qb = std::isinf(b) ? 0.0 : gsl_cdf_ugaussian_Q(b);
    return [=](double z) { return (qa - gsl_cdf_ugaussian_Q(z)) / (qa - qb); };
  }
  const double pa = std::isinf(a) ? 0.0 : gsl_cdf_ugaussian_P(a);
  const double pb = std::isinf(b) ? 1.0 : gsl_cdf_ugaussian_P(b);
  return [=](double z) { return (gsl_cdf_ugaussian_P(z) - pa) / (pb - pa); };
}

struct Moments {
  double mean = 0, var = 0;
};
Moments moments(const std::vector<double>& x) {
  Moments m;
  for (double v : x) m.mean += v;
  m.mean /= x.size();
  for (double v : x) m.var += (v - m.mean) * (v - m.mean);
  m.var /= (x.size() - 1);
  return m;
}

// A fresh (load-time) ran2 stream whose state word is `word`.
Ran2 stream_at(int64_t word) {
  Ran2 g;
  g.dum = word;
  return g;
}

TEST(Ran2Stat, EqualFrequenciesInOneHundredBins) {
  Ran2 s = stream_at(-13579);
  const int bins = 100, n = 1000000;
  std::vector<int> count(bins, 0);
  for (int i = 0; i < n; ++i) ++count[static_cast<int>(ran2(s) * bins)];
  const double e = static_cast<double>(n) / bins;
  double chi2 = 0.0;
  for (int c : count) chi2 += (c - e) * (c - e) / e;
  EXPECT_LT(chi2, chi2_critical(bins - 1));
}

TEST(Ran2Stat, ConsecutivePairsFillTheSquareEvenly) {
  Ran2 s = stream_at(-24680);
  const int k = 20, n = 400000;
  std::vector<int> count(k * k, 0);
  for (int i = 0; i < n; ++i) {
    const int a = static_cast<int>(ran2(s) * k), b = static_cast<int>(ran2(s) * k);
    ++count[a + k * b];
  }
  const double e = static_cast<double>(n) / (k * k);
  double chi2 = 0.0;
  for (int c : count) chi2 += (c - e) * (c - e) / e;
  EXPECT_LT(chi2, chi2_critical(k * k - 1));
}

TEST(GasdevStat, StandardNormalMomentsAndDistribution) {
  Ran2 s = stream_at(-777);
  const int n = 400000;
  std::vector<double> x(n);
  for (double& v : x) v = gasdev(s);
  const Moments m = moments(x);
  // SE of the mean 1/sqrt(n); of the variance sqrt(2/n) (normal fourth moment 3).
  EXPECT_NEAR(m.mean, 0.0, 4.5 / std::sqrt(n));
  EXPECT_NEAR(m.var, 1.0, 4.5 * std::sqrt(2.0 / n));
  expect_ks(x, [](double z) { return gsl_cdf_ugaussian_P(z); }, "gasdev");
  // The two deviates of one pair are independent: correlation SE 1/sqrt(n/2).
  double c = 0.0;
  for (int i = 0; i + 1 < n; i += 2) c += x[i] * x[i + 1];
  EXPECT_NEAR(c / (n / 2), 0.0, 4.5 / std::sqrt(n / 2.0));
}

TEST(GamdevStat, MomentsAndDistributionOverShapes) {
  const int n = 100000;
  for (int a : {1, 2, 3, 5, 6, 8, 15, 50}) {
    Ran2 s = stream_at(-1000 - a);
    std::vector<double> x(n);
    for (double& v : x) v = gamdev(a, s);
    const Moments m = moments(x);
    // Gamma(a, 1): mean a, variance a, fourth central moment 3a^2 + 6a, so the SE of the
    // sample variance is sqrt((2a^2 + 6a)/n).
    EXPECT_NEAR(m.mean, a, 4.5 * std::sqrt(a / static_cast<double>(n))) << "shape " << a;
    EXPECT_NEAR(m.var, a, 4.5 * std::sqrt((2.0 * a * a + 6.0 * a) / n)) << "shape " << a;
    expect_ks(x, [a](double z) { return gsl_cdf_gamma_P(z, a, 1.0); },
              "gamdev shape " + std::to_string(a));
  }
}

// An MT19937 generator seeded with `seed` and an environment of its own around it: console
// discarded, a fresh ran2 stream with state word ran_seed.
struct Gsl {
  explicit Gsl(unsigned long seed, int64_t ran_seed = 0)
      : r(gsl_rng_alloc(gsl_rng_mt19937)), ran(stream_at(ran_seed)), env(host, ran, r) {
    gsl_rng_set(r, seed);
  }
  ~Gsl() { gsl_rng_free(r); }
  Gsl(const Gsl&) = delete;
  Gsl& operator=(const Gsl&) = delete;
  gsl_rng* r;
  mrbt::SilentHost host;
  Ran2 ran;
  Env env;
};

TEST(TrunomStat, EachCaseMatchesTheTruncatedNormal) {
  struct Case {
    double as, bl;
    const char* path;
  };
  const Case cases[] = {
      {-1.0, 2.0, "uniform rejection, straddling 0"},
      {0.5, 3.0, "uniform rejection, above 0"},
      {-3.0, -0.2, "uniform rejection, below 0"},
      {-7.9, 7.9, "uniform rejection, nearly the whole line"},
      {1.0, 1.1, "uniform rejection, narrow"},
      {-1.0, 9.0, "bl >= 8, Gaussian one-sided draws"},
      {2.0, 8.0, "bl >= 8 at the threshold, exponential one-sided draws"},
      {9.0, 9.5, "bl >= 8, both bounds in the far tail"},
      {8.5, 30.0, "bl >= 8, deep upper tail"},
      {-9.0, 3.0, "as <= -8, mirrored Gaussian draws"},
      {-8.0, -2.0, "as <= -8 at the threshold, mirrored exponential draws"},
      {-30.0, -9.0, "as <= -8, deep lower tail"},
  };
  const int n = 200000;
  unsigned long seed = 100;
  for (const Case& c : cases) {
    Gsl g(seed++);
    std::vector<double> x(n);
    for (double& v : x) v = truncated_normal(g.env, c.as, c.bl);
    const double lo = c.as, hi = c.bl;
    // Deep lower tails: mirror to the upper tail for an accurate distribution function.
    if (hi < 0.0) {
      std::vector<double> y(n);
      for (int i = 0; i < n; ++i) y[i] = -x[i];
      expect_ks(y, truncated_cdf(-hi, -lo), c.path);
    } else {
      expect_ks(x, truncated_cdf(lo, hi), c.path);
    }
  }
}

TEST(OnetnStat, OneSidedTruncationAboveAndBelowZero) {
  const int n = 200000;
  unsigned long seed = 900;
  for (double a : {0.0, 0.5, 2.0, 5.0, -0.5, -2.0}) {
    Gsl g(seed++);
    std::vector<double> x(n);
    for (double& v : x) v = normal_above(g.r, a);
    expect_ks(x, truncated_cdf(a, INFINITY), "onetn a=" + std::to_string(a));
    // Mean of the lower-truncated normal: phi(a) / Q(a); variance 1 + a*lambda - lambda^2.
    const double lambda = std::exp(-0.5 * a * a) / std::sqrt(2 * M_PI) / gsl_cdf_ugaussian_Q(a);
    const double var = 1.0 + a * lambda - lambda * lambda;
    EXPECT_NEAR(moments(x).mean, lambda, 4.5 * std::sqrt(var / n)) << a;
  }
}

TEST(MultinormStat, FrequenciesProportionalToWeights) {
  Gsl g(4242);
  const double w[] = {1, 2, 0, 3, 4};
  const int n = 200000;
  std::vector<int> count(5, 0);
  for (int i = 0; i < n; ++i) ++count[draw_category(g.env, w, 5)];
  EXPECT_EQ(count[2], 0);
  double chi2 = 0.0;
  for (int k : {0, 1, 3, 4}) {
    const double e = n * w[k] / 10.0;
    chi2 += (count[k] - e) * (count[k] - e) / e;
  }
  EXPECT_LT(chi2, chi2_critical(3));
}

// Sample covariance of n draws against S; SE of entry (i, j) is sqrt((S_ii S_jj + S_ij^2)/n)
// for a Gaussian sample with known zero/given mean.
void expect_covariance(const std::vector<double>& draws, const double* mean, const double* S,
                       int d, int n, const char* what) {
  for (int i = 0; i < d; ++i) {
    double m = 0.0;
    for (int t = 0; t < n; ++t) m += draws[t * d + i];
    m /= n;
    EXPECT_NEAR(m, mean[i], 4.5 * std::sqrt(S[i + i * d] / n)) << what << " mean " << i;
    for (int j = 0; j <= i; ++j) {
      double c = 0.0;
      for (int t = 0; t < n; ++t) c += (draws[t * d + i] - mean[i]) * (draws[t * d + j] - mean[j]);
      c /= n;
      const double se = std::sqrt((S[i + i * d] * S[j + j * d] + S[i + j * d] * S[i + j * d]) / n);
      EXPECT_NEAR(c, S[i + j * d], 4.5 * se) << what << " cov " << i << "," << j;
    }
  }
}

const double kS3[] = {4.0, 1.2, -0.6, 1.2, 2.0, 0.5, -0.6, 0.5, 1.0};

TEST(MultivariateNormalStat, MvrnormHasTheGivenMeanAndCovariance) {
  // draw_mvnormal draws from the ran2 stream only.
  Gsl g(1, -8642);
  const int d = 3, n = 100000;
  const double mean[] = {1.0, -2.0, 0.5};
  double L[9], out[3];
  std::vector<double> draws(n * d);
  for (int t = 0; t < n; ++t) {
    draw_mvnormal(g.env, kS3, L, mean, d, d, out);
    for (int i = 0; i < d; ++i) draws[t * d + i] = out[i];
  }
  expect_covariance(draws, mean, kS3, d, n, "draw_mvnormal");
}

TEST(MultivariateNormalStat, CentredDrawWithFactorHasTheCovariance) {
  int d = 3;
  const int n = 100000;
  double L[9];
  Gsl g(1357);
  banded_cholesky(g.env, kS3, L, &d, &d);
  const double zero[] = {0, 0, 0};
  double out[3];
  std::vector<double> draws(n * d);
  for (int t = 0; t < n; ++t) {
    centred_mvnormal(g.env, L, out, nullptr, d);
    for (int i = 0; i < d; ++i) draws[t * d + i] = out[i];
  }
  expect_covariance(draws, zero, kS3, d, n, "centred_mvnormal");
}

}  // namespace
