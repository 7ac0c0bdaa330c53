// Saturating size arithmetic: sizes that would wrap 64 bits, or pass the saturation point, come
// out as kHuge, so a bound check on them can never be fooled by a wrapped small number.
#include "base/saturating.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using mrb::sat::kHuge;

struct Case {
  const char* name;
  std::uint64_t a, b, product, sum;
};

TEST(Saturating, ProductsAndSumsSaturateInsteadOfWrapping) {
  const std::uint64_t two32 = std::uint64_t(1) << 32;
  const Case cases[] = {
      {"zeros", 0, 0, 0, 0},
      {"zero times huge", 0, kHuge, 0, kHuge},
      {"small", 3, 7, 21, 10},
      {"half the point, doubled", kHuge / 2, 2, kHuge, kHuge / 2 + 2},
      {"2^31 x 2^31", two32 / 2, two32 / 2, std::uint64_t(1) << 62, two32},
      {"2^32 x 2^32 would wrap to 0", two32, two32, kHuge, 2 * two32},
      {"2^63 + 2^63 would wrap to 0", std::uint64_t(1) << 63, std::uint64_t(1) << 63, kHuge, kHuge},
      {"max x max", UINT64_MAX, UINT64_MAX, kHuge, kHuge},
      {"one below the point", kHuge - 1, 1, kHuge - 1, kHuge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mrb::sat::mul(c.a, c.b), c.product);
    EXPECT_EQ(mrb::sat::mul(c.b, c.a), c.product);
    EXPECT_EQ(mrb::sat::add(c.a, c.b), c.sum);
  }
  EXPECT_EQ(mrb::sat::text(12345), "12345");
  EXPECT_EQ(mrb::sat::text(kHuge), "more than 2^62");
  EXPECT_EQ(mrb::sat::text(kHuge - 1), "4611686018427387903");
}

}  // namespace
