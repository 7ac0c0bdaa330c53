// Grow-only scratch buffers for kernels that need short work arrays on every call.
//
// A routine keeps one static Scratch per work array; after the first calls at a given size no
// further allocation happens, so the hot paths allocate nothing per call.
#pragma once

#include <cstddef>
#include <vector>

namespace mrb {

template <class T>
class Scratch {
 public:
  // At least n elements, contents unspecified.
  T* get(std::size_t n) {
    if (buf_.size() < n) buf_.resize(n);
    return buf_.data();
  }

 private:
  std::vector<T> buf_;
};

}  // namespace mrb
