// Command-line plumbing of the runner: usage errors, option scanning, numbers and paths.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace mrb {

// A mistake in how the runner was called (unknown option, missing value, bad number, an input
// file that cannot be used). The runner prints "mrbridge: <message>" and a hint to the
// subcommand's --help, and exits with kExitUsage (64).
class UsageError : public std::runtime_error {
 public:
  UsageError(const std::string& command, const std::string& message)
      : std::runtime_error(message), command_(command) {}
  // The subcommand whose --help the hint names ("" for the top level).
  const std::string& command() const { return command_; }

 private:
  std::string command_;
};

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

// Parses a whole decimal number in [lo, hi] (no sign other than a leading '-', no fraction, no
// trailing text). Throws UsageError "<what> needs a whole number from lo to hi, got 'text'".
long parse_long(const std::string& command, const std::string& what, const std::string& text,
                long lo, long hi);

// The path made absolute against the current working directory (no symbolic links resolved).
std::string absolute_path(const std::string& path);
// Creates a directory and its missing parents (like mkdir -p). Returns an empty string on
// success, otherwise a description of what failed.
std::string make_directories(const std::string& path);
// (is_directory, join_path and path_exists live in cli/results.h.)

}  // namespace mrb
