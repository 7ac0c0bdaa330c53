// Helpers of the driver tests: test host, working directory, workspaces from test inputs.
//
// The test host has a fixed seed, a counting (optionally failing) allocator and a progress hook.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/host.h"
#include "driver/inputs.h"
#include "driver/workspace.h"
#include "numeric/seed.h"
#include "support/example_inputs.h"

namespace drvt {

// The host seed every driver test uses unless it says otherwise.
constexpr long kSeed = 4242;

inline long g_seed = kSeed;
inline long g_live = 0;        // allocations not yet released
inline long g_allocs = 0;      // allocations asked for since the host was installed
inline long g_fail_at = 0;     // 1-based allocation number that fails; 0 = none
inline std::function<void(const mrb::Progress&)> g_progress;

inline long fixed_seed() { return g_seed; }
inline void* counting_alloc(std::size_t bytes) {
  ++g_allocs;
  if (g_fail_at != 0 && g_allocs == g_fail_at) return nullptr;
  void* p = std::malloc(bytes);
  if (p) ++g_live;
  return p;
}
inline void counting_release(void* p) {
  if (p) --g_live;
  std::free(p);
}
inline void forward_progress(const mrb::Progress& p) {
  if (g_progress) g_progress(p);
}

// Installs the test host (fixed seed, counting allocator, progress forwarded to g_progress) and
// puts the generators back to their load-time state; both are restored on destruction.
class TestHost {
 public:
  explicit TestHost(long seed = kSeed) {
    g_seed = seed;
    g_live = 0;
    g_allocs = 0;
    g_fail_at = 0;
    g_progress = nullptr;
    mrb::reset_generator_state();
    mrb::Host h = mrb::host();
    h.seed = fixed_seed;
    h.alloc = counting_alloc;
    h.release = counting_release;
    h.progress = forward_progress;
    saved_ = mrb::set_host(h);
  }
  ~TestHost() {
    mrb::set_host(saved_);
    g_progress = nullptr;
    mrb::reset_generator_state();
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

 private:
  mrb::Host saved_;
};

// Runs the enclosing scope with the working directory set to dir.
class InDir {
 public:
  explicit InDir(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) old_ = buf;
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir;
  }
  ~InDir() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
  }
  InDir(const InDir&) = delete;
  InDir& operator=(const InDir&) = delete;

 private:
  std::string old_;
};

// The text split at '\n' (a last piece without line end is kept).
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Whitespace-separated numbers of a line.
inline std::vector<double> numbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A workspace for the inputs ex (which must outlive it), as the run builds it.
inline std::unique_ptr<mrb::Workspace> make_workspace(const mrbt::ExampleInputs& ex) {
  const mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
  return std::make_unique<mrb::Workspace>(in);
}

}  // namespace drvt
