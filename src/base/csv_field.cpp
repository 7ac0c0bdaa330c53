// One CSV field as RFC 4180 writes it, and one line split back (see csv_field.h).
#include "base/csv_field.h"

#include <cstddef>

namespace mrb {

void append_csv_field(std::string& out, const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) {
    out += s;
    return;
  }
  out += '"';
  for (char c : s) {
    // Doubling inside the outer quotes turns a"b into "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string csv_field(const std::string& s) {
  std::string out;
  append_csv_field(out, s);
  return out;
}

std::vector<std::string> split_csv_line(const std::string& line) {
  // Starts with one empty field, so out.back() is valid from the first character on.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (quoted) {
      // The doubled quote must be tested before the closing one, or the first half of a pair would
      // end the quoting. The line "a""b",c gives a"b and c.
      if (c == '"' && k + 1 < line.size() && line[k + 1] == '"') {
        out.back() += '"';
        ++k;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else if (c != '\r') {
      out.back() += c;
    }
  }
  return out;
}

}  // namespace mrb
