// One CSV field as RFC 4180 writes it, for every CSV file the project writes.
#pragma once

#include <string>

namespace mrb {

// s unchanged when it holds no comma, double quote, CR or LF; otherwise s in double quotes with
// each double quote doubled (RFC 4180, section 2, rules 6 and 7). Bytes are copied as they are.
std::string csv_field(const std::string& s);

// Appends csv_field(s) to out.
void append_csv_field(std::string& out, const std::string& s);

}  // namespace mrb
