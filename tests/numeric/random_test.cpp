// Exact-behaviour tests of the generators: ran2 seeding and closed-form values, the gasdev cache,
// draw counts of gamdev, truncated-normal branches, categorical and centred normal draws.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include "numeric/env.h"
#include "numeric/random.h"
#include "support/test_support.h"

namespace {

using namespace mrb;

constexpr int64_t kM1 = 2147483563, kA1 = 40014, kM2 = 2147483399, kA2 = 40692;
constexpr double kScale = 4.656613057391769e-10, kMax = 0.99999988;

// a^k * s mod m by repeated squaring; products stay below 2^63 since m < 2^31.
int64_t mulpow(int64_t s, int64_t a, int64_t k, int64_t m) {
  int64_t r = s % m, base = a % m;
  while (k > 0) {
    if (k & 1) r = r * base % m;
    base = base * base % m;
    k >>= 1;
  }
  return r;
}

// A fresh (load-time) stream whose state word is `word`.
Ran2 stream_at(int64_t word) {
  Ran2 g;
  g.dum = word;
  return g;
}

// The first n ran2 values from state word `seed` of a fresh stream.
std::vector<double> ran2_stream(int64_t seed, int n) {
  Ran2 g = stream_at(seed);
  std::vector<double> u(n);
  for (double& v : u) v = ran2(g);
  return u;
}

// Index in `stream` of the value equal to `next`, i.e. how many draws came before it.
int position_of(const std::vector<double>& stream, double next) {
  for (std::size_t i = 0; i < stream.size(); ++i)
    if (stream[i] == next) return static_cast<int>(i);
  return -1;
}

TEST(Ran2, StateWordFollowsTheFirstCongruentialGenerator) {
  // After seeding from N (40 steps) and k draws the state word is N * 40014^(40 + k) mod m1,
  // computed here by modular exponentiation instead of Schrage's decomposition.
  for (int64_t N : {int64_t(1), int64_t(2), int64_t(12345), int64_t(100000), kM1 - 1}) {
    Ran2 g = stream_at(-N);
    for (int k = 1; k <= 200; ++k) {
      ran2(g);
      ASSERT_EQ(g.dum, mulpow(N, kA1, 40 + k, kM1)) << "N=" << N << " k=" << k;
    }
  }
}

TEST(Ran2, FirstValuesFromClosedFormOfTheShuffle) {
  // Seeding stores s_{40-j} in slot j and starts iy at s_40; the first draw reads slot
  // s_40 div 67108862 and subtracts the second generator's first value N * 40692 mod m2.
  for (int64_t N : {int64_t(1), int64_t(7), int64_t(4242), int64_t(99999)}) {
    const int64_t s40 = mulpow(N, kA1, 40, kM1);
    const int64_t j = s40 / 67108862;
    int64_t iy = mulpow(N, kA1, 40 - j, kM1) - mulpow(N, kA2, 1, kM2);
    if (iy < 1) iy += kM1 - 1;
    const std::vector<double> u = ran2_stream(-N, 2);
    EXPECT_EQ(u[0], std::min(kScale * static_cast<double>(iy), kMax)) << "N=" << N;
    // Second draw: slot iy div 67108862, where slot j now holds s_41.
    const int64_t j2 = iy / 67108862;
    const int64_t slot = j2 == j ? mulpow(N, kA1, 41, kM1) : mulpow(N, kA1, 40 - j2, kM1);
    int64_t iy2 = slot - mulpow(N, kA2, 2, kM2);
    if (iy2 < 1) iy2 += kM1 - 1;
    EXPECT_EQ(u[1], std::min(kScale * static_cast<double>(iy2), kMax)) << "N=" << N;
  }
}

TEST(Ran2, SeedingRules) {
  // 0 seeds as 1; -N seeds from N; the state word is left positive.
  EXPECT_EQ(ran2_stream(0, 50), ran2_stream(-1, 50));
  EXPECT_NE(ran2_stream(-2, 50), ran2_stream(-1, 50));
  Ran2 g;  // a fresh stream's word is 0
  ran2(g);
  EXPECT_EQ(g.dum, mulpow(1, kA1, 41, kM1));
}

TEST(Ran2, PositiveStateWordNeverReseeds) {
  // With load-time private state (empty table, iy = 0, second generator at 123456789), a
  // positive word is used as a running state: slot 0 (zero) minus the second generator's next
  // value, wrapped.
  Ran2 g = stream_at(12345);
  const double u = ran2(g);
  EXPECT_EQ(g.dum, 12345 * kA1 % kM1);
  const int64_t iy = 0 - mulpow(123456789, kA2, 1, kM2) + (kM1 - 1);
  EXPECT_EQ(u, kScale * static_cast<double>(iy));
}

TEST(Ran2, ValuesStayWithinTheirBoundsOnTheScaledGrid) {
  Ran2 g = stream_at(-31415);
  double lo = 1.0, hi = 0.0;
  for (int i = 0; i < 1000000; ++i) {
    const double u = ran2(g);
    lo = std::min(lo, u);
    hi = std::max(hi, u);
    if (i < 1000) {
      // Every value is the scale times a whole number in 1 ... 2147483562 (or the clamp).
      const double k = std::round(u / kScale);
      ASSERT_TRUE(u == kMax || (k >= 1 && k <= kM1 - 1 && u == kScale * k)) << u;
    }
  }
  EXPECT_GE(lo, kScale);
  EXPECT_LE(hi, kMax);
  EXPECT_GT(g.dum, 0);
  EXPECT_LT(g.dum, kM1);
}

// Index of the first accepted polar pair in a uniform stream.
int first_polar_pair(const std::vector<double>& u, int from) {
  for (int k = from; k + 1 < static_cast<int>(u.size()); k += 2) {
    const double w1 = 2.0 * u[k] - 1.0, w2 = 2.0 * u[k + 1] - 1.0;
    const double r = w1 * w1 + w2 * w2;
    if (r < 1.0 && r != 0.0) return k;
  }
  return -1;
}

TEST(Gasdev, PairOfDeviatesFromOnePairOfUniformsSecondFromCache) {
  for (int64_t seed : {-1, -2, -3, -500, -77777}) {
    const std::vector<double> u = ran2_stream(seed, 64);
    const int k = first_polar_pair(u, 0);
    ASSERT_GE(k, 0);
    const double w1 = 2.0 * u[k] - 1.0, w2 = 2.0 * u[k + 1] - 1.0;
    const double r = w1 * w1 + w2 * w2;
    const double f = std::sqrt(-2.0 * std::log(r) / r);
    Ran2 g = stream_at(seed);
    EXPECT_EQ(gasdev(g), w2 * f) << seed;
    EXPECT_EQ(gasdev(g), w1 * f) << seed;
    // The cached deviate took no uniform: the next ran2 value is the one after the pair.
    EXPECT_EQ(ran2(g), u[k + 2]) << seed;
  }
}

TEST(Gasdev, RejectedPairsAreSkipped) {
  // Find a seed whose first pair lies outside the unit disc, so the rejection loop runs.
  for (int64_t seed = -1; seed > -200; --seed) {
    const std::vector<double> u = ran2_stream(seed, 64);
    const int k = first_polar_pair(u, 0);
    if (k == 0) continue;
    ASSERT_GT(k, 0);
    Ran2 g = stream_at(seed);
    const double w1 = 2.0 * u[k] - 1.0, w2 = 2.0 * u[k + 1] - 1.0;
    const double r = w1 * w1 + w2 * w2;
    EXPECT_EQ(gasdev(g), w2 * std::sqrt(-2.0 * std::log(r) / r));
    EXPECT_EQ(ran2(g), u[k + 2]);
    return;
  }
  FAIL() << "no seed with a rejected first pair";
}

TEST(Gasdev, CacheSurvivesReseedingTheStateWord) {
  const std::vector<double> fresh = ran2_stream(-99, 1);
  const std::vector<double> u = ran2_stream(-11, 64);
  const int k = first_polar_pair(u, 0);
  const double w1 = 2.0 * u[k] - 1.0, w2 = 2.0 * u[k + 1] - 1.0;
  const double r = w1 * w1 + w2 * w2;
  Ran2 g = stream_at(-11);
  gasdev(g);    // leaves w1*f waiting
  g.dum = -99;  // a new seed: the waiting deviate is still handed out, without a draw
  EXPECT_EQ(gasdev(g), w1 * std::sqrt(-2.0 * std::log(r) / r));
  EXPECT_EQ(g.dum, -99);
  EXPECT_EQ(ran2(g), fresh[0]);
}

TEST(Gasdev, StreamsKeepTheirOwnTablesAndCaches) {
  // Two streams drawn in turn give what each gives alone: the shuffle table, the second
  // generator and the waiting deviate belong to the stream object.
  std::vector<double> alone_a, alone_b;
  {
    Ran2 a = stream_at(-21);
    for (int i = 0; i < 9; ++i) alone_a.push_back(i % 3 == 0 ? ran2(a) : gasdev(a));
    Ran2 b = stream_at(-22);
    for (int i = 0; i < 9; ++i) alone_b.push_back(i % 2 == 0 ? gasdev(b) : ran2(b));
  }
  Ran2 a = stream_at(-21), b = stream_at(-22);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(i % 3 == 0 ? ran2(a) : gasdev(a), alone_a[i]) << i;
    EXPECT_EQ(i % 2 == 0 ? gasdev(b) : ran2(b), alone_b[i]) << i;
  }
  // A copy continues exactly as the original, cached deviate included.
  gasdev(a);
  Ran2 c = a;
  EXPECT_EQ(gasdev(c), gasdev(a));
  EXPECT_EQ(ran2(c), ran2(a));
}

