// Whole numbers from the command line, checked against their range.
#include "base/usage.h"

#include <cerrno>
#include <cstdlib>

namespace mrb {

// Turns an option's text into a long, checking the characters first because strtol alone would
// accept leading spaces or a '+', and reports every failure in one wording that names the range.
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
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') throw bad();
  // strtol leaves errno untouched on success, so an old ERANGE would look like overflow.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0' || v < lo || v > hi) throw bad();
  return v;
}

}  // namespace mrb
