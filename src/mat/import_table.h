// Long tables read for the import: CSV through libcsv, SPSS, Stata and SAS files through
// ReadStat; only the columns asked for are kept.
#pragma once

#include <string>
#include <vector>

namespace mrb {

// One value of a table: missing (NA, an empty field, NaN, a system or user-defined missing
// value), a number (a numeric column of a .sav/.dta/.sas7bdat file) or text (every CSV field,
// a string column of the other formats).
struct LongTableValue {
  enum Kind { Missing, Number, Text };
  Kind kind = Missing;
  double number = 0.0;
  std::string text;
};

struct LongTable {
  std::string path;
  std::string format;                  // "CSV", "TSV", "SPSS", "Stata", "SAS"
  std::vector<std::string> header;     // every column of the file, in order
  std::vector<std::string> columns;    // the columns kept, in the order asked for
  std::vector<std::vector<LongTableValue>> values;  // values[c][row]
  std::vector<long> lines;             // CSV: the line of the file each row ends its first field on
  std::size_t rows() const { return values.empty() ? 0 : values[0].size(); }
  // "row 4 (line 5)" for a text table, "row 4" otherwise; row counted from 1 after the header.
  std::string row_text(std::size_t row) const;
};

// Reads path, keeping the columns named in wanted (each once, in that order). The format comes
// from the file name's ending (.csv, .tsv, .sav, .zsav, .dta, .sas7bdat; any case). Throws
// UsageError(command, ...) for an unreadable file, a file that is not a table of its format, a
// row with a different number of fields than the header, a column not in the header (by name)
// and a table without data rows. Nothing is interpreted: a value becomes a number only where
// the file stores one.
LongTable read_long_table(const std::string& command, const std::string& path, const std::vector<std::string>& wanted);

}  // namespace mrb
