// One CSV field as RFC 4180 writes it, for every CSV file the project writes, and the split of
// one such line back into its fields.
#pragma once

#include <string>
#include <vector>

namespace mrb {

// s unchanged when it holds no comma, double quote, CR or LF; otherwise s in double quotes with
// each double quote doubled (RFC 4180, section 2, rules 6 and 7). Bytes are copied as they are.
std::string csv_field(const std::string& s);

// Appends csv_field(s) to out.
void append_csv_field(std::string& out, const std::string& s);

// The fields of one CSV line as csv_field writes them: split at commas outside double quotes,
// "" inside quotes one quote, a CR outside quotes dropped. At least one field (an empty line
// gives one empty field). A field holding a line break spans lines: split those records first.
std::vector<std::string> split_csv_line(const std::string& line);

}  // namespace mrb
