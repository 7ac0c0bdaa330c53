// The CSV line split against the field writer: every line the writer makes splits back into the
// fields it was made from.
#include "base/csv_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CsvLine, SplitsBackWhatTheWriterJoined) {
  const std::vector<std::vector<std::string>> cases = {
      {"a"},
      {""},
      {"", ""},
      {"eta[1,4]", "x"},
      {"say \"hi\", then", "", "3.5"},
      {"\"", "\"\"", ","},
      {"a\rb", "NA"},  // a CR inside a quoted field is kept
  };
  for (const auto& fields : cases) {
    std::string line;
    for (std::size_t k = 0; k < fields.size(); ++k) line += (k ? "," : "") + mrb::csv_field(fields[k]);
    SCOPED_TRACE(line);
    EXPECT_EQ(mrb::split_csv_line(line), fields);
  }
}

TEST(CsvLine, DropsTheCrOfACrLfLineOutsideQuotes) {
  EXPECT_EQ(mrb::split_csv_line("a,\"b,c\"\r"), (std::vector<std::string>{"a", "b,c"}));
}

}  // namespace
