// Statistical tests of the conjugate draws against the exact moments of their posteriors.
#include <gtest/gtest.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "meas_fixture.h"
#include "numeric/random.h"
#include "params/conjugate.h"

namespace {

using paramst::item_posterior;
using paramst::ItemPosterior;
using paramst::MeasData;

// Every call takes fresh deviates, so the draws are independent and the standard error of a
// sample mean is sqrt(Var / N) with Var known in closed form from the exact law. Each check allows
// 4.5 standard errors (false-alarm probability about 7e-6 per check).
const double kZ = 4.5;

struct Moment {
  double sum = 0.0;
  int n = 0;
  void add(double x) { sum += x; ++n; }
  // The mean of the added values against its exact value, with the exact variance of one value.
  void expect(const std::string& what, double exact, double var) const {
    const double se = std::sqrt(var / n);
    EXPECT_LE(std::fabs(sum / n - exact), kZ * se)
        << what << ": mean " << sum / n << ", exact " << exact << ", standard error " << se;
  }
};

// Some measurements missing: item 0 at up to three occasions, item 2 at up to four (one of them
// a subject's only occasion), item 1 at none; cells past a subject's last occasion are unread.
void remove_some(MeasData& m, int adjusted_item) {
  const int cells[][3] = {{0, 0, 1}, {0, 0, 2}, {0, 2, 3}, {2, 1, 1}, {2, 2, 1}, {2, 2, 4}, {2, 3, 1}};
  for (const auto& c : cells) m.remove(c[0], c[1], c[2], c[0] == adjusted_item);
}

void intercepts_follow_their_normal_posterior(bool missing) {
  MeasData m({3, 2, 4, 1, 0});
  m.mu_free = {1.0, 1.0, -1.0};
  if (missing) remove_some(m, -1);
  double M[3], V[3];
  for (int i = 0; i < 3; ++i) paramst::mu_posterior(m, i, &M[i], &V[i]);
  mrb::Ran2 st;
  st.dum = -4711;
  Moment mean[3], sq[3];
  std::vector<double> out(3);
  const int N = 100000;
  for (int n = 0; n < N; ++n) {
    mrb::draw_intercepts(m.data(), m.Lamb.data(), m.SIG.data(), out.data(), st);
    for (int i = 0; i < 3; ++i) {
      mean[i].add(out[i]);
      sq[i].add((out[i] - M[i]) * (out[i] - M[i]));
    }
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("item " + std::to_string(i));
    mean[i].expect("mean", M[i], V[i]);
    sq[i].expect("variance", V[i], 2.0 * V[i] * V[i]);  // (x - M)^2 / V is chi-square(1)
  }
}

TEST(NewmuStat, InterceptsFollowTheirNormalPosterior) { intercepts_follow_their_normal_posterior(false); }
// Sums over the observed values, with each item's own count in the precision.
TEST(NewmuStat, InterceptsWithMissingItemsFollowTheirNormalPosterior) {
  intercepts_follow_their_normal_posterior(true);
}

struct SyCase {
  const char* name;
  std::vector<int> nseg;
  int item, E;
  double sig_free, alpha;
  bool missing = false;  // remove_some's measurements missing
};

TEST(NewsyStat, VarianceAndLoadingsFollowTheirConjugatePosterior) {
  const SyCase cases[] = {
      {"odd ntot, two loadings", {2, 3, 0}, 0, 2, 1.0, 2.0},
      {"even ntot, two reversed loadings", {2, 1, 3}, 1, 2, 1.0, 3.0},
      {"odd ntot, one loading", {4, 3}, 2, 1, 1.0, 2.0},
      {"odd ntot, no loadings", {2, 1, 2}, 0, 0, 1.0, 3.0},
      {"even ntot, no loadings", {3, 3}, 1, 0, 1.0, 2.0},
      {"variance held, two loadings", {2, 3, 0}, 0, 2, 2.0, 2.0},
      // Shapes that are not whole: GSL's gamma deviate, the odd count's half as for whole ones.
      {"shape 2.5, odd ntot, two loadings", {2, 3, 0}, 0, 2, 1.0, 2.5},
      {"shape 2.5, even ntot, one loading", {3, 3}, 2, 1, 1.0, 2.5},
      {"shape 0.7, odd ntot, no loadings", {2, 1, 2}, 0, 0, 1.0, 0.7},
      // Missing measurements: the sums over the item's observed values, its count in the shape.
      {"missing, item 0, two loadings", {2, 1, 4}, 0, 2, 1.0, 2.0, true},
      {"missing, item 2, one loading", {3, 1, 4, 1, 4}, 2, 1, 1.0, 3.0, true},
      {"missing, item 2, one loading, shape 2.5", {3, 1, 4, 1, 1}, 2, 1, 1.0, 2.5, true},
      {"missing, item 0, no loadings, shape 2.5", {2, 1, 4}, 0, 0, 1.0, 2.5, true},
      {"missing, variance held, two loadings", {2, 1, 4}, 0, 2, 2.0, 2.0, true},
  };
  for (const SyCase& c : cases) {
    SCOPED_TRACE(c.name);
    MeasData m(c.nseg);
    m.sig_prior[c.item] = c.alpha;
    if (c.missing) remove_some(m, c.item);
    const ItemPosterior p = item_posterior(m, c.item, c.E);
    const double sig0 = m.SIG[c.item];
    // 1/SIG ~ Gamma(a, rate B) with a = n/2 + alpha; SIG is inverse gamma.
    const double a = m.sample_size(c.item) / 2.0 + c.alpha, B = p.B;
    mrb::Ran2 st;
    st.dum = -977;
    gsl_rng* gsl = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(gsl, 979);
    mrb::ConjugateScratch sc;
    Moment prec, prec_sq, sig, u[2], uu[3];
    int held_changed = 0;
    const int N = 100000;
    for (int n = 0; n < N; ++n) {
      mrb::draw_item_variance_and_loadings(m.data(),
                                           mrb::ItemDraw{c.item, c.sig_free, c.E, m.yadj.data()},
                                           m.Lamb.data(), m.SIG.data(), st, sc, gsl);
      const double s = m.SIG[c.item];
      if (c.sig_free == 1.0) {
        prec.add(1.0 / s);
        prec_sq.add((1.0 / s - a / B) * (1.0 / s - a / B));
        sig.add(s);
      } else {
        held_changed += s != sig0;
      }
      // Standardised loadings: N(0, P) whatever SIG is.
      double z[2];
      for (int r = 0; r < c.E; ++r) {
        z[r] = (m.Lamb[c.item + m.ny * p.comp[r]] - p.t[r]) / std::sqrt(s);
        u[r].add(z[r]);
      }
      if (c.E == 2) {
        uu[0].add(z[0] * z[0]);
        uu[1].add(z[0] * z[1]);
        uu[2].add(z[1] * z[1]);
      } else if (c.E == 1) {
        uu[0].add(z[0] * z[0]);
      }
    }
    gsl_rng_free(gsl);
    if (c.sig_free == 1.0) {
      prec.expect("mean of 1/SIG", a / B, a / (B * B));
      prec_sq.expect("variance of 1/SIG", a / (B * B), (2 * a * a + 6 * a) / (B * B * B * B));
      sig.expect("mean of SIG", B / (a - 1), B * B / ((a - 1) * (a - 1) * (a - 2)));
    } else {
      EXPECT_EQ(held_changed, 0);
    }
    const double* P = p.P;  // 2 x 2 column-major
    if (c.E >= 1) {
      u[0].expect("loading 0 mean", 0.0, P[0]);
      uu[0].expect("loading 0 variance", P[0], 2 * P[0] * P[0]);
    }
    if (c.E == 2) {
      u[1].expect("loading 1 mean", 0.0, P[3]);
      uu[1].expect("loading covariance", P[1], P[0] * P[3] + P[1] * P[1]);
      uu[2].expect("loading 1 variance", P[3], 2 * P[3] * P[3]);
    }
  }
}

}  // namespace
