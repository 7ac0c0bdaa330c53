// Command-line plumbing of the runner: how a usage error is shown, and option scanning.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "base/usage.h"

namespace mrb {

// Prints a usage error as the runner shows it on standard error and returns kExitUsage.
int report_usage_error(const UsageError& e);

// Walks an argument list of the form  [positional ...] [--name value | --name=value | --flag].
// Positional arguments and options may be mixed; "--" ends option processing.
class ArgScanner {
 public:
  ArgScanner(std::string command, int argc, char** argv);

  // Advances to the next argument; false at the end.
  bool next();
  // The current argument is an option (starts with "-" and is not "-" itself).
  bool is_option() const { return is_option_; }
  // Option name without any "=value" part, e.g. "--seed"; for positionals the argument itself.
  const std::string& name() const { return name_; }
  // The option's value: the "=value" part, or else the next argument (consumed). Throws
  // UsageError "option --x needs a value" when there is none.
  std::string value();
  // Throws UsageError unless the current option came without "=value".
  void no_value() const;
  // Throws UsageError "unknown option ..." for the current argument.
  [[noreturn]] void unknown() const;
  const std::string& command() const { return command_; }

 private:
  std::string command_;
  std::vector<std::string> args_;
  std::size_t pos_ = 0;
  bool is_option_ = false;
  bool has_inline_ = false;
  bool options_done_ = false;
  std::string name_, inline_value_;
};

}  // namespace mrb