TEST(Gamdev, SmallShapesMultiplyThatManyUniforms) {
  for (int shape = 1; shape <= 5; ++shape) {
    const std::vector<double> u = ran2_stream(-2024, 10);
    Ran2 s = stream_at(-2024);
    const double g = gamdev(shape, s);
    double prod = 1.0;
    for (int i = 0; i < shape; ++i) prod *= u[i];
    EXPECT_EQ(g, -std::log(prod)) << "shape " << shape;
    EXPECT_EQ(ran2(s), u[shape]) << "shape " << shape << " consumed a different count";
  }
  // Shape 1 is minus the log of the one uniform.
  const std::vector<double> u = ran2_stream(-5, 1);
  Ran2 s = stream_at(-5);
  EXPECT_EQ(gamdev(1, s), -std::log(u[0]));
}

TEST(Gamdev, LargeShapesTakeTheRejectionPath) {
  // The returned value is s*y + am with y = w2/w1 from the two uniforms just before the last
  // one consumed, and that last uniform passed the comparison test.
  for (int shape : {6, 7, 12, 40}) {
    for (int64_t seed : {-1, -8, -123, -9999}) {
      const std::vector<double> u = ran2_stream(seed, 4000);
      Ran2 s = stream_at(seed);
      const double g = gamdev(shape, s);
      const int c = position_of(u, ran2(s));
      ASSERT_GE(c, 3) << "shape " << shape;
      const double am = shape - 1, sd = std::sqrt(2.0 * am + 1.0);
      const double w1 = 2.0 * u[c - 3] - 1.0, w2 = 2.0 * u[c - 2] - 1.0;
      EXPECT_LE(w1 * w1 + w2 * w2, 1.0);
      const double y = w2 / w1;
      EXPECT_EQ(g, sd * y + am) << "shape " << shape << " seed " << seed;
      EXPECT_GT(g, 0.0);
      const double e = (1.0 + y * y) * std::exp(am * std::log(g / am) - sd * y);
      EXPECT_LE(u[c - 1], e);
    }
  }
}

