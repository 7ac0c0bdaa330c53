// Byte strings as UTF-8 text: the well-formedness check against RFC 3629's table, the readable
// form and the exact hexadecimal form.
#include "base/bytes_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Exercises is_utf8, utf8_readable, to_hex and from_hex on literal strings, with no state shared
// between the tests. The table sets valid sequences beside near misses, such as F4 8F BF BF, the
// last code point, and F4 90 80 80, one past it.
TEST(BytesText, WellFormedUtf8IsRfc3629s) {
  const struct {
    std::string s;
    bool utf8;
    const char* what;
  } cases[] = {
      {"", true, "empty"},
      {"plain/ascii.mat", true, "ASCII"},
      {"caf\xC3\xA9", true, "two bytes"},
      {"\xE2\x82\xAC", true, "three bytes"},
      {"\xF0\x9F\x98\x80", true, "four bytes"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
      {"in\xFF.mat", false, "0xFF"},
      {"\xC0\x80", false, "overlong NUL"},
      {"\xE0\x80\xAF", false, "overlong slash"},
      {"\xED\xA0\x80", false, "a surrogate"},
      {"\xF4\x90\x80\x80", false, "past U+10FFFF"},
      {"\xC3", false, "cut at the end"},
      {"\xE2\x82x", false, "a continuation missing"},
      {"\x80", false, "a lone continuation"},
      {"latin1 \xE9t\xE9", false, "Latin-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(mrb::is_utf8(c.s), c.utf8) << c.what;
}

TEST(BytesText, ReadableFormReplacesOnlyStrayBytes) {
  EXPECT_EQ(mrb::utf8_readable("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(mrb::utf8_readable("in\xFF.mat"), "in\xEF\xBF\xBD.mat");
  // The first C3 is followed by another lead byte, so it alone is replaced; the second C3 still
  // pairs with A9.
  EXPECT_EQ(mrb::utf8_readable("\xC3\xC3\xA9"), "\xEF\xBF\xBD\xC3\xA9");
  EXPECT_TRUE(mrb::is_utf8(mrb::utf8_readable("\xED\xA0\x80\xFE\x80")));
}

TEST(BytesText, HexKeepsEveryByte) {
  std::string all;
  // The range includes the zero byte, so a conversion that stopped at a terminator would fail.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string hex = mrb::to_hex(all);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
  std::string back;
  ASSERT_TRUE(mrb::from_hex(hex, &back));
  EXPECT_EQ(back, all);
  ASSERT_TRUE(mrb::from_hex("2F6eFF", &back));
  EXPECT_EQ(back, "/n\xFF");
  // Odd length, non-hex letters and a space are refused, and a refusal must leave the output
  // string as it was.
  for (const char* bad : {"abc", "zz", "0g", " 00"}) {
    std::string kept = "kept";
    EXPECT_FALSE(mrb::from_hex(bad, &kept)) << bad;
    EXPECT_EQ(kept, "kept") << bad;
  }
}

}  // namespace
