// Saturating size arithmetic for counts and byte sizes that come from outside (declared array
// sizes, grid lengths): a result at or past kHuge stands for "too large" and never wraps, so a
// bound check on the result is always sound.
#pragma once

#include <cstdint>
#include <string>

namespace mrb::sat {

// The saturation point. Any argument at or past it is itself "too large".
constexpr std::uint64_t kHuge = std::uint64_t(1) << 62;

constexpr std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a >= kHuge || b >= kHuge || a > kHuge / b) return kHuge;
  return a * b;
}

constexpr std::uint64_t add(std::uint64_t a, std::uint64_t b) {
  if (a >= kHuge || b >= kHuge || a + b >= kHuge) return kHuge;
  return a + b;
}

// A size for a message: the number, or "more than 2^62" for a saturated one.
inline std::string text(std::uint64_t v) { return v >= kHuge ? std::string("more than 2^62") : std::to_string(v); }

}  // namespace mrb::sat
