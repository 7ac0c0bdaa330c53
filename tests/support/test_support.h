// Shared helpers of the test suite: the one relative-tolerance comparison, console capture,
// temporary directories, file reading and running the command-line runner.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <gsl/gsl_rng.h>

#include "base/host.h"
#include "numeric/env.h"
#include "numeric/random.h"

namespace mrbt {

// |a - b| <= rel * max(1, |a|, |b|): a relative tolerance with an absolute floor near zero.
::testing::AssertionResult RelNear(double a, double b, double rel);
#define EXPECT_REL_NEAR(a, b, rel) EXPECT_TRUE(::mrbt::RelNear((a), (b), (rel)))
#define ASSERT_REL_NEAR(a, b, rel) ASSERT_TRUE(::mrbt::RelNear((a), (b), (rel)))

// Running sample mean and variance of a stream of values.
struct Moments {
  double n = 0, sum = 0, sum2 = 0;
  void add(double x) {
    n += 1;
    sum += x;
    sum2 += x * x;
  }
  double mean() const { return sum / n; }
  double var() const { return (sum2 - sum * sum / n) / (n - 1); }
};

// A host whose console goes into a string; pass it wherever a routine needs a Host.
class ConsoleCapture : public mrb::Host {
 public:
  ConsoleCapture() = default;
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;
  void write(const char* text, std::size_t n) override { text_.append(text, n); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

// A host whose console discards its text.
class SilentHost : public mrb::Host {
 public:
  void write(const char*, std::size_t) override {}
};

// Everything a numerical routine needs: a capturing console, a ran2 stream (seeded by the first
// draw from -ran_seed) and an MT19937 GSL generator (the default type) seeded with gsl_seed.
class TestEnv {
 public:
  explicit TestEnv(long ran_seed = 1, unsigned long gsl_seed = 1);
  ~TestEnv();
  TestEnv(const TestEnv&) = delete;
  TestEnv& operator=(const TestEnv&) = delete;
  const std::string& text() const { return console.text(); }

  ConsoleCapture console;
  mrb::Ran2 ran;
  gsl_rng* gsl;
  mrb::Env env;
};

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir(const std::string& tag);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

struct CommandResult {
  int exit_status = -1;  // -1 when the command ended by a signal
  int signal = 0;
  std::string out;       // standard output
  std::string err;       // standard error
};
// Runs a shell command line, capturing both streams.
CommandResult run_command(const std::string& command_line);
// Path of the built runner, and of the source tree.
std::string runner_path();
std::string source_dir();

}  // namespace mrbt
