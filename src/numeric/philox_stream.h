// Counter-based random streams, one per subject and path update: Philox4x32-10 (Salmon, Moraes,
// Dror and Shaw 2011, "Parallel random numbers: as easy as 1, 2, 3", SC'11; the Random123
// library's header) keyed by the run's seed and counted by (resolution, iteration, subject,
// update), with uniforms in (0, 1) and standard normals by GSL's ziggurat on the same words.
#pragma once

#include <cstdint>

#include <gsl/gsl_rng.h>

namespace mrb {

// Where a stream sits: its draws depend on these values only. seed is the run's seed (every
// chain of a chains run has its own); resolution, iteration (0-based), subject (0-based) and
// update (the path update's index within the iteration) name one path update of one subject.
struct StreamKey {
  std::uint64_t seed = 0;
  std::uint32_t resolution = 0;  // below kMaxStreamResolutions
  std::uint32_t iteration = 0;
  std::uint32_t subject = 0;
  std::uint32_t update = 0;      // below kMaxStreamUpdates
};

// The limits of the counter layout (the fourth counter word holds resolution and update).
constexpr std::uint32_t kMaxStreamResolutions = 1u << 16;
constexpr std::uint32_t kMaxStreamUpdates = 1u << 16;

// One stream: Philox4x32-10 with key (seed mod 2^32, seed div 2^32) on the counters
// (n, subject, iteration, resolution * 2^16 + update) for n = 0, 1, 2, ...; each counter gives
// four 32-bit words, used in order. Holds no pointer to anything but itself and allocates
// nothing; construction costs a few stores, so one is made for every subject's update.
class PhiloxStream {
 public:
  explicit PhiloxStream(const StreamKey& k);
  PhiloxStream(const PhiloxStream&) = delete;  // gsl() points into the object
  PhiloxStream& operator=(const PhiloxStream&) = delete;

  // The next 32-bit word of the stream.
  std::uint32_t next_word();
  // A uniform in (0, 1) from one word x: (x + 0.5) / 2^32, exact in double, so the values are
  // 2^-33, 3 * 2^-33, ..., 1 - 2^-33: never 0, never 1.
  double uniform() { return word_to_uniform(next_word()); }
  // A standard normal: gsl_ran_gaussian_ziggurat on gsl() (it takes words and uniforms from this
  // stream).
  double normal();
  // This stream as a GSL generator (type "philox4x32-10", words 0 ... 2^32-1, uniforms as
  // uniform()), for GSL's distributions; valid while the stream lives. gsl_rng_set does nothing.
  gsl_rng* gsl() { return &as_gsl_; }

  static double word_to_uniform(std::uint32_t x) { return (static_cast<double>(x) + 0.5) * 0x1p-32; }

 private:
  std::uint32_t key_[2];
  std::uint32_t ctr_[4];
  std::uint32_t out_[4];
  int used_ = 4;  // words of out_ already handed out
  gsl_rng as_gsl_;
};

// Philox4x32-10 itself, one block: the Random123 header's philox4x32_R(10, ctr, key)
// (philox_block.c); out (4 words) written.
void philox4x32_10(const std::uint32_t ctr[4], const std::uint32_t key[2], std::uint32_t out[4]);

}  // namespace mrb
