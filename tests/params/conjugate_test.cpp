// Tests of the conjugate draws: values, draw order, switches, slots read and failures.
#include <gtest/gtest.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "meas_fixture.h"
#include "numeric/random.h"
#include "params/conjugate.h"
#include "support/test_support.h"

namespace {

using paramst::item_posterior;
using paramst::ItemPosterior;
using paramst::MeasData;

// A fresh generator: ran2 and gasdev state as after loading, with the seed word -seed.
mrb::Ran2 fresh(int64_t seed) {
  mrb::Ran2 r;
  r.dum = -seed;
  return r;
}

// The next deviates of a stream, showing where it stands (the cached normal included).
struct Next {
  double normal, uniform;
};
Next next_of(mrb::Ran2& st) {
  Next n;
  n.normal = mrb::gasdev(st);
  n.uniform = mrb::ran2(st);
  return n;
}

void call_newmu(const MeasData& m, std::vector<double>& out, mrb::Ran2& st) {
  mrb::draw_intercepts(m.data(), m.Lamb.data(), m.SIG.data(), out.data(), st);
}

// With the scratch of a sequence of calls (an analysis keeps one for all items) or a fresh one.
void call_newsy(MeasData& m, int i, double sig_free, int E, mrb::Ran2& st,
                mrb::ConjugateScratch& sc, gsl_rng* gsl = nullptr) {
  mrb::draw_item_variance_and_loadings(m.data(), mrb::ItemDraw{i, sig_free, E, m.yadj.data()},
                                       m.Lamb.data(), m.SIG.data(), st, sc, gsl);
}

// A GSL generator seeded with `seed`, freed with the object.
struct Gsl {
  explicit Gsl(unsigned long seed) : r(gsl_rng_alloc(gsl_rng_mt19937)) { gsl_rng_set(r, seed); }
  ~Gsl() { gsl_rng_free(r); }
  Gsl(const Gsl&) = delete;
  Gsl& operator=(const Gsl&) = delete;
  gsl_rng* r;
};
void call_newsy(MeasData& m, int i, double sig_free, int E, mrb::Ran2& st) {
  mrb::ConjugateScratch sc;
  call_newsy(m, i, sig_free, E, st, sc);
}

TEST(Newmu, FreeItemsTakeOneNormalEachInOrder) {
  MeasData m({2, 3, 0, 1});  // a subject without segments; slot 0 and unused slots are NaN
  mrb::Ran2 st = fresh(17);
  const double z0 = mrb::gasdev(st), z2 = mrb::gasdev(st);
  const Next want = next_of(st);

  std::vector<double> out = {-7.0, -8.0, -9.0};
  st = fresh(17);
  call_newmu(m, out, st);
  const Next got = next_of(st);
  EXPECT_EQ(got.normal, want.normal);
  EXPECT_EQ(got.uniform, want.uniform);

  double M, V;
  paramst::mu_posterior(m, 0, &M, &V);
  EXPECT_REL_NEAR(out[0], std::sqrt(V) * z0 + M, 1e-13);
  EXPECT_EQ(out[1], -8.0);  // mu_free = 0: untouched
  paramst::mu_posterior(m, 2, &M, &V);
  EXPECT_REL_NEAR(out[2], std::sqrt(V) * z2 + M, 1e-13);
}

TEST(Newmu, HeldItemsTakeNoDraw) {
  MeasData m({2, 3});
  m.mu_free = {0.0, 0.0, 0.0};
  mrb::Ran2 st = fresh(5);
  const Next want = next_of(st);
  std::vector<double> out = {1.0, 2.0, 3.0};
  st = fresh(5);
  call_newmu(m, out, st);
  const Next got = next_of(st);
  EXPECT_EQ(got.normal, want.normal);
  EXPECT_EQ(got.uniform, want.uniform);
  EXPECT_EQ(out, (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST(Newmu, VagueInterceptPriorCentresOnTheMeanResidual) {
  MeasData m({3, 2, 4});
  m.mu_prior[m.ny + 0] = 1e12;
  mrb::Ran2 st = fresh(3);
  const double z = mrb::gasdev(st);
  double S = 0.0;
  for (int j = 0; j < m.nsub; ++j)
    for (int v = 1; v <= m.nseg[j]; ++v)
      S += m.yobs_at(0, j, v) - m.Lamb[0] * m.eta_at(0, j, v) - m.Lamb[m.ny] * m.eta_at(1, j, v);
  std::vector<double> out(3, 0.0);
  st = fresh(3);
  call_newmu(m, out, st);
  EXPECT_REL_NEAR(out[0], S / m.ntot + std::sqrt(m.SIG[0] / m.ntot) * z, 1e-9);
}

struct SyCase {
  const char* name;
  std::vector<int> nseg;
  int item;
  int E;
  double sig_free;
  double alpha;  // shape of the item's prior
};

// Every combination that changes what is drawn: odd / even ntot, error variance drawn or held,
// two, one or no free loadings, a prior shape that is not whole (GSL's gamma deviate of shape
// floor(ntot/2) + alpha in place of gamdev), components out of order.
TEST(Newsy, DrawsMatchTheConjugatePosteriorOfTheReplayedDeviates) {
  const SyCase cases[] = {
      {"odd ntot, two loadings", {2, 3, 0}, 0, 2, 1.0, 2.0},
      {"even ntot, two loadings", {2, 2, 0}, 0, 2, 1.0, 2.0},
      {"odd ntot, reversed components", {1, 3, 1}, 1, 2, 1.0, 3.0},
      {"even ntot, one loading", {4, 2}, 2, 1, 1.0, 1.0},
      {"odd ntot, fractional shape", {2, 3}, 2, 1, 1.0, 2.7},
      {"even ntot, fractional shape", {2, 2, 1, 1}, 0, 2, 1.0, 0.6},
      {"odd ntot, no loadings", {2, 1, 2}, 0, 0, 1.0, 2.0},
      {"even ntot, no loadings", {2, 2}, 1, 0, 1.0, 4.0},
      {"variance held, two loadings", {2, 3, 0}, 0, 2, 2.0, 2.0},
      {"variance held, one loading", {2, 2}, 2, 1, 0.0, 2.0},
  };
  mrb::ConjugateScratch shared;  // one for all cases: sizes change from call to call
  for (const SyCase& c : cases) {
    SCOPED_TRACE(c.name);
    MeasData m(c.nseg);
    m.sig_prior[c.item] = c.alpha;
    const ItemPosterior p = item_posterior(m, c.item, c.E);
    const std::vector<double> lamb0 = m.Lamb, sig0 = m.SIG;

    // Replay: [one normal, if ntot is odd] one gamma, then E normals.
    mrb::Ran2 st = fresh(29);
    Gsl replay(31);
    const bool whole = c.alpha == std::floor(c.alpha);
    auto gamma = [&](double order) {
      return whole ? mrb::gamdev(static_cast<int>(order), st) : gsl_ran_gamma(replay.r, order, 1.0);
    };
    double sig = m.SIG[c.item];
    if (c.sig_free == 1.0) {
      if (m.ntot % 2 == 1) {
        const double z = mrb::gasdev(st);
        sig = p.B / (gamma((m.ntot - 1) / 2 + c.alpha) + 0.5 * z * z);
      } else {
        sig = p.B / gamma(m.ntot / 2 + c.alpha);
      }
    }
    double z[2] = {0, 0};
    for (int r = 0; r < c.E; ++r) z[r] = mrb::gasdev(st);
    const Next want = next_of(st);
    const double want_gsl = gsl_rng_uniform(replay.r);

    st = fresh(29);
    Gsl gsl(31);
    call_newsy(m, c.item, c.sig_free, c.E, st, shared, gsl.r);
    const Next got = next_of(st);
    EXPECT_EQ(got.normal, want.normal);
    EXPECT_EQ(got.uniform, want.uniform);
    EXPECT_EQ(gsl_rng_uniform(gsl.r), want_gsl);

    EXPECT_REL_NEAR(m.SIG[c.item], sig, 1e-12);
    for (int i = 0; i < m.ny; ++i) {
      if (i != c.item) {
        EXPECT_EQ(m.SIG[i], sig0[i]);
      }
    }
    std::vector<double> lamb = lamb0;
    for (int r = 0; r < c.E; ++r) {
      double s = 0.0;
      for (int q = 0; q < c.E; ++q) s += p.L[r + 2 * q] * z[q];
      lamb[c.item + m.ny * p.comp[r]] = p.t[r] + std::sqrt(sig) * s;
    }
    for (std::size_t k = 0; k < lamb.size(); ++k) {
      if (lamb[k] == lamb0[k])
        EXPECT_EQ(m.Lamb[k], lamb0[k]) << "loading " << k << " is not free";
      else
        EXPECT_REL_NEAR(m.Lamb[k], lamb[k], 1e-12);
    }
  }
}

TEST(Newsy, HeldVarianceWithoutLoadingsLeavesTheItemAndTheStream) {
  MeasData m({2, 3});
  mrb::Ran2 st = fresh(11);
  const Next want = next_of(st);
  const std::vector<double> lamb0 = m.Lamb, sig0 = m.SIG;
  st = fresh(11);
  call_newsy(m, 1, 0.5, 0, st);
  const Next got = next_of(st);
  EXPECT_EQ(got.normal, want.normal);
  EXPECT_EQ(got.uniform, want.uniform);
  EXPECT_EQ(m.Lamb, lamb0);
  EXPECT_EQ(m.SIG, sig0);
}

TEST(Newsy, ShapeBelowOneEndsWithTheGammaError) {
  // ntot = 1 with alpha = 0: shape 0 after the extra normal.
  MeasData m({1});
  m.sig_prior[0] = 0.0;
  mrb::Ran2 st = fresh(2);
  try {
    call_newsy(m, 0, 1.0, 2, st);
    FAIL() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_STREQ(e.what(), "Error in routine GAMDEV");
    EXPECT_EQ(e.id(), "mrbridge:gamdev");
  }
  // ntot = 0 with alpha = 0: shape 0 as well.
  MeasData m0({0, 0});
  m0.sig_prior[1] = 0.0;
  try {
    call_newsy(m0, 1, 1.0, 0, st);
    FAIL() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_STREQ(e.what(), "Error in routine GAMDEV");
  }
}

TEST(Newsy, PrecisionThatIsNotPositiveDefiniteEndsWithTheFactorisationError) {
  MeasData m({2, 3});
  m.lam_var[0] = -0.01;  // item 0, component 0: prior precision -100 swamps the cross-products
  mrb::Ran2 st = fresh(2);
  const std::vector<double> lamb0 = m.Lamb, sig0 = m.SIG;
  try {
    call_newsy(m, 0, 1.0, 2, st);
    FAIL() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_STREQ(e.what(), " choldc failed");
    EXPECT_EQ(e.id(), "mrbridge:choldc");
    EXPECT_EQ(e.exit_status(), mrb::kExitCholesky);
  }
  EXPECT_EQ(m.Lamb, lamb0);
  EXPECT_EQ(m.SIG, sig0);
}

}  // namespace
