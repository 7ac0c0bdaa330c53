// Usage errors of the runner's commands (a bad option, a number out of range, an input file that
// cannot be used), thrown by every room a command calls into and shown by the command layer.
#pragma once

#include <stdexcept>
#include <string>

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

// Parses a whole decimal number in [lo, hi] (no sign other than a leading '-', no fraction, no
// trailing text). Throws UsageError "<what> needs a whole number from lo to hi, got 'text'".
long parse_long(const std::string& command, const std::string& what, const std::string& text,
                long lo, long hi);

}  // namespace mrb
