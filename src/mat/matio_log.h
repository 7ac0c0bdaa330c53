// libmatio's log, kept instead of printed: the last line it wrote, for the runner's own messages.
#pragma once

#include <string>

namespace mrb {
namespace matio_log {

// Routes libmatio's log here (once per process).
void quiet();
// Forgets the last line.
void clear();
// The last line libmatio logged since clear() ("" if none).
const std::string& last();

}  // namespace matio_log
}  // namespace mrb
