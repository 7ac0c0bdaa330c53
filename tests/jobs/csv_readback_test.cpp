// Every kind of CSV the runner writes (a run's draws-<r>.csv, export's draws, summary.csv and
// sbc.csv) read back by R's read.csv and Python's csv module: both find the header and the fields
// that were written, also for names that hold commas (eta[1,4]), quotes and line breaks, as a
// names file may give them. Skips, saying why, where Rscript or python3 is absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/csv_field.h"
#include "driver/run.h"
#include "jobs/sbc.h"
#include "jobs/sbc_page.h"
#include "jobs/sbc_replicates.h"
#include "posterior/export.h"
#include "posterior/summary.h"
#include "support/cli_test_util.h"
#include "support/example_inputs.h"
#include "support/test_support.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using clit::q;

// Names as a names file may give them: a comma, a quote and a comma, a line break.
const std::vector<std::string> kOddNames = {"eta[1,4]", "say \"hi\", then", "two\nlines", "plain"};

void write_text(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Fields separated by \037, records by \036: neither appears in what the tests write.
Rows split_records(const std::string& text) {
  Rows rows;
  std::vector<std::string> row;
  std::string cur;
  for (char c : text) {
    if (c == '\037') {
      row.push_back(cur);
      cur.clear();
    } else if (c == '\036') {
      row.push_back(cur);
      rows.push_back(row);
      row.clear();
      cur.clear();
    } else {
      cur += c;
    }
  }
  return rows;
}

// The header, then every row, as read.csv gives them (every column as text, no NA strings).
Rows read_with_r(const std::string& path) {
  const std::string script =
      "x <- read.csv(" + q(path) +
      ", check.names = FALSE, colClasses = 'character', na.strings = character(0));"
      "cat(paste(names(x), collapse = '\\037'), '\\036', sep = '');"
      "for (i in seq_len(nrow(x))) cat(paste(unlist(x[i, ], use.names = FALSE), collapse = '\\037'), '\\036', sep = '')";
  const mrbt::CommandResult r = mrbt::run_command("Rscript -e " + q(script));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return split_records(r.out);
}

Rows read_with_python(const std::string& path) {
  const std::string script =
      "import csv, sys\n"
      "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
      "    for row in csv.reader(f, strict=True):\n"
      "        sys.stdout.write('\\037'.join(row) + '\\036')\n";
  const mrbt::CommandResult r = mrbt::run_command("/usr/bin/python3 -c " + q(script) + " " + q(path));
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return split_records(r.out);
}

class CsvReadBack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mrbt::run_command("command -v Rscript").exit_status != 0) GTEST_SKIP() << "Rscript is not installed";
    if (mrbt::run_command("test -x /usr/bin/python3").exit_status != 0) GTEST_SKIP() << "/usr/bin/python3 is absent";
  }
  // Both readers find `header` and rows of its width; their fields agree, and `first` (when
  // given) is the first row's leading fields.
  void expect_read_back(const std::string& path, const std::vector<std::string>& header, std::size_t rows,
                        const std::vector<std::string>& first = {}) {
    SCOPED_TRACE(path);
    const Rows r = read_with_r(path), py = read_with_python(path);
    ASSERT_EQ(py.size(), rows + 1);
    ASSERT_EQ(r.size(), rows + 1);
    EXPECT_EQ(py[0], header);
    EXPECT_EQ(r[0], header);
    for (std::size_t k = 1; k < py.size(); ++k) {
      EXPECT_EQ(py[k].size(), header.size()) << "row " << k;
      EXPECT_EQ(r[k], py[k]) << "row " << k;
    }
    for (std::size_t k = 0; k < first.size(); ++k) EXPECT_EQ(py[1].at(k), first[k]) << "field " << k;
  }
  clit::TempDir dir{"csv"};
};

TEST(CsvField, QuotesOnlyWhatNeedsItAndDoublesQuotes) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"mu[1]", "mu[1]"},           {"", ""},
      {"eta[1,4]", "\"eta[1,4]\""}, {"a\"b", "\"a\"\"b\""},
      {"cr\r", "\"cr\r\""},         {"lf\n", "\"lf\n\""},
      {"\"", "\"\"\"\""},           {"bytes \xff\x01;", "bytes \xff\x01;"},
  };
  for (const auto& c : cases) EXPECT_EQ(mrb::csv_field(c.in), c.out) << c.in;
}

TEST_F(CsvReadBack, ExportDraws) {
  mrb::DrawsTable t;
  t.names = kOddNames;
  t.chain_index = {1, 2};
  t.draws = 2;
  t.values = {{0.5, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, -1e-300}};
  const std::string path = dir.path + "/draws-1.csv";
  write_text(path, mrb::draws_csv(t));
  std::vector<std::string> header = {".chain", ".iteration", ".draw"};
  header.insert(header.end(), kOddNames.begin(), kOddNames.end());
  expect_read_back(path, header, 4, {"1", "1", "1", "0.5"});
}

