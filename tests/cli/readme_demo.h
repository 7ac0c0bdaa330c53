// The README's demo section as the demo tests read it: the transcript of 'make demo' (the first
// unlabelled block after "## The demo") and the section's text.
#pragma once

#include <regex>
#include <string>

#include "support/test_support.h"

namespace demo_readme {

inline std::string readme() { return mrbt::read_file(mrbt::source_dir() + "/README.md"); }

// The section from "## The demo" to the next "## " heading; empty when it is missing.
inline std::string section() {
  const std::string r = readme();
  const std::size_t a = r.find("\n## The demo\n");
  if (a == std::string::npos) return "";
  const std::size_t b = r.find("\n## ", a + 1);
  return r.substr(a + 1, b == std::string::npos ? std::string::npos : b - a);
}

// The transcript block of the section, without its fences; empty when there is none.
inline std::string transcript() {
  const std::string s = section();
  const std::size_t a = s.find("\n```\n");
  if (a == std::string::npos) return "";
  const std::size_t b = s.find("\n```\n", a + 4);
  return b == std::string::npos ? "" : s.substr(a + 5, b - a - 4);
}

// Every number replaced by '#', so that two runs of the demo on different kinds of CPU (whose
// last digits, and so whose chains, may differ) compare equal when they say the same things.
inline std::string mask_numbers(const std::string& text) {
  return std::regex_replace(text, std::regex("-?[0-9]+(\\.[0-9]+)?(e-?[0-9]+)?"), "#");
}

}  // namespace demo_readme