TEST(Gamdev, ShapeBelowOneIsAnError) {
  for (int shape : {0, -1, -100}) {
    Ran2 s = stream_at(-3);
    try {
      gamdev(shape, s);
      ADD_FAILURE() << "no error for shape " << shape;
    } catch (const Error& e) {
      EXPECT_EQ(e.id(), "mrbridge:gamdev");
      EXPECT_STREQ(e.what(), "Error in routine GAMDEV");
      EXPECT_EQ(e.exit_status(), kExitHostError);
    }
    EXPECT_EQ(s.dum, -3);  // nothing drawn
  }
}

// A GSL generator whose uniforms are given by the test.
std::vector<double> g_script;
std::size_t g_script_pos = 0;
void script_set(void*, unsigned long) {}
double script_get_double(void*) {
  if (g_script_pos >= g_script.size()) {
    // More uniforms than the case allows: a loop that would not end. Stop here.
    std::fprintf(stderr, "scripted generator ran out of values\n");
    std::abort();
  }
  return g_script[g_script_pos++];
}
unsigned long script_get(void* st) {
  return static_cast<unsigned long>(script_get_double(st) * 4294967295.0);
}
const gsl_rng_type kScriptType = {"scripted", 4294967295UL, 0, sizeof(int), script_set, script_get,
                                  script_get_double};

