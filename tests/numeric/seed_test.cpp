// Tests of the start-of-run seeding: console lines, first and later calls, fresh loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "driver/host.h"
#include "numeric/random.h"
#include "numeric/seed.h"
#include "support/test_support.h"

namespace {

using namespace mrb;

long g_seed = 1;
int g_seed_calls = 0;
long test_seed() {
  ++g_seed_calls;
  return g_seed;
}

// Installs a host whose seed source is the test's, and starts from a fresh load.
class Seeding : public ::testing::Test {
 protected:
  void SetUp() override {
    Host h = host();
    h.seed = test_seed;
    saved_ = set_host(h);
    g_seed_calls = 0;
    reset_generator_state();
  }
  void TearDown() override {
    reset_generator_state();
    set_host(saved_);
  }
  Host saved_;
};

// The first uniform of GSL's default generator seeded with `seed`, as "%f\n".
std::string first_uniform_line(unsigned long seed) {
  gsl_rng_env_setup();
  gsl_rng* r = gsl_rng_alloc(gsl_rng_default);
  gsl_rng_set(r, seed);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f\n", gsl_rng_uniform(r));
  gsl_rng_free(r);
  return buf;
}

TEST_F(Seeding, FirstCallAsksTheHostAndPrintsThreeLines) {
  for (long N : {1L, 4242L, 100000L}) {
    reset_generator_state();
    g_seed = N;
    g_seed_calls = 0;
    mrbt::ConsoleCapture cap;
    seed_generators();
    EXPECT_EQ(g_seed_calls, 1);
    EXPECT_EQ(cap.text(), "seed initialized " + std::to_string(-N) + ".\nGSL seed initialized " +
                              std::to_string(N) + ".\n" + first_uniform_line(N));
    EXPECT_EQ(idum, &dum);
    EXPECT_EQ(dum, -N);
    EXPECT_EQ(udum, N);
    ASSERT_NE(rgsl, nullptr);
    // The printed uniform was the first of the stream: the next one is the second.
    gsl_rng* ref = gsl_rng_alloc(gsl_rng_default);
    gsl_rng_set(ref, N);
    gsl_rng_uniform(ref);
    EXPECT_EQ(gsl_rng_uniform(rgsl), gsl_rng_uniform(ref));
    gsl_rng_free(ref);
    release_generators();
    EXPECT_EQ(rgsl, nullptr);
  }
}

TEST_F(Seeding, InitializeSeedSetsPointerAndNegatedHostValue) {
  g_seed = 777;
  Initialize_seed();
  EXPECT_EQ(idum, &dum);
  EXPECT_EQ(dum, -777);
  EXPECT_EQ(g_seed_calls, 1);
}

long failing_seed() {
  ++g_seed_calls;
  throw Error("mrbridge:seed", "the host's randi failed");
}

TEST_F(Seeding, AFailedHostDrawLeavesTheStateUnseededForTheNextCall) {
  Host h = host();
  h.seed = failing_seed;
  Host before = set_host(h);
  {
    mrbt::ConsoleCapture cap;
    EXPECT_THROW(seed_generators(), Error);
    EXPECT_EQ(cap.text(), "");
  }
  EXPECT_EQ(idum, nullptr);
  EXPECT_EQ(dum, 0);
  set_host(before);
  g_seed = 55;
  g_seed_calls = 0;
  mrbt::ConsoleCapture cap;
  seed_generators();
  EXPECT_EQ(g_seed_calls, 1);
  EXPECT_EQ(cap.text().rfind("seed initialized -55.\n", 0), 0u);
  EXPECT_EQ(dum, -55);
}

TEST_F(Seeding, FirstRan2DrawSeedsFromTheHostValue) {
  g_seed = 31;
  {
    mrbt::ConsoleCapture cap;
    seed_generators();
  }
  std::vector<double> got(5);
  for (double& v : got) v = ran2(idum);
  reset_ran2_private_state();
  int64_t s = -31;
  for (double v : got) EXPECT_EQ(v, ran2(&s));
}

TEST_F(Seeding, LaterCallContinuesRan2AndSeedsGslFromItsState) {
  g_seed = 555;
  // Reference: one call, then seven uninterrupted ran2 draws.
  std::vector<double> ref(7);
  {
    mrbt::ConsoleCapture cap;
    seed_generators();
    for (double& v : ref) v = ran2(idum);
    release_generators();
  }
  reset_generator_state();
  g_seed_calls = 0;
  {
    mrbt::ConsoleCapture cap;
    seed_generators();
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ran2(idum), ref[i]);
  release_generators();
  const int64_t state = dum;
  ASSERT_GT(state, 0);
  mrbt::ConsoleCapture cap;
  seed_generators();
  EXPECT_EQ(g_seed_calls, 1);  // the host is asked only once per load
  EXPECT_EQ(udum, -state);
  EXPECT_EQ(cap.text(), "GSL seed initialized " + std::to_string(-state) + ".\n" +
                            first_uniform_line(static_cast<unsigned long>(-state)));
  for (int i = 3; i < 7; ++i) EXPECT_EQ(ran2(idum), ref[i]);
}

// Console text and a mix of draws of one first call.
std::string one_run(std::vector<double>& draws) {
  mrbt::ConsoleCapture cap;
  seed_generators();
  for (int i = 0; i < 5; ++i) draws.push_back(ran2(idum));
  for (int i = 0; i < 3; ++i) draws.push_back(gasdev(idum));  // leaves a deviate cached
  for (int i = 0; i < 4; ++i) draws.push_back(gsl_rng_uniform(rgsl));
  draws.push_back(gamdev(7, idum));
  draws.push_back(trunom_gsl(rgsl, -0.5, 1.5));
  release_generators();
  return cap.text();
}

TEST_F(Seeding, TwoFreshLoadsWithTheSameHostSeedAgree) {
  g_seed = 2468;
  std::vector<double> a, b, c;
  const std::string ta = one_run(a);
  reset_generator_state();
  const std::string tb = one_run(b);
  EXPECT_EQ(ta, tb);
  EXPECT_EQ(a, b);
  EXPECT_EQ(g_seed_calls, 2);
  // A different host seed gives a different stream.
  reset_generator_state();
  g_seed = 2469;
  const std::string tc = one_run(c);
  EXPECT_NE(a, c);
  EXPECT_NE(ta, tc);
}

TEST_F(Seeding, ResetReturnsToLoadTimeState) {
  g_seed = 10;
  {
    mrbt::ConsoleCapture cap;
    seed_generators();
    gasdev(idum);
  }
  reset_generator_state();
  EXPECT_EQ(idum, nullptr);
  EXPECT_EQ(dum, 0);
  EXPECT_EQ(udum, 0);
  EXPECT_EQ(rgsl, nullptr);
  // Load-time ran2 private state: a positive word does not reseed, and slot 0 is empty.
  int64_t s = 1;
  const double u = ran2(&s);
  EXPECT_EQ(u, 4.656613057391769e-10 * static_cast<double>(2147483562 - 123456789LL * 40692 % 2147483399));
  // The waiting gasdev deviate is gone: a fresh state yields the first deviate of its pair.
  reset_generator_state();
  int64_t s1 = -10;
  const double first = gasdev(&s1);
  const double second = gasdev(&s1);
  {
    mrbt::ConsoleCapture cap;
    seed_generators();
    gasdev(idum);  // leaves `second` waiting
  }
  reset_generator_state();
  int64_t s2 = -10;
  EXPECT_EQ(gasdev(&s2), first);
  EXPECT_NE(first, second);
}

}  // namespace
