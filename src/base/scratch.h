// Grow-only scratch buffers for kernels that need short work arrays on every call.
//
// The owner of an analysis keeps one Scratch per work array and hands it to the routine; after
// the first calls at a given size no further allocation happens, so the hot paths allocate
// nothing per call. A Scratch belongs to one analysis and one thread.
#pragma once

#include <cstddef>
#include <vector>

namespace mrb {

template <class T>
class Scratch {
 public:
  // At least n elements (at least one), contents unspecified.
  T* get(std::size_t n) {
    if (n == 0) n = 1;
    if (buf_.size() < n) buf_.resize(n);
    return buf_.data();
  }

 private:
  std::vector<T> buf_;
};

}  // namespace mrb
