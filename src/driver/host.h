// Host layer: console, allocation, the error that ends a call, the seed source and the progress hook.
//
// The numerical core reaches its host only through this header. Each host (the command-line
// runner, GNU Octave, MATLAB, the test harness) installs its own operations with set_host();
// until then a plain stdio/malloc layer serves. No host header is included here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace mrb {

// Exit statuses of the command-line runner.
enum ExitStatus : int {
  kExitOk = 0,
  kExitCholesky = 1,   // " choldc failed" in the dense factorisation
  kExitStoreRead = 1,  // "File error in EY reading!\n"
  kExitStoreWrite = 2, // "File error in EY writing!\n"
  kExitHostError = 3,  // failures that end the call (bad input, allocation, GAMDEV, as>bl)
  kExitUsage = 64,     // command-line usage errors
};

// The one failure type of the core. It carries the message as the host shows it, an identifier
// such as "mrbridge:input:cellSize", and the status the runner exits with.
class Error : public std::runtime_error {
 public:
  Error(std::string id, const std::string& message, int exit_status = kExitHostError)
      : std::runtime_error(message), id_(std::move(id)), exit_status_(exit_status) {}
  const std::string& id() const { return id_; }
  int exit_status() const { return exit_status_; }

 private:
  std::string id_;
  int exit_status_;
};

// Throws Error; never returns.
[[noreturn]] void fail(const char* id, const std::string& message, int exit_status = kExitHostError);

// What the run reports after every iteration (for progress displays; changes nothing).
struct Progress {
  int resolution = 0;      // r, 0-based
  int nres = 0;
  int iteration = 0;       // iterations completed in this resolution
  int niter = 0;
  long long passes = 0;    // parameter-move passes so far in this resolution (5 per cycle)
  int accRW[7] = {0, 0, 0, 0, 0, 0, 0};
  long long path_tests = 0;     // Metropolis-Hastings tests of path updates this resolution
  long long path_accepted = 0;  // of which accepted
  long long cr_tests = 0;       // cross-resolution attempts this resolution
  int accCR = 0;
};

struct Host {
  void (*write)(const char* text, std::size_t n);  // console output
  void* (*alloc)(std::size_t bytes);               // nullptr on failure
  void (*release)(void* p);
  long (*seed)();                                  // a whole number in 1 ... 100000 ("randi")
  void (*progress)(const Progress& p);             // may be null
};

// Installs a host; the previous one is returned so that tests can restore it.
Host set_host(const Host& h);
const Host& host();
// The plain layer: standard output, malloc/free, a seed from the system's random source.
Host default_host();

// printf-style console output through the host.
void host_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Raw text to the console.
void host_write(const char* text, std::size_t n);

// Memory from the host allocator; throws Error("mrbridge:alloc", ...) when none is had.
void* host_alloc(std::size_t bytes);
void host_free(void* p);

// An owning array from the host allocator: released when it goes out of scope, so an error
// anywhere frees everything. Contents are not initialised unless zero() is called.
template <class T>
class HostArray {
 public:
  HostArray() = default;
  explicit HostArray(std::size_t n) { reset(n); }
  ~HostArray() { release(); }
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;
  HostArray(HostArray&& o) noexcept : p_(o.p_), n_(o.n_) { o.p_ = nullptr; o.n_ = 0; }
  HostArray& operator=(HostArray&& o) noexcept {
    if (this != &o) { release(); p_ = o.p_; n_ = o.n_; o.p_ = nullptr; o.n_ = 0; }
    return *this;
  }
  // Releases the old block and allocates n elements (at least one byte is asked for).
  void reset(std::size_t n) {
    release();
    p_ = static_cast<T*>(host_alloc(n ? n * sizeof(T) : 1));
    n_ = n;
  }
  void release() {
    if (p_) host_free(p_);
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
  T* p_ = nullptr;
  std::size_t n_ = 0;
};

}  // namespace mrb
