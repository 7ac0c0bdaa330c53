// docs/model.md's parameter table against the names the outputs print (model/names): every name
// of a representative input is in the table, and the table names nothing the outputs do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "model/names.h"
#include "support/test_support.h"

namespace {

// The names in the first column of the table that starts with the header "| name in the outputs",
// one per code span; an index written as a letter ([m], [m,j], [k]) stands for any number.
std::vector<std::string> table_names(const std::string& doc) {
  std::vector<std::string> out;
  std::istringstream in(doc);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside) {
      inside = line.rfind("| name in the outputs", 0) == 0;
      continue;
    }
    if (line.rfind("|", 0) != 0) break;
    if (line.rfind("|---", 0) == 0) continue;
    const std::string first = line.substr(1, line.find('|', 1) - 1);
    for (std::size_t a = first.find('`'); a != std::string::npos; a = first.find('`', a + 1)) {
      const std::size_t b = first.find('`', a + 1);
      if (b == std::string::npos) break;
      out.push_back(first.substr(a + 1, b - a - 1));
      a = b;
    }
  }
  return out;
}

// A table name as a pattern: its text literally, an index letter for any number.
std::regex pattern_of(const std::string& name) {
  std::string re;
  for (char c : name) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
    re += c;
  }
  re = std::regex_replace(re, std::regex("\\\\\\[[a-z](,[a-z])?\\\\\\]"), "\\[[0-9]+(,[0-9]+)?\\]");
  return std::regex(re);
}

// The names the outputs print for 45 para elements, 3 items, one or two latent components, and
// for loadings whose item is not known.
std::vector<std::string> printed_names() {
  std::vector<std::string> n;
  for (int k = 0; k < 45; ++k) n.push_back(mrb::para_name(k));
  for (int m = 0; m < 3; ++m) {
    n.push_back(mrb::mu_name(m));
    n.push_back(mrb::sig_name(m));
    n.push_back(mrb::lambda_item_name(m, 0, 1));
    for (int j = 0; j < 2; ++j) n.push_back(mrb::lambda_item_name(m, j, 2));
    n.push_back(mrb::lambda_name(m));
  }
  return n;
}

TEST(ModelDoc, ParameterTableHoldsEveryPrintedNameAndNoOther) {
  const std::string doc = mrbt::read_file(mrbt::source_dir() + "/docs/model.md");
  const std::vector<std::string> table = table_names(doc);
  ASSERT_GE(table.size(), 43u) << "no parameter table in docs/model.md";
  const std::vector<std::string> printed = printed_names();
  for (const std::string& name : printed) {
    const bool listed = std::any_of(table.begin(), table.end(),
                                    [&](const std::string& t) { return std::regex_match(name, pattern_of(t)); });
    EXPECT_TRUE(listed) << "docs/model.md's table lacks " << name;
  }
  for (const std::string& t : table) {
    const std::regex re = pattern_of(t);
    const bool known =
        std::any_of(printed.begin(), printed.end(), [&](const std::string& name) { return std::regex_match(name, re); });
    EXPECT_TRUE(known) << "docs/model.md's table names " << t << ", which no output prints";
  }
  // Each of the model's 43 names is written out, not only matched by a pattern.
  for (int k = 0; k < 43; ++k)
    EXPECT_EQ(std::count(table.begin(), table.end(), mrb::para_name(k)), 1) << mrb::para_name(k);
}

// The table reader and the patterns, on a small table: a renamed parameter is caught both ways.
TEST(ModelDoc, TableReaderAndPatterns) {
  const std::string doc =
      "text\n| name in the outputs | symbol |\n|---|---|\n| `sigma2`, `rate1.x0` | s |\n| `mu[m]` | m |\n"
      "| `lambda[m,j]` (`lambda.free[k]`) | l |\n\n| `after` | the table has ended |\n";
  EXPECT_EQ(table_names(doc), (std::vector<std::string>{"sigma2", "rate1.x0", "mu[m]", "lambda[m,j]", "lambda.free[k]"}));
  EXPECT_TRUE(std::regex_match("mu[12]", pattern_of("mu[m]")));
  EXPECT_TRUE(std::regex_match("lambda[2,1]", pattern_of("lambda[m,j]")));
  EXPECT_FALSE(std::regex_match("mu[x]", pattern_of("mu[m]")));
  EXPECT_FALSE(std::regex_match("sigma2x", pattern_of("sigma2")));
  EXPECT_FALSE(std::regex_match("rate1-x0", pattern_of("rate1.x0")));  // the dot is literal
}

}  // namespace
