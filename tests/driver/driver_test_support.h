// Helpers of the driver tests: test host, working directory, workspaces and analyses from test
// inputs, the count of GSL generators alive.
//
// The test host has a fixed seed, a counting (optionally failing) allocator and a progress hook.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/host.h"
#include "driver/analysis.h"
#include "driver/inputs.h"
#include "driver/workspace.h"
#include "numeric/seed.h"
#include "support/example_inputs.h"
#include "support/test_support.h"

namespace drvt {

// The host seed every driver test uses unless it says otherwise.
constexpr long kSeed = 4242;

// The test host: a fixed seed, a console captured into a string, a counting (optionally
// failing) allocator and a progress hook. Pass it wherever the run needs a Host; the generator
// state it carries starts at the load-time state.
class TestHost : public mrbt::ConsoleCapture {
 public:
  explicit TestHost(long seed = kSeed) : seed_(seed) {}
  long seed() override { return seed_; }
  void* alloc(std::size_t bytes) override {
    ++allocs;
    if (fail_at != 0 && allocs == fail_at) return nullptr;
    void* p = std::malloc(bytes);
    if (p) ++live;
    return p;
  }
  void release(void* p) override {
    if (p) --live;
    std::free(p);
  }
  void progress(const mrb::Progress& p) override {
    if (on_progress) on_progress(p);
  }

  long live = 0;     // allocations not yet released
  long allocs = 0;   // allocations asked for
  long fail_at = 0;  // 1-based allocation number that fails; 0 = none
  std::function<void(const mrb::Progress&)> on_progress;
  mrb::GeneratorState gen;  // the ran2 stream of the runs made with this host

 private:
  long seed_;
};

// GSL generators made by this test program so far, and of those the ones not yet freed
// (gsl_count.cpp stands in for gsl_rng_alloc and gsl_rng_free to count them).
struct GslCount {
  long made = 0;
  long live = 0;
};
GslCount gsl_count();

// A fresh directory under the system's temporary directory, removed with everything in it when
// the test ends. Declare it before an InDir of it.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& tag) : path(mrbt::make_temp_dir(tag)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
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

// Every regular file under dir and its subdirectories, by name relative to dir, with its bytes
// (none when dir does not exist).
inline std::map<std::string, std::string> files_under(const std::string& dir) {
  std::map<std::string, std::string> m;
  if (!std::filesystem::is_directory(dir)) return m;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[std::filesystem::relative(e.path(), dir).string()] = mrbt::read_file(e.path().string());
  return m;
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A workspace for the inputs ex (which must outlive it), as the run builds it.
inline std::unique_ptr<mrb::Workspace> make_workspace(const mrbt::ExampleInputs& ex, mrb::Host& host) {
  const mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
  return std::make_unique<mrb::Workspace>(in, host);
}

// An analysis of the inputs ex (which must outlive it) on host, seeded as the run seeds it.
inline std::unique_ptr<mrb::Analysis> make_analysis(const mrbt::ExampleInputs& ex, TestHost& host,
                                                    const mrb::RunOptions& opt = mrb::RunOptions()) {
  const mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
  return std::make_unique<mrb::Analysis>(in, host, host.gen, opt);
}

}  // namespace drvt