// What a GSL-based draw works with, around one generator r (owned): a captured console and a
// ran2 stream the draws do not touch.
struct GslEnv {
  explicit GslEnv(gsl_rng* g) : r(g), env(console, ran, g) {}
  ~GslEnv() { gsl_rng_free(r); }
  GslEnv(const GslEnv&) = delete;
  GslEnv& operator=(const GslEnv&) = delete;
  gsl_rng* r;
  mrbt::ConsoleCapture console;
  Ran2 ran;
  Env env;
};

gsl_rng* scripted_rng(std::vector<double> values) {
  g_script = std::move(values);
  g_script_pos = 0;
  return gsl_rng_alloc(&kScriptType);
}

struct ScriptedRng : GslEnv {
  explicit ScriptedRng(std::vector<double> values) : GslEnv(scripted_rng(std::move(values))) {}
  std::size_t used() const { return g_script_pos; }
};

gsl_rng* mt19937_rng(unsigned long seed) {
  gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(r, seed);
  return r;
}

struct MtRng : GslEnv {
  explicit MtRng(unsigned long seed) : GslEnv(mt19937_rng(seed)) {}
};

TEST(Multinorm, PicksTheIntervalStrictlyContainingTheScaledUniform) {
  struct Case {
    std::vector<double> w;
    double u;
    int want;
  };
  const Case cases[] = {
      {{0, 0, 5}, 0.3, 2},   {{0, 0, 5}, 0.999, 2}, {{0, 0, 5}, 0.0, 0},
      {{0, 0, 0}, 0.7, 0},   {{1, 1}, 0.25, 0},     {{1, 1}, 0.75, 1},
      {{1, 1}, 0.5, 0},      // t = 1 sits on a boundary: no strict interval, so 0
      {{2, 0, 3}, 0.41, 2},  {{2, 0, 3}, 0.39, 0},  {{2, 0, 3}, 0.4, 0},
      {{0.5}, 0.2, 0},       {{1, 2, 3, 4}, 0.65, 3},
  };
  for (const Case& c : cases) {
    ScriptedRng g({c.u});
    EXPECT_EQ(draw_category(g.env, c.w.data(), static_cast<int>(c.w.size())), c.want)
        << "u=" << c.u << " first weight " << c.w[0];
    EXPECT_EQ(g.used(), 1u);
  }
}

