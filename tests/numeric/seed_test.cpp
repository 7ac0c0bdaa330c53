// Tests of the start-of-run seeding: console lines, first and later calls, fresh loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "numeric/env.h"
#include "numeric/random.h"
#include "numeric/seed.h"
#include "support/test_support.h"

namespace {

using namespace mrb;

// A host whose console is captured and whose seed source is the test's: `value`, or an Error
// when `failing`; `calls` counts the requests.
class SeedHost : public mrbt::ConsoleCapture {
 public:
  long seed() override {
    ++calls;
    if (failing) throw Error("mrbridge:seed", "the host's randi failed");
    return value;
  }
  long value = 1;
  bool failing = false;
  int calls = 0;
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

// Everything of a ran2 stream but its state word equals that of another.
::testing::AssertionResult same_private_state(const Ran2& a, const Ran2& b) {
  if (a.idum2 != b.idum2) return ::testing::AssertionFailure() << "second generator differs";
  if (a.iy != b.iy) return ::testing::AssertionFailure() << "iy differs";
  for (int j = 0; j < 32; ++j)
    if (a.iv[j] != b.iv[j]) return ::testing::AssertionFailure() << "table slot " << j << " differs";
  if (a.iset != b.iset) return ::testing::AssertionFailure() << "gasdev cache flag differs";
  if (a.iset != 0 && a.gset != b.gset) return ::testing::AssertionFailure() << "cached deviate differs";
  return ::testing::AssertionSuccess();
}

TEST(Seeding, FirstCallAsksTheHostAndPrintsThreeLines) {
  for (long N : {1L, 4242L, 100000L}) {
    SeedHost host;
    host.value = N;
    GeneratorState gen;  // the load-time state
    GslRng rgsl(seed_generators(host, gen));
    EXPECT_EQ(host.calls, 1);
    EXPECT_EQ(host.text(), "seed initialized " + std::to_string(-N) + ".\nGSL seed initialized " +
                               std::to_string(N) + ".\n" + first_uniform_line(N));
    EXPECT_TRUE(gen.seeded);
    EXPECT_EQ(gen.ran.dum, -N);
    ASSERT_NE(rgsl.get(), nullptr);
    // The generator was seeded with N and the printed uniform was the first of its stream: the
    // next one is the second.
    gsl_rng* ref = gsl_rng_alloc(gsl_rng_default);
    gsl_rng_set(ref, N);
    gsl_rng_uniform(ref);
    EXPECT_EQ(gsl_rng_uniform(rgsl.get()), gsl_rng_uniform(ref));
    gsl_rng_free(ref);
  }
}

TEST(Seeding, FirstCallSetsOnlyTheStateWordToTheNegatedHostValue) {
  SeedHost host;
  host.value = 777;
  GeneratorState gen;
  GslRng rgsl(seed_generators(host, gen));
  EXPECT_TRUE(gen.seeded);
  EXPECT_EQ(gen.ran.dum, -777);
  EXPECT_EQ(host.calls, 1);
  // The rest of the stream keeps its load-time values until the first draw seeds it.
  EXPECT_TRUE(same_private_state(gen.ran, Ran2{}));
}

TEST(Seeding, AFailedHostDrawLeavesTheStateUnseededForTheNextCall) {
  SeedHost host;
  host.failing = true;
  GeneratorState gen;
  EXPECT_THROW(seed_generators(host, gen), Error);
  EXPECT_EQ(host.text(), "");
  EXPECT_FALSE(gen.seeded);
  EXPECT_EQ(gen.ran.dum, 0);
  EXPECT_TRUE(same_private_state(gen.ran, Ran2{}));
  // The same state with a host whose draw works: it is asked again.
  SeedHost later;
  later.value = 55;
  GslRng rgsl(seed_generators(later, gen));
  EXPECT_EQ(later.calls, 1);
  EXPECT_EQ(later.text().rfind("seed initialized -55.\n", 0), 0u);
  EXPECT_TRUE(gen.seeded);
  EXPECT_EQ(gen.ran.dum, -55);
}

TEST(Seeding, FirstRan2DrawSeedsFromTheHostValue) {
  SeedHost host;
  host.value = 31;
  GeneratorState gen;
  GslRng rgsl(seed_generators(host, gen));
  std::vector<double> got(5);
  for (double& v : got) v = ran2(gen.ran);
  Ran2 s;
  s.dum = -31;
  for (double v : got) EXPECT_EQ(v, ran2(s));
}

TEST(Seeding, LaterCallContinuesRan2AndSeedsGslFromItsState) {
  SeedHost host;
  host.value = 555;
  // Reference: one call, then seven uninterrupted ran2 draws.
  std::vector<double> ref(7);
  {
    GeneratorState gen;
    GslRng rgsl(seed_generators(host, gen));
    for (double& v : ref) v = ran2(gen.ran);
  }
  // A fresh load: one call, three draws, then a second call on the same state.
  GeneratorState gen;
  host.calls = 0;
  {
    GslRng rgsl(seed_generators(host, gen));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ran2(gen.ran), ref[i]);
  }
  const int64_t state = gen.ran.dum;
  ASSERT_GT(state, 0);
  host.clear();
  GslRng rgsl(seed_generators(host, gen));
  EXPECT_EQ(host.calls, 1);  // the host is asked only once per state (per load of the plug-in)
  EXPECT_TRUE(gen.seeded);
  EXPECT_EQ(gen.ran.dum, state);
  EXPECT_EQ(host.text(), "GSL seed initialized " + std::to_string(-state) + ".\n" +
                             first_uniform_line(static_cast<unsigned long>(-state)));
  // The GSL generator is seeded with -state: after the printed first uniform comes the second.
  gsl_rng* second = gsl_rng_alloc(gsl_rng_default);
  gsl_rng_set(second, static_cast<unsigned long>(-state));
  gsl_rng_uniform(second);
  EXPECT_EQ(gsl_rng_uniform(rgsl.get()), gsl_rng_uniform(second));
  gsl_rng_free(second);
  for (int i = 3; i < 7; ++i) EXPECT_EQ(ran2(gen.ran), ref[i]);
}

// Console text and a mix of draws of one first call on a fresh state.
std::string one_run(SeedHost& host, std::vector<double>& draws) {
  host.clear();
  GeneratorState gen;
  GslRng rgsl(seed_generators(host, gen));
  Env env(host, gen.ran, rgsl.get());
  for (int i = 0; i < 5; ++i) draws.push_back(ran2(gen.ran));
  for (int i = 0; i < 3; ++i) draws.push_back(gasdev(gen.ran));  // leaves a deviate cached
  for (int i = 0; i < 4; ++i) draws.push_back(gsl_rng_uniform(rgsl.get()));
  draws.push_back(gamdev(7, gen.ran));
  draws.push_back(truncated_normal(env, -0.5, 1.5));
  return host.text();
}

TEST(Seeding, TwoFreshLoadsWithTheSameHostSeedAgree) {
  SeedHost host;
  host.value = 2468;
  std::vector<double> a, b, c;
  const std::string ta = one_run(host, a);
  const std::string tb = one_run(host, b);
  EXPECT_EQ(ta, tb);
  EXPECT_EQ(a, b);
  EXPECT_EQ(host.calls, 2);
  // A different host seed gives a different stream.
  host.value = 2469;
  const std::string tc = one_run(host, c);
  EXPECT_NE(a, c);
  EXPECT_NE(ta, tc);
}

TEST(Seeding, AFreshStateIsTheLoadTimeState) {
  SeedHost host;
  host.value = 10;
  GeneratorState gen;
  {
    GslRng rgsl(seed_generators(host, gen));
    gasdev(gen.ran);
  }
  // What unloading the plug-in amounts to: the state is replaced by a fresh one.
  gen = GeneratorState{};
  EXPECT_FALSE(gen.seeded);
  EXPECT_EQ(gen.ran.dum, 0);
  // Load-time ran2 private state: a positive word does not reseed, and slot 0 is empty.
  gen.ran.dum = 1;
  const double u = ran2(gen.ran);
  EXPECT_EQ(u, 4.656613057391769e-10 * static_cast<double>(2147483562 - 123456789LL * 40692 % 2147483399));
  // The waiting gasdev deviate is gone: a fresh state yields the first deviate of its pair.
  Ran2 s1;
  s1.dum = -10;
  const double first = gasdev(s1);
  const double second = gasdev(s1);
  gen = GeneratorState{};
  {
    GslRng rgsl(seed_generators(host, gen));
    EXPECT_EQ(gasdev(gen.ran), first);  // leaves `second` waiting
  }
  ASSERT_NE(gen.ran.iset, 0);
  gen = GeneratorState{};
  gen.ran.dum = -10;
  EXPECT_EQ(gasdev(gen.ran), first);
  EXPECT_NE(first, second);
  // And asking the host again is what a fresh state does first.
  gen = GeneratorState{};
  host.calls = 0;
  host.clear();
  GslRng rgsl(seed_generators(host, gen));
  EXPECT_EQ(host.calls, 1);
  EXPECT_EQ(host.text().rfind("seed initialized -10.\n", 0), 0u);
}

}  // namespace
