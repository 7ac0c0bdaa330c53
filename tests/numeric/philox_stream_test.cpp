// The per-subject streams: Philox4x32-10 against its published known-answer values and against
// the Random123 header called directly, the counter layout of a stream's key, the map from
// words to uniforms at its ends, and the stream's face as a GSL generator.
#include <gtest/gtest.h>

#include <Random123/philox.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cstdint>
#include <set>
#include <vector>

#include "numeric/env.h"
#include "numeric/philox_stream.h"
#include "numeric/random.h"

namespace {

using mrb::PhiloxStream;
using mrb::StreamKey;

// Random123's kat_vectors for philox4x32 with 10 rounds (Salmon et al. 2011): counter, key,
// expected output.
struct Kat {
  std::uint32_t ctr[4], key[2], out[4];
};
const Kat kKats[] = {
    {{0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
    {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff}, {0xffffffff, 0xffffffff},
     {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
    {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344}, {0xa4093822, 0x299f31d0},
     {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
};

std::vector<std::uint32_t> header_block(const std::uint32_t ctr[4], const std::uint32_t key[2]) {
  const r123::Philox4x32::ctr_type c = {{ctr[0], ctr[1], ctr[2], ctr[3]}};
  const r123::Philox4x32::key_type k = {{key[0], key[1]}};
  const r123::Philox4x32::ctr_type r = r123::Philox4x32()(c, k);
  return {r[0], r[1], r[2], r[3]};
}

TEST(Philox, KnownAnswersOfTheGeneratorAndTheHeader) {
  for (const Kat& k : kKats) {
    std::uint32_t out[4];
    mrb::philox4x32_10(k.ctr, k.key, out);
    const std::vector<std::uint32_t> want(k.out, k.out + 4);
    EXPECT_EQ(std::vector<std::uint32_t>(out, out + 4), want);
    EXPECT_EQ(header_block(k.ctr, k.key), want);
  }
}

// A stream's words are the header's blocks on (n, subject, iteration, resolution * 2^16 + update)
// under the key (seed mod 2^32, seed div 2^32), four words per block, in order.
TEST(Philox, AStreamIsTheHeadersBlocksOnItsCounters) {
  const StreamKey cases[] = {
      {0, 0, 0, 0, 0},
      {5, 1, 299, 3, 4},
      {0x123456789abcdefULL, 65535, 0xfffffffe, 199, 65535},
  };
  for (const StreamKey& k : cases) {
    SCOPED_TRACE(k.seed);
    PhiloxStream s(k);
    const std::uint32_t key[2] = {static_cast<std::uint32_t>(k.seed), static_cast<std::uint32_t>(k.seed >> 32)};
    for (std::uint32_t n = 0; n < 5; ++n) {
      const std::uint32_t ctr[4] = {n, k.subject, k.iteration, (k.resolution << 16) | k.update};
      for (std::uint32_t w : header_block(ctr, key)) EXPECT_EQ(s.next_word(), w) << "block " << n;
    }
  }
}

// Each part of the key gives another stream: the first words of streams that differ in one
// field are all different.
TEST(Philox, EveryFieldOfTheKeyMakesAnotherStream) {
  const StreamKey base{7, 1, 10, 2, 3};
  std::vector<StreamKey> keys = {base};
  for (int f = 0; f < 5; ++f) {
    StreamKey k = base;
    if (f == 0) k.seed += 1ULL << 32;
    if (f == 1) k.resolution += 1;
    if (f == 2) k.iteration += 1;
    if (f == 3) k.subject += 1;
    if (f == 4) k.update += 1;
    keys.push_back(k);
  }
  std::set<std::vector<std::uint32_t>> firsts;
  for (const StreamKey& k : keys) {
    PhiloxStream s(k);
    std::vector<std::uint32_t> w;
    for (int j = 0; j < 8; ++j) w.push_back(s.next_word());
    firsts.insert(w);
  }
  EXPECT_EQ(firsts.size(), keys.size());
}

TEST(Philox, UniformsAreTheWordsHalfwayBetweenMultiplesOfTwoToTheMinus32) {
  EXPECT_EQ(PhiloxStream::word_to_uniform(0), 0x1p-33);
  EXPECT_EQ(PhiloxStream::word_to_uniform(0xffffffffu), 1.0 - 0x1p-33);
  EXPECT_LT(PhiloxStream::word_to_uniform(0xffffffffu), 1.0);
  EXPECT_EQ(PhiloxStream::word_to_uniform(0x80000000u), 0.5 + 0x1p-33);
  // The stream's uniforms are its words mapped so.
  PhiloxStream a(StreamKey{11, 0, 0, 0, 0}), b(StreamKey{11, 0, 0, 0, 0});
  for (int j = 0; j < 9; ++j) EXPECT_EQ(a.uniform(), PhiloxStream::word_to_uniform(b.next_word()));
}

// As a GSL generator the stream hands GSL its words and uniforms, and its normals are GSL's
// ziggurat on them.
TEST(Philox, TheGslFaceDrawsFromTheStream) {
  PhiloxStream a(StreamKey{3, 0, 1, 2, 0}), b(StreamKey{3, 0, 1, 2, 0});
  gsl_rng* g = a.gsl();
  EXPECT_STREQ(gsl_rng_name(g), "philox4x32-10");
  EXPECT_EQ(gsl_rng_max(g), 0xffffffffUL);
  EXPECT_EQ(gsl_rng_min(g), 0UL);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(gsl_rng_get(g), static_cast<unsigned long>(b.next_word()));
  for (int j = 0; j < 5; ++j) EXPECT_EQ(gsl_rng_uniform(g), b.uniform());
  PhiloxStream c(StreamKey{3, 0, 1, 2, 1}), d(StreamKey{3, 0, 1, 2, 1});
  for (int j = 0; j < 20; ++j) EXPECT_EQ(c.normal(), gsl_ran_gaussian_ziggurat(d.gsl(), 1.0));
}

// The path updates' draws: from env.stream when it is set, else ran2 and gasdev on env.ran.
TEST(Philox, EnvironmentDrawsComeFromTheStreamWhenOneIsSet) {
  mrb::Host host;
  mrb::Ran2 r1, r2;
  r1.dum = r2.dum = -17;
  mrb::Env env(host, r1, nullptr);
  EXPECT_EQ(mrb::env_uniform(env), mrb::ran2(r2));
  EXPECT_EQ(mrb::env_normal(env), mrb::gasdev(r2));
  PhiloxStream s(StreamKey{17, 0, 0, 0, 0}), t(StreamKey{17, 0, 0, 0, 0});
  env.stream = &s;
  const mrb::Ran2 before = r1;
  EXPECT_EQ(mrb::env_uniform(env), t.uniform());
  EXPECT_EQ(mrb::env_normal(env), t.normal());
  EXPECT_EQ(r1.dum, before.dum) << "ran2 was drawn from";
  EXPECT_EQ(r1.iset, before.iset);
}

}  // namespace