TEST(Multinorm, ZeroWeightCategoriesNeverChosenAndOneUniformPerDraw) {
  MtRng g(17), ref(17);
  const double w[] = {0, 0, 5};
  const double w2[] = {1, 0, 2, 0};
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(draw_category(g.env, w, 3), 2);
    gsl_rng_uniform(ref.r);
    const int k = draw_category(g.env, w2, 4);
    EXPECT_TRUE(k == 0 || k == 2) << k;
    gsl_rng_uniform(ref.r);
  }
  EXPECT_EQ(gsl_rng_uniform(g.r), gsl_rng_uniform(ref.r));
}

TEST(CentredNormal, IdentityGivesTheGaussianDrawsInOrder) {
  for (int n : {1, 3, 6}) {
    MtRng g(99), ref(99);
    std::vector<double> I(n * n, 0.0), out(n);
    for (int i = 0; i < n; ++i) I[i + i * n] = 1.0;
    centred_mvnormal(g.env, I.data(), out.data(), nullptr, n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], gsl_ran_gaussian(ref.r, 1.0)) << i;
    EXPECT_EQ(gsl_rng_uniform(g.r), gsl_rng_uniform(ref.r));
  }
}

TEST(CentredNormal, FullMatrixProductIncludingUpperEntries) {
  MtRng g(5), ref(5);
  const double M[] = {1, 2, 3, 4};  // [[1,3],[2,4]]
  const double third[] = {std::numeric_limits<double>::quiet_NaN()};
  double out[2];
  centred_mvnormal(g.env, M, out, third, 2);
  const double z0 = gsl_ran_gaussian(ref.r, 1.0), z1 = gsl_ran_gaussian(ref.r, 1.0);
  EXPECT_EQ(out[0], 1 * z0 + 3 * z1);
  EXPECT_EQ(out[1], 2 * z0 + 4 * z1);
}

TEST(Trunom, InvertedBoundsPrintThemAndFail) {
  struct Case {
    double as, bl;
    const char* line;
  };
  const Case cases[] = {{1.0, 0.0, "as=      1.000000, bl=      0.000000\n"},
                        {-0.5, -2.25, "as=     -0.500000, bl=     -2.250000\n"},
                        {20.0, 9.0, "as=     20.000000, bl=      9.000000\n"}};
  for (const Case& c : cases) {
    ScriptedRng g({});
    try {
      truncated_normal(g.env, c.as, c.bl);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.id(), "mrbridge:trunom");
      EXPECT_STREQ(e.what(), "Error: as>bl\n");
      EXPECT_EQ(e.exit_status(), kExitHostError);
    }
    EXPECT_EQ(g.console.text(), c.line);
    EXPECT_EQ(g.used(), 0u);
  }
}

TEST(Trunom, UniformRejectionBranchesOfTheDensityRatio) {
  // z = u1*(bl - as) + as; accepted when the log density ratio rho >= ln u2 (ln taken as 0 for
  // u2 = 0). The thresholds e^rho separate accept from reject.
  struct Case {
    double as, bl, u1;
    double z, rho;
  };
  const Case cases[] = {
      {-3.0, -1.0, 0.5, -2.0, (1.0 - 4.0) / 2},  // bl < 0: ratio to the density at bl
      {1.0, 3.0, 0.5, 2.0, (1.0 - 4.0) / 2},     // as > 0: ratio to the density at as
      {-1.0, 3.0, 0.75, 2.0, -2.0},              // straddling 0: ratio to the density at 0
  };
  for (const Case& c : cases) {
    const double thr = std::exp(c.rho);
    {
      ScriptedRng g({c.u1, thr * 0.999});
      EXPECT_EQ(truncated_normal(g.env, c.as, c.bl), c.z);
      EXPECT_EQ(g.used(), 2u);
    }
    {
      // Rejected, then a proposal at the interval's best point is always accepted.
      const double best = c.bl < 0 ? 1.0 : (c.as > 0 ? 0.0 : -c.as / (c.bl - c.as));
      ScriptedRng g({c.u1, thr * 1.001, best, 0.999999});
      const double want = best * (c.bl - c.as) + c.as;
      EXPECT_EQ(truncated_normal(g.env, c.as, c.bl), want) << c.as << "," << c.bl;
      EXPECT_EQ(g.used(), 4u);
    }
  }
  // u2 = 0 counts as ln u2 = 0: only rho >= 0 passes.
  ScriptedRng g({0.75, 0.0, 0.5, 0.0});
  EXPECT_EQ(truncated_normal(g.env, -1.0, 1.0), 0.0);
  EXPECT_EQ(g.used(), 4u);
}

