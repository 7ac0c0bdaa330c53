// The import's names are the table's bytes: a Latin-1 table (a subject id, an item and a
// covariate that are not UTF-8) imports, its sidecar is valid JSON, and the sidecar reads back
// to the same bytes; a UTF-8 table's sidecar holds no "_hex" key.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mat/import.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

mrb::NamesSidecar import_and_read_back(const std::string& dir, const std::string& item, const std::string& id,
                                       const std::string& cov, std::string* sidecar_text) {
  const std::string table = dir + "/t\xE9.csv";
  write_text(table, "id,time," + item + ",b,c," + cov + "\n" + id + ",0,1,2,3,0\n" + id + ",1,2,3,5,0\nZ,0,3,1,4,1\nZ,2,4,5,6,1\n");
  mrb::ImportOptions o;
  o.table = table;
  o.subject = "id";
  o.time = "time";
  o.items = {item, "b", "c"};
  o.covariates = {cov};
  o.steps = 2;
  o.iterations = 40;
  o.burn_in = 10;
  const mrb::Imported im = mrb::import_table(o);
  const std::string out = dir + "/in.mat";
  mrb::write_import(im, out, mrb::MatFormat::V7);
  *sidecar_text = mrbt::read_file(mrb::sidecar_path(out));
  return mrb::read_names_sidecar(mrb::sidecar_path(out));
}

TEST(ImportNames, Latin1NamesReadBackAsTheirBytes) {
  clit::TempDir dir("importbytes");
  const std::string item = "h\xE9moglobine", id = "Ren\xE9", cov = "\xE2ge";
  std::string text;
  const mrb::NamesSidecar n = import_and_read_back(dir.path, item, id, cov, &text);
  EXPECT_NO_THROW(nlohmann::json::parse(text));
  EXPECT_NE(text.find("\"items_hex\""), std::string::npos) << text;
  EXPECT_EQ(n.items, (std::vector<std::string>{item, "b", "c"}));
  EXPECT_EQ(n.subjects, (std::vector<std::string>{id, "Z"}));
  EXPECT_EQ(n.covariates, (std::vector<std::string>{cov}));
  EXPECT_EQ(n.table, dir.path + "/t\xE9.csv");
}

TEST(ImportNames, Utf8NamesHoldNoHex) {
  clit::TempDir dir("importutf8");
  std::string text;
  const mrb::NamesSidecar n = import_and_read_back(dir.path, "h\xC3\xA9moglobine", "Ren\xC3\xA9", "age", &text);
  EXPECT_EQ(n.items.at(0), "h\xC3\xA9moglobine");
  // Only the table's own name (t<0xE9>.csv, Latin-1) needs hex.
  EXPECT_EQ(text.find("items_hex"), std::string::npos) << text;
  EXPECT_EQ(text.find("subjects_hex"), std::string::npos) << text;
  EXPECT_NE(text.find("\"path_hex\""), std::string::npos) << text;
}

}  // namespace
