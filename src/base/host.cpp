// The plain host layer (stdio, malloc, a system seed) and the console formatting every host shares.
#include "base/host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace mrb {

void fail(const char* id, const std::string& message, int exit_status) {
  throw Error(id, message, exit_status);
}

long system_seed() {
  std::random_device rd;
  std::uniform_int_distribution<long> pick(1, 100000);
  return pick(rd);
}

void Host::write(const char* text, std::size_t n) { std::fwrite(text, 1, n, stdout); }
// alloc and release form a pair: a host that replaces one must replace the other, since this
// memory has to go back to free.
void* Host::alloc(std::size_t bytes) { return std::malloc(bytes); }
void Host::release(void* p) { std::free(p); }
long Host::seed() { return system_seed(); }
void Host::progress(const Progress&) {}
void Host::output_failed(const char* name, bool opening, int err) {
  // Goes through the virtual write, so a host that overrides only write receives this message too.
  printf("Cannot %s output file %s: %s\n", opening ? "open" : "write", name, std::strerror(err));
}

void Host::printf(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  // The first vsnprintf uses up ap, so a second formatting pass needs its own copy, ended on each
  // way out.
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return;
  }
  // n excludes the terminating NUL: 511 characters still fit in small, while 512 take the heap
  // buffer of 513 bytes.
  if (static_cast<std::size_t>(n) < sizeof small) {
    write(small, static_cast<std::size_t>(n));
  } else {
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap2);
    write(big.data(), static_cast<std::size_t>(n));
  }
  va_end(ap2);
}

void* Host::alloc_or_fail(std::size_t bytes) {
  void* p = alloc(bytes);
  // fail throws, so callers never see a null pointer and need no check of their own.
  if (!p) fail("mrbridge:alloc", "out of memory: could not allocate " + std::to_string(bytes) + " bytes");
  return p;
}

}  // namespace mrb
