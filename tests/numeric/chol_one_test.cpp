// The factorisations, solves, inverses and Gaussian kernels of order 1 (one state component)
// take a short way of their own; each must give what the general code gives, bit for bit, with
// the same console lines. The general code's answer for order 1 is read off an order-2 problem
// whose second component is separate and trivial (diag(a, 1), right-hand sides and means with
// 0 there): its first entries come from the same operations on the same values.
#include <gtest/gtest.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "numeric/chol.h"
#include "support/test_support.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Variances: ordinary ones over many scales, and the pivots that are not positive.
std::vector<double> variances() {
  std::vector<double> v;
  gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(r, 5);
  for (int k = 0; k < 2000; ++k) v.push_back(std::pow(10.0, -8.0 + 16.0 * gsl_rng_uniform(r)));
  gsl_rng_free(r);
  for (double x : {0.0, -0.0, -2.5, std::numeric_limits<double>::quiet_NaN(), 1.0, 0.25}) v.push_back(x);
  return v;
}

using Factor = void (*)(mrb::Env&, const double*, double*, const int*, const int*);
using Inverse = void (*)(mrb::Env&, const double*, double*, int);

TEST(OrderOne, FactorsSolvesAndInversesAreTheGeneralCodesBitForBit) {
  const struct { const char* name; Factor f; } factors[] = {
      {"banded_cholesky", mrb::banded_cholesky},
      {"for_draw", mrb::banded_cholesky_for_draw},
      {"for_inverse", mrb::banded_cholesky_for_inverse},
      {"for_bridge_covariance", mrb::banded_cholesky_for_bridge_covariance},
      {"for_posterior_precision", mrb::banded_cholesky_for_posterior_precision}};
  const struct { const char* name; Inverse f; } inverses[] = {
      {"spd_inverse", mrb::spd_inverse},
      {"of_bridge_covariance", mrb::spd_inverse_of_bridge_covariance},
      {"of_posterior_precision", mrb::spd_inverse_of_posterior_precision}};
  for (double a : variances()) {
    SCOPED_TRACE("a = " + std::to_string(a));
    const double A2[4] = {a, 0.0, 0.0, 1.0};
    const double A1[1] = {a};
    for (const auto& f : factors) {
      mrbt::TestEnv one, two;
      double L1[1] = {7.0}, L2[4] = {7.0, 7.0, 7.0, 7.0};
      int n1 = 1, n2 = 2;
      f.f(one.env, A1, L1, &n1, &n1);
      f.f(two.env, A2, L2, &n2, &n2);
      ASSERT_TRUE(same_bits(L1[0], L2[0])) << f.name << ": " << L1[0] << " vs " << L2[0];
      // The same messages (the order-2 matrix printed where a member prints A: its first line).
      const std::string t1 = one.text(), t2 = two.text();
      ASSERT_EQ(t1.empty(), t2.empty()) << f.name;
      if (!t1.empty()) {
        ASSERT_EQ(t2.compare(0, t1.find('\n') + 1, t1, 0, t1.find('\n') + 1), 0) << f.name;
      }
      // Forward substitution with that factor.
      for (double rhs : {1.0, -0.3, 2.5e7}) {
        mrbt::TestEnv s1, s2;
        double x1 = 9.0, x2[2] = {9.0, 9.0};
        const double r2[2] = {rhs, 0.0};
        mrb::forward_solve(s1.env, L1, &x1, &rhs, &n1, &n1);
        mrb::forward_solve(s2.env, L2, x2, r2, &n2, &n2);
        ASSERT_TRUE(same_bits(x1, x2[0])) << f.name << " rhs " << rhs;
        ASSERT_EQ(s1.text().empty(), s2.text().empty());
      }
    }
    for (const auto& f : inverses) {
      mrbt::TestEnv one, two;
      double I1[1] = {7.0}, I2[4] = {7.0, 7.0, 7.0, 7.0};
      f.f(one.env, A1, I1, 1);
      f.f(two.env, A2, I2, 2);
      ASSERT_TRUE(same_bits(I1[0], I2[0]) || (std::isnan(I1[0]) && std::isnan(I2[0])))
          << f.name << ": " << I1[0] << " vs " << I2[0];
      ASSERT_EQ(one.text().empty(), two.text().empty()) << f.name;
    }
  }
}

TEST(OrderOne, GaussianDrawAndLogDensityAreTheGeneralCodesBitForBit) {
  for (double a : variances()) {
    if (!(a > 0.0)) continue;
    SCOPED_TRACE("a = " + std::to_string(a));
    const double S2[4] = {a, 0.0, 0.0, 1.0};
    const double S1[1] = {a};
    for (double mean : {0.0, 1.5, -3.25}) {
      // The same generator: the order-1 draw uses the first normal, as the general code's first
      // component does.
      mrbt::TestEnv one(11, 3), two(11, 3);
      double L1[1], L2[4], out1[1], out2[2];
      const double m2[2] = {mean, 0.0};
      mrb::draw_mvnormal(one.env, S1, L1, &mean, 1, 1, out1);
      mrb::draw_mvnormal(two.env, S2, L2, m2, 2, 2, out2);
      ASSERT_TRUE(same_bits(out1[0], out2[0])) << out1[0] << " vs " << out2[0];
      ASSERT_TRUE(same_bits(L1[0], L2[0]));
      for (int logflag : {0, 1}) {
        double r1[1], s1[1], r2[2], s2[2];
        const double x2[2] = {out1[0] + 0.37, 0.0};
        const double x1 = x2[0];
        const double q1 = mrb::mvnormal_log_density(one.env, &x1, L1, &mean, r1, s1, 1, logflag);
        const double q2 = mrb::mvnormal_log_density(two.env, x2, L2, m2, r2, s2, 2, logflag);
        ASSERT_TRUE(same_bits(q1, q2)) << "logflag " << logflag << ": " << q1 << " vs " << q2;
      }
    }
  }
}

}  // namespace