TEST_F(CsvReadBack, SummaryTable) {
  mrb::ParamTable t;
  t.rows.resize(kOddNames.size());
  for (std::size_t k = 0; k < kOddNames.size(); ++k) {
    t.rows[k].name = kOddNames[k];
    t.rows[k].status = k == 0 ? "check: R-hat 1.2, bulk ESS 40" : "ok";
  }
  const std::string path = dir.path + "/summary.csv";
  const std::string text = mrb::param_table_csv(t);
  write_text(path, text);
  const Rows py = read_with_python(path);
  ASSERT_EQ(py.size(), kOddNames.size() + 1);
  for (std::size_t k = 0; k < kOddNames.size(); ++k) {
    EXPECT_EQ(py[k + 1].at(1), kOddNames[k]);
    EXPECT_EQ(py[k + 1].back(), t.rows[k].status);
  }
  expect_read_back(path, py[0], kOddNames.size());
}

TEST_F(CsvReadBack, SbcRanks) {
  mrb::SbcSettings st;
  st.replicates = 3;
  st.draws = 19;
  const std::vector<mrb::SbcQuantity> qs = {{"mu[2]", mrb::SbcQuantity::Mu, 1},
                                            {"eta[1,4]", mrb::SbcQuantity::Latent, 3},
                                            {"eta[1,6]", mrb::SbcQuantity::Latent, 5}};
  mrb::SbcOutcome out;
  for (long k = 1; k <= 3; ++k) {
    mrb::SbcReplicate r;
    r.k = k;
    r.ok = k != 2;
    r.ess = 50;
    r.ranks = {int(k), int(2 * k), int(3 * k)};
    out.reps.push_back(r);
  }
  for (std::size_t i = 0; i < qs.size(); ++i) out.tests.push_back(mrb::test_rank_uniformity({1, 3}, 19, 4, 0.01));
  nlohmann::ordered_json record;
  mrb::write_study_results(dir.path, st, qs, out, &record);
  expect_read_back(dir.path + "/sbc.csv",
                   {"replicate", "simulation_seed", "analysis_seed", "status", "ess", "ess_below_draws", "mu[2]",
                    "eta[1,4]", "eta[1,6]"},
                   3);
  const Rows py = read_with_python(dir.path + "/sbc.csv");
  EXPECT_EQ(py.at(3).at(7), "6");  // replicate 3's rank of eta[1,4]
  EXPECT_EQ(py.at(2).at(3), "missing");
}

TEST_F(CsvReadBack, ARunsFullPrecisionDraws) {
  mrbt::ExampleInputs ex;
  mrbt::SilentHost host;
  mrb::GeneratorState gen;
  mrb::RunOptions opt;
  opt.dir = dir.path;
  opt.draws_csv = true;
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), host, gen, opt);
  const std::string path = dir.path + "/draws-2.csv";
  const Rows py = read_with_python(path);
  ASSERT_FALSE(py.empty());
  // .chain, .iteration, .draw, 43 para, 3 mu, 2 free loadings, 3 SIG.
  ASSERT_EQ(py[0].size(), 54u);
  EXPECT_EQ(py[0][0], ".chain");
  expect_read_back(path, py[0], 2);
}

// Through the runner: an imported table whose item is renamed in the names file to a name with a
// quote and a comma (and its first subject likewise), run with --draws-csv, then summary, export,
// ppc and loo: each CSV names the item's quantities or the subject as the names file gives
// them, and R and Python read the same fields.
TEST_F(CsvReadBack, ANamesFileNameWithAQuoteAndACommaThroughTheRunner) {
  const std::string item = "say \"hi\", then";
  write_text(dir.path + "/t.csv", "id,time,hi,b,c\nA,0,1,2,3\nA,1,2,3,5\nA,2,3,3,4\nB,0,3,1,4\nB,2,4,5,6\n");
  auto sh = [&](const std::string& args) {
    const mrbt::CommandResult r = mrbt::run_command("cd " + q(dir.path) + " && " + clit::runner() + " " + args);
    EXPECT_EQ(r.exit_status, 0) << args << "\n" << r.err;
  };
  sh("import t.csv --subject id --time time --items hi,b,c --iterations 30 --burn-in 10 --resolutions 1 --out in.mat");
  nlohmann::ordered_json names = nlohmann::ordered_json::parse(mrbt::read_file(dir.path + "/in.names.json"));
  ASSERT_EQ(names["items"][0], "hi");
  names["items"][0] = item;
  const std::string subject = "A, \"the first\"";
  names["subjects"][0] = subject;
  write_text(dir.path + "/in.names.json", names.dump(2) + "\n");
  sh("run in.mat --sampler standard --seed 3 --dir out --draws-csv");
  sh("summary out");
  sh("export out");
  sh("ppc out --draws 10");
  sh("loo out --draws 10 --particles 64");
  for (const char* f : {"out/draws-1.csv", "out/summary.csv", "out/ppc.csv", "out/ppc_cells.csv", "out/ppc_density.csv",
                        "out/log_lik.csv", "out/log_lik_mc_sd.csv", "out/loo.csv"}) {
    const std::string path = dir.path + "/" + f;
    SCOPED_TRACE(path);
    const Rows py = read_with_python(path), r = read_with_r(path);
    ASSERT_FALSE(py.empty());
    EXPECT_EQ(r, py);
    // The item's quantities (or the subject) under their own names, in the header or a column.
    bool found = false;
    for (const auto& row : py)
      for (const std::string& field : row)
        found = found || field.find(item) != std::string::npos || field == subject;
    EXPECT_TRUE(found) << mrbt::read_file(path);
    for (const auto& row : py) EXPECT_EQ(row.size(), py[0].size());
  }
}

}  // namespace
