// An owning array from a host's allocator: released when it goes out of scope, so an error
// anywhere frees everything.
#pragma once

#include <cstddef>

#include "base/host.h"

namespace mrb {

// Contents are not initialised unless zero() is called. The array remembers the host it came
// from and gives its block back to it.
template <class T>
class HostArray {
 public:
  HostArray() = default;
  HostArray(Host& h, std::size_t n) { reset(h, n); }
  ~HostArray() { release(); }
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;
  HostArray(HostArray&& o) noexcept : host_(o.host_), p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  HostArray& operator=(HostArray&& o) noexcept {
    if (this != &o) {
      release();
      host_ = o.host_;
      p_ = o.p_;
      n_ = o.n_;
      o.p_ = nullptr;
      o.n_ = 0;
    }
    return *this;
  }
  // Releases the old block and allocates n elements from h (at least one byte is asked for).
  void reset(Host& h, std::size_t n) {
    release();
    p_ = static_cast<T*>(h.alloc_or_fail(n ? n * sizeof(T) : 1));
    host_ = &h;
    n_ = n;
  }
  void release() {
    if (p_) host_->release(p_);
    p_ = nullptr;
    n_ = 0;
  }
  void zero() { for (std::size_t i = 0; i < n_; ++i) p_[i] = T(); }
  T* get() { return p_; }
  const T* get() const { return p_; }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }
  std::size_t size() const { return n_; }

 private:
  Host* host_ = nullptr;
  T* p_ = nullptr;
  std::size_t n_ = 0;
};

}  // namespace mrb
