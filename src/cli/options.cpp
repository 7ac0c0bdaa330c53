// Command-line plumbing of the runner: usage errors, option scanning, numbers and paths.
#include "cli/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/results.h"
#include "base/host.h"

namespace mrb {

int report_usage_error(const UsageError& e) {
  std::string cmd = e.command().empty() ? std::string("mrbridge") : "mrbridge " + e.command();
  std::fprintf(stderr, "mrbridge: %s\nTry '%s --help' for more information.\n", e.what(),
               cmd.c_str());
  return kExitUsage;
}

ArgScanner::ArgScanner(std::string command, int argc, char** argv) : command_(std::move(command)) {
  // Nothing is skipped here, so the caller's argv must already start at the first argument to
  // scan.
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
}

bool ArgScanner::next() {
  if (pos_ >= args_.size()) return false;
  const std::string& a = args_[pos_++];
  has_inline_ = false;
  inline_value_.clear();
  // The flag is set before the recursive call, so a second "--" comes back as a positional
  // argument.
  if (!options_done_ && a == "--") {
    options_done_ = true;
    return next();
  }
  // A negative number such as "-5" counts as an option here, but value() takes the next argument
  // unexamined, so "--seed -5" still works.
  is_option_ = !options_done_ && a.size() > 1 && a[0] == '-';
  if (!is_option_) {
    name_ = a;
    return true;
  }
  std::size_t eq = a.find('=');
  // Only the first '=' splits: "--out=a=b" gives the name "--out" and the value "a=b". "-x=1" is
  // not split and stays one name.
  if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
    name_ = a.substr(0, eq);
    inline_value_ = a.substr(eq + 1);
    has_inline_ = true;
  } else {
    name_ = a;
  }
  return true;
}

// For the "--name value" form each call consumes another argument, so call it once per option and
// keep the result. "--name=" yields an empty string, not an error.
std::string ArgScanner::value() {
  if (has_inline_) return inline_value_;
  if (pos_ >= args_.size()) throw UsageError(command_, "option " + name_ + " needs a value");
  return args_[pos_++];
}

void ArgScanner::no_value() const {
  if (has_inline_) throw UsageError(command_, "option " + name_ + " takes no value");
}

void ArgScanner::unknown() const {
  if (is_option_) throw UsageError(command_, "unknown option '" + name_ + "'");
  throw UsageError(command_, "unexpected argument '" + name_ + "'");
}

long parse_long(const std::string& command, const std::string& what, const std::string& text,
                long lo, long hi) {
  auto bad = [&]() -> UsageError {
    return UsageError(command, what + " needs a whole number from " + std::to_string(lo) + " to " +
                                   std::to_string(hi) + ", got '" + text + "'");
  };
  if (text.empty()) throw bad();
  std::size_t i = 0;
  if (text[0] == '-') i = 1;
  if (i == text.size()) throw bad();
  // strtol would accept leading blanks and a '+', so the digits are checked first.
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') throw bad();
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // On overflow strtol returns LONG_MAX or LONG_MIN, which may lie within [lo, hi]; only errno
  // reveals it.
  if (errno == ERANGE || *end != '\0' || v < lo || v > hi) throw bad();
  return v;
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string cwd;
  std::vector<char> buf(4096);
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE) return path;  // no usable working directory: leave the path as given
    buf.resize(buf.size() * 2);
  }
  cwd = buf.data();
  // In the root directory cwd already ends in '/', so "x" becomes "/x" and not "//x".
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + path;
}

std::string make_directories(const std::string& path) {
  if (path.empty()) return "empty directory name";
  // Create every prefix that ends before a '/', then the whole path.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    // For "/a/b" the prefixes tried are "/a" and then "/a/b", parents first because mkdir creates
    // one level only.
    if (i < path.size() && path[i] != '/') continue;
    std::string prefix = path.substr(0, i);
    if (prefix.empty() || prefix == "/" || is_directory(prefix)) continue;
    // EEXIST is let through because another process may have created the directory since the check
    // above; the next test rejects a non-directory.
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
      return "cannot create directory '" + prefix + "': " + std::strerror(errno);
    if (!is_directory(prefix)) return "'" + prefix + "' exists and is not a directory";
  }
  return "";
}

}  // namespace mrb
