// Host layer: the installed host table, console formatting and the plain stdio/malloc host.
#include "driver/host.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace mrb {

namespace {

// Routes console output, memory and errors through one replaceable table of function pointers,
// g_host, which starts out as the stdio/malloc operations. The wrappers look the table up at each
// call, so a swap by set_host takes effect at once. A block must therefore be released under a
// host whose release matches the alloc that made it.
void stdio_write(const char* text, std::size_t n) { std::fwrite(text, 1, n, stdout); }
void* stdio_alloc(std::size_t bytes) { return std::malloc(bytes); }
void stdio_release(void* p) { std::free(p); }
long system_seed() {
  std::random_device rd;
  std::uniform_int_distribution<long> pick(1, 100000);
  return pick(rd);
}

Host g_host = default_host();

}  // namespace

Host default_host() { return Host{stdio_write, stdio_alloc, stdio_release, system_seed, nullptr}; }

Host set_host(const Host& h) {
  Host old = g_host;
  g_host = h;
  return old;
}

const Host& host() { return g_host; }

void fail(const char* id, const std::string& message, int exit_status) {
  throw Error(id, message, exit_status);
}

void host_write(const char* text, std::size_t n) { g_host.write(text, n); }

void host_printf(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The first vsnprintf uses up ap, so a second formatting pass needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(ap2);
    return;
  }
  // n excludes the terminator: 511 characters still fit in small, while 512 take the heap path.
  if (static_cast<std::size_t>(n) < sizeof small) {
    g_host.write(small, static_cast<std::size_t>(n));
  } else {
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap2);
    g_host.write(big.data(), static_cast<std::size_t>(n));
  }
  va_end(ap2);
}

void* host_alloc(std::size_t bytes) {
  void* p = g_host.alloc(bytes);
  // fail throws, so callers never receive null.
  if (!p) fail("mrbridge:alloc", "out of memory: could not allocate " + std::to_string(bytes) + " bytes");
  return p;
}

void host_free(void* p) { g_host.release(p); }

}  // namespace mrb
