// Command-line plumbing of the runner: how a usage error is shown, and option scanning.
#include "cli/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "posterior/results.h"
#include "base/host.h"

namespace mrb {

int report_usage_error(const UsageError& e) {
  std::string cmd = e.command().empty() ? std::string("mrbridge") : "mrbridge " + e.command();
  std::fprintf(stderr, "mrbridge: %s\nTry '%s --help' for more information.\n", e.what(),
               cmd.c_str());
  return kExitUsage;
}

ArgScanner::ArgScanner(std::string command, int argc, char** argv) : command_(std::move(command)) {
  for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
}

bool ArgScanner::next() {
  if (pos_ >= args_.size()) return false;
  const std::string& a = args_[pos_++];
  has_inline_ = false;
  inline_value_.clear();
  if (!options_done_ && a == "--") {
    options_done_ = true;
    return next();
  }
  is_option_ = !options_done_ && a.size() > 1 && a[0] == '-';
  if (!is_option_) {
    name_ = a;
    return true;
  }
  std::size_t eq = a.find('=');
  if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
    name_ = a.substr(0, eq);
    inline_value_ = a.substr(eq + 1);
    has_inline_ = true;
  } else {
    name_ = a;
  }
  return true;
}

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

}  // namespace mrb
