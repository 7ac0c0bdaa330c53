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

namespace {
std::string g_console;
void capture_write(const char* text, std::size_t n) { g_console.append(text, n); }
}  // namespace

::testing::AssertionResult RelNear(double a, double b, double rel) {
  double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  if (std::fabs(a - b) <= rel * scale) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " and " << b << " differ by " << std::fabs(a - b)
                                       << ", more than " << rel << " relative";
}

ConsoleCapture::ConsoleCapture() {
  g_console.clear();
  mrb::Host h = mrb::host();
  h.write = capture_write;
  saved_ = mrb::set_host(h);
}
ConsoleCapture::~ConsoleCapture() { mrb::set_host(saved_); }
const std::string& ConsoleCapture::text() const { return g_console; }
void ConsoleCapture::clear() { g_console.clear(); }

std::string make_temp_dir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/mrbridge-" + tag + "-XXXXXX";
  std::string buf = templ;
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + templ);
  return buf;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

CommandResult run_command(const std::string& command_line) {
  std::string dir = make_temp_dir("cmd");
  std::string out = dir + "/out", err = dir + "/err";
  std::string full = "( " + command_line + " ) >" + out + " 2>" + err;
  int status = std::system(full.c_str());
  CommandResult r;
  if (status != -1 && WIFEXITED(status)) {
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
  rmdir(dir.c_str());
  return r;
}

std::string runner_path() { return MRBRIDGE_RUNNER; }
std::string source_dir() { return MRBRIDGE_SOURCE_DIR; }

}  // namespace mrbt
