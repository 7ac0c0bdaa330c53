// Shared helpers of the test suite.
#include "support/test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mrbt {

::testing::AssertionResult RelNear(double a, double b, double rel) {
  double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  // A NaN on either side makes this comparison false, so it ends in failure. With a = 1000, b =
  // 1000.5 and rel = 1e-3 the bound is 1.0005 and the check passes.
  if (std::fabs(a - b) <= rel * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " and " << b << " differ by " << std::fabs(a - b)
                                       << ", more than " << rel << " relative";
}

namespace {
mrb::Ran2 seeded_ran2(long seed) {
  mrb::Ran2 r;
  r.dum = -seed;
  return r;
}
gsl_rng* new_gsl(unsigned long seed) {
  gsl_rng* g = gsl_rng_alloc(gsl_rng_mt19937);  // the default type, whatever GSL_RNG_TYPE says
  gsl_rng_set(g, seed);
  return g;
}
}  // namespace

// The members are declared in the order console, ran, gsl, env, so env is built last from parts
// that already exist.
TestEnv::TestEnv(long ran_seed, unsigned long gsl_seed)
    : ran(seeded_ran2(ran_seed)), gsl(new_gsl(gsl_seed)), env(console, ran, gsl) {}
TestEnv::~TestEnv() { gsl_rng_free(gsl); }

std::string make_temp_dir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/mrbridge-" + tag + "-XXXXXX";
  // mkdtemp rewrites the X's in place, so it works on a copy and the error message can still show
  // the template.
  std::string buf = templ;
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + templ);
  return buf;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True for directories too, and false when stat fails for whatever reason.
bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

CommandResult run_command(const std::string& command_line) {
  std::string dir = make_temp_dir("cmd");
  std::string out = dir + "/out", err = dir + "/err";
  // The parentheses make the redirections cover the whole line, so "a; b" has both outputs
  // captured.
  std::string full = "( " + command_line + " ) >" + out + " 2>" + err;
  int status = std::system(full.c_str());
  CommandResult r;
  if (status != -1 && WIFEXITED(status)) {
    // A status of 139 sets signal to 11 while exit_status stays 139.
    r.exit_status = WEXITSTATUS(status);
    // The shell reports a child's signal as 128 + signal.
    if (r.exit_status > 128 && r.exit_status < 160) r.signal = r.exit_status - 128;
  } else if (status != -1 && WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  r.out = read_file(out);
  r.err = read_file(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  // rmdir removes only an empty directory, so both files go first.
  rmdir(dir.c_str());
  return r;
}

std::string runner_path() { return MRBRIDGE_RUNNER; }
std::string source_dir() { return MRBRIDGE_SOURCE_DIR; }

}  // namespace mrbt
