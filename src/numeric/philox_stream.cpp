// Philox4x32-10 streams keyed per subject and path update, and their face as a GSL generator.
#include "numeric/philox_stream.h"

#include <gsl/gsl_randist.h>

#include "numeric/philox_block.h"

namespace mrb {

namespace {

unsigned long gsl_get(void* state) { return static_cast<PhiloxStream*>(state)->next_word(); }
double gsl_get_double(void* state) { return static_cast<PhiloxStream*>(state)->uniform(); }
void gsl_set(void*, unsigned long) {}

const gsl_rng_type kPhiloxType = {"philox4x32-10", 0xffffffffUL, 0, sizeof(PhiloxStream), gsl_set, gsl_get,
                                  gsl_get_double};

}  // namespace

void philox4x32_10(const std::uint32_t ctr[4], const std::uint32_t key[2], std::uint32_t out[4]) {
  mrb_philox4x32_10_block(ctr, key, out);
}

PhiloxStream::PhiloxStream(const StreamKey& k) {
  key_[0] = static_cast<std::uint32_t>(k.seed);
  key_[1] = static_cast<std::uint32_t>(k.seed >> 32);
  ctr_[0] = 0;
  ctr_[1] = k.subject;
  ctr_[2] = k.iteration;
  ctr_[3] = (k.resolution << 16) | (k.update & 0xffffu);
  as_gsl_.type = &kPhiloxType;
  as_gsl_.state = this;
}

std::uint32_t PhiloxStream::next_word() {
  if (used_ == 4) {
    philox4x32_10(ctr_, key_, out_);
    ++ctr_[0];  // 2^32 blocks (2^34 words) per subject's update: far beyond any path update
    used_ = 0;
  }
  return out_[used_++];
}

double PhiloxStream::normal() { return gsl_ran_gaussian_ziggurat(&as_gsl_, 1.0); }

}  // namespace mrb