TEST(Trunom, EqualBoundsInsideTakeOneProposal) {
  for (double b : {-7.5, -1.0, 0.0, 0.25, 7.999}) {
    ScriptedRng g({0.3, 0.999});
    EXPECT_EQ(truncated_normal(g.env, b, b), b);
    EXPECT_EQ(g.used(), 2u);
  }
}

TEST(Trunom, ZeroWidthIntervalAtOrBeyondEightReturnsTheBound) {
  // The one-sided draws could never land exactly on the bound, so these would never end.
  for (double b : {8.0, 9.5, 100.0, -8.0, -12.0, -1e6}) {
    ScriptedRng g({});
    EXPECT_EQ(truncated_normal(g.env, b, b), b);
  }
}

TEST(Trunom, WideUpperBoundUsesOneSidedDrawThenUpperTest) {
  // trunom(-1, 9): Gaussian draws until one exceeds -1 (onetn with a < 0).
  for (unsigned long seed : {1ul, 2ul, 3ul, 40ul, 555ul}) {
    MtRng g(seed), ref(seed);
    double z;
    do {
      z = gsl_ran_gaussian(ref.r, 1.0);
    } while (!(z > -1.0));
    ASSERT_LE(z, 9.0);
    EXPECT_EQ(truncated_normal(g.env, -1.0, 9.0), z) << seed;
    EXPECT_EQ(gsl_rng_uniform(g.r), gsl_rng_uniform(ref.r));
  }
}

TEST(Trunom, WideLowerBoundIsMirroredOneSidedDraw) {
  // trunom(-9, 3) = -onetn(3 mirrored): Gaussian draws until one exceeds -3, negated.
  for (unsigned long seed : {1ul, 7ul, 8ul, 1234ul}) {
    MtRng g(seed), ref(seed);
    double z;
    do {
      z = gsl_ran_gaussian(ref.r, 1.0);
    } while (!(z > -3.0));
    EXPECT_EQ(truncated_normal(g.env, -9.0, 3.0), -z) << seed;
    EXPECT_EQ(gsl_rng_uniform(g.r), gsl_rng_uniform(ref.r));
  }
}

TEST(Trunom, ResultsStayInsideTheirIntervals) {
  MtRng g(2718);
  const double cases[][2] = {{-1, 2}, {-7.9, 7.9}, {3, 3.5}, {-2, -1.99}, {8, 8.5},
                             {-1, 9},  {-9, 1},     {-9, -8.5}, {-20, 20}, {5, 20}};
  for (const auto& c : cases) {
    for (int i = 0; i < 2000; ++i) {
      const double z = truncated_normal(g.env, c[0], c[1]);
      ASSERT_GE(z, c[0]);
      ASSERT_LE(z, c[1]);
    }
  }
}

TEST(Onetn, StaysAboveTheBound) {
  MtRng g(11);
  for (double a : {-5.0, -1.0, -0.001, 0.0, 0.5, 3.0, 10.0, 40.0}) {
    for (int i = 0; i < 2000; ++i) ASSERT_GT(normal_above(g.r, a), a) << a;
  }
}

}  // namespace
