// Tests of `export`: the CSV's layout and precision, the preference for a chain's own
// full-precision file, and that R's posterior package and Python's xarray read the files as
// documented (those two skip, saying why, where Rscript or Debian's python3-xarray is absent).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/commands.h"
#include "posterior/export.h"
#include "support/cli_test_util.h"
#include "summary_fixture.h"

namespace {

using clit::q;
using mrbt::ChainFiles;

// The newline that ends the text adds no empty last element, so a CSV's size here is its header
// plus one line per draw.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// Empty fields between separators are kept, so column numbers stay fixed, but an empty field at
// the very end is dropped: "a,,b" gives three fields and "a,b," two. Quotes get no special
// treatment, so a separator inside a quoted field would split it.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  return out;
}

// GoogleTest builds a new fixture for each test, so every test starts from its own two freshly
// made chain directories and sees no draws files written by another.
class ExportDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ChainFiles f;
    // The row numbers and sizes below depend on this count: 241 lines for two chains, 121 for one,
    // and row 121 as the start of chain 2.
    f.nsave = 120;
    f.make(dir.path + "/chain-1", 1);
    f.make(dir.path + "/chain-2", 2);
  }
  clit::TempDir dir{"export"};
};

TEST_F(ExportDir, CsvHasNamesChainIterationDrawAndEveryValue) {
  mrbt::CommandResult r = mrbt::run_command(clit::runner() + " export " + q(dir.path));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, dir.path + "/draws-1.csv\n" + dir.path + "/draws-2.csv\n");  // resolutions from 1
  const std::vector<std::string> rows = lines_of(mrbt::read_file(dir.path + "/draws-2.csv"));
  ASSERT_EQ(rows.size(), 1u + 2u * 120u);
  const std::vector<std::string> head = split(rows[0], ',');
  // The three index columns come first, then 43 columns at 3 to 45, the three of mu at 46 to 48,
  // lambda.free[1] at 49 and the three of SIG at 50 to 52. A change in the fixture's model moves
  // every index checked below.
  ASSERT_EQ(head.size(), 3u + 43u + 3u + 1u + 3u);
  EXPECT_EQ(head[0], ".chain");
  EXPECT_EQ(head[1], ".iteration");
  EXPECT_EQ(head[2], ".draw");
  EXPECT_EQ(head[3], "rate1.intercept");
  EXPECT_EQ(head[45], "sigma2");
  EXPECT_EQ(head[46], "mu[1]");
  EXPECT_EQ(head[49], "lambda.free[1]");
  EXPECT_EQ(head[50], "SIG[1]");
  // Row 121 is chain 2's first draw: .iteration restarts, .draw goes on.
  const std::vector<std::string> second = split(rows[121], ',');
  EXPECT_EQ(second[0], "2");
  EXPECT_EQ(second[1], "1");
  EXPECT_EQ(second[2], "121");
  // Every value is the output file's, chain 2's Epara1.txt row 1 column 1.
  mrb::Table para = mrb::read_table(dir.path + "/chain-2/Epara1.txt");
  // Exact equality is intended: 17 significant digits bring a double back unchanged, so any
  // difference means a wrong cell or lost precision.
  EXPECT_EQ(std::stod(second[3]), para.at(0, 0));
  // With the header at row 0, row 120 is chain 1's last draw, which is table row 119. Column 47 is
  // mu[2], the second column of Emu1.txt.
  EXPECT_EQ(std::stod(split(rows[120], ',')[47]), mrb::read_table(dir.path + "/chain-1/Emu1.txt").at(119, 1));
}

TEST_F(ExportDir, PrefersAChainsFullPrecisionFileWhenItAgrees) {
  // chain 1's own draws-2.csv with more digits than Epara1.txt: used. chain 2's disagrees: ignored.
  mrb::SummarySource src = mrb::load_summary_source(dir.path + "/chain-1");
  // Resolutions count from 0 in these functions and in the output files' names, but from 1 in the
  // draws files' names, so index 1 goes with Epara1.txt and draws-2.csv.
  mrb::DrawsTable t = mrb::collect_draws(src, 1);
  // The shift is under half a unit of the fifth decimal, so 0.12345 becomes 0.123453 and still
  // rounds to 0.12345. It also marks the value, which shows below which file was read.
  t.values[0][0] += 3e-6;  // within the 5 printed decimals of para
  mrb::write_draws_csv(dir.path + "/chain-1/draws-2.csv", t);
  mrb::SummarySource src2 = mrb::load_summary_source(dir.path + "/chain-2");
  mrb::DrawsTable t2 = mrb::collect_draws(src2, 1);
  // Column 5 follows the intercept and four other coefficients, hence the name rate1.x5 expected
  // in the note.
  t2.values[0][5] += 0.1;  // a stale file from another run
  mrb::write_draws_csv(dir.path + "/chain-2/draws-2.csv", t2);

  mrb::DrawsTable all = mrb::collect_draws(mrb::load_summary_source(dir.path), 1);
  EXPECT_EQ(all.values[0][0], t.values[0][0]);
  EXPECT_EQ(all.values[1][5], mrb::read_table(dir.path + "/chain-2/Epara1.txt").at(0, 5));
  // One note for each chain, in chain order: the first tells of the file that was used, the second
  // why the other was ignored. The assertion must stop the test here, since the next lines index
  // both.
  ASSERT_EQ(all.notes.size(), 2u);
  EXPECT_NE(all.notes[0].find("values from"), std::string::npos) << all.notes[0];
  EXPECT_NE(all.notes[1].find("disagrees with the output files at draw 1, rate1.x5"), std::string::npos) << all.notes[1];

  // The CSV keeps every digit (%.17g).
  const std::string csv = mrb::draws_csv(all);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", t.values[0][0]);
  // The prefix is chain 1, iteration 1, draw 1. The closing comma makes the whole number match,
  // not just its leading digits.
  EXPECT_NE(csv.find(std::string("1,1,1,") + buf + ","), std::string::npos);
}

TEST_F(ExportDir, RunnerFunctionWritesOneResolution) {
  const std::string path = mrb::write_resolution_csv(dir.path + "/chain-1", 0);
  EXPECT_EQ(path, dir.path + "/chain-1/draws-1.csv");
  EXPECT_EQ(lines_of(mrbt::read_file(path)).size(), 121u);
  EXPECT_FALSE(mrbt::file_exists(dir.path + "/chain-1/draws-2.csv"));
}

TEST_F(ExportDir, UsageErrors) {
  const struct { std::string args, message; } cases[] = {
      {"export", "no directory given"},
      {"export " + q(dir.path + "/none"), "is not a directory: it does not exist"},
      {"export " + q(dir.path) + " --format xml", "--format needs csv or netcdf, got 'xml'"},
      {"export " + q(dir.path) + " --resolution 3", "resolution 3 is not in"},
      {"export " + q(dir.path) + " --resolution=0", "--resolution needs a whole number from 1"},
      {"export " + q(dir.path) + " --bogus", "unknown option '--bogus'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    mrbt::CommandResult r = mrbt::run_command(clit::runner() + " " + c.args);
    EXPECT_EQ(r.exit_status, 64);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Try 'mrbridge export --help'"), std::string::npos) << r.err;
  }
  // All cases share one directory, so this one check after the loop shows that no rejected command
  // had begun to write the first resolution.
  EXPECT_FALSE(mrbt::file_exists(dir.path + "/draws-1.csv"));
}

// R's posterior package, reading the CSV in one call, gives summary.csv's R-hat and ESS.
TEST_F(ExportDir, RPosteriorReadsTheCsvAndAgreesWithSummary) {
  if (mrbt::run_command("command -v Rscript").exit_status != 0)
    GTEST_SKIP() << "Rscript is not installed (scripts/install-deps.sh installs r-base-core and r-cran-posterior)";
  if (mrbt::run_command("Rscript -e 'library(posterior)'").exit_status != 0)
    GTEST_SKIP() << "R's posterior package is not installed (Debian: r-cran-posterior)";
  ASSERT_EQ(mrbt::run_command(clit::runner() + " summary " + q(dir.path)).exit_status, 0);
  ASSERT_EQ(mrbt::run_command(clit::runner() + " export " + q(dir.path)).exit_status, 0);
  const std::string out = dir.path + "/posterior.csv";
  // check.names = FALSE stops R from rewriting names such as mu[1], which are needed to match rows
  // with summary.csv. A failed stopifnot makes Rscript exit with an error, which the status check
  // below catches.
  const std::string script =
      "suppressMessages(library(posterior)); "
      "d <- as_draws_df(read.csv('" + dir.path + "/draws-2.csv', check.names = FALSE)); "
      "stopifnot(nchains(d) == 2, niterations(d) == 120); "
      "s <- as.data.frame(summarise_draws(d, rhat, ess_bulk, ess_tail)); "
      "s[-1] <- lapply(s[-1], as.numeric); "
      "write.csv(s, '" + out + "', row.names = FALSE)";
  mrbt::CommandResult r = mrbt::run_command("Rscript -e " + q(script));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Rows are keyed by parameter name, the second column. The header goes in too, under its own
  // title, and a repeated name keeps its last row.
  std::map<std::string, std::vector<std::string>> ours;
  for (const std::string& l : lines_of(mrbt::read_file(dir.path + "/summary.csv"))) {
    const std::vector<std::string> f = split(l, ',');
    ours[f[1]] = f;
  }
  const std::vector<std::string> theirs = lines_of(mrbt::read_file(out));
  // 50 parameters are the 53 CSV columns less the three index columns.
  ASSERT_EQ(theirs.size(), 1u + 50u);
  int compared = 0;
  for (std::size_t i = 1; i < theirs.size(); ++i) {
    std::vector<std::string> f = split(theirs[i], ',');
    const std::string name = f[0].substr(1, f[0].size() - 2);  // quoted by write.csv
    SCOPED_TRACE(name);
    ASSERT_TRUE(ours.count(name));
    // The count check has to come first: operator[] would insert an empty row for an unknown name,
    // and reading o[10] from it would run past its end.
    const std::vector<std::string>& o = ours[name];
    if (f[1] == "NA") {  // a fixed parameter: no diagnostics on either side
      EXPECT_EQ(o[10], "");
      continue;
    }
    // summary.csv: ess_bulk, ess_tail, rhat in columns 9, 10, 11 (printed with 10 digits).
    EXPECT_NEAR(std::stod(f[1]), std::stod(o[10]), 1e-8 * std::stod(o[10]));
    // Here f holds name, rhat, ess_bulk, ess_tail, while o counts from 0, so column 9 is o[8]. The
    // tolerance is relative: ten printed digits round by at most 5e-10 of the value, well within
    // 1e-8.
    EXPECT_NEAR(std::stod(f[2]), std::stod(o[8]), 1e-8 * std::stod(o[8]));
    EXPECT_NEAR(std::stod(f[3]), std::stod(o[9]), 1e-8 * std::stod(o[9]));
    ++compared;
  }
  // Without this floor the test would pass even if every row were NA and nothing had been
  // compared.
  EXPECT_GE(compared, 45);
}

// xarray opens the netCDF file's posterior with dims chain and draw and the CSV's names.
TEST_F(ExportDir, XarrayOpensTheNetcdfFile) {
  // Debian's python3 (its xarray and netCDF4 packages), not whatever python3 comes first.
  const std::string py = "/usr/bin/python3";
  if (mrbt::run_command(py + " -c 'import xarray, netCDF4'").exit_status != 0)
    GTEST_SKIP() << py << " cannot import xarray and netCDF4 (Debian: python3-xarray python3-netcdf4)";
  mrbt::CommandResult e = mrbt::run_command(clit::runner() + " export " + q(dir.path) + " --format=netcdf --resolution 2");
  ASSERT_EQ(e.exit_status, 0) << e.err;
  EXPECT_EQ(e.out, dir.path + "/draws-2.nc\n");
  ASSERT_EQ(mrbt::run_command(clit::runner() + " export " + q(dir.path) + " --resolution 2").exit_status, 0);
  // The script prints four lines, checked in order below. Python's indices start at 0, so [1, 0]
  // is chain 2's first draw, the CSV's row 121.
  const std::string script =
      "import csv, xarray as xr\n"
      "f = '" + dir.path + "/draws-2.nc'\n"
      "p = xr.open_dataset(f, group='posterior')\n"
      "s = xr.open_dataset(f, group='sample_stats')\n"
      "print(dict(p.sizes)['chain'], dict(p.sizes)['draw'], dict(s.sizes)['chain'], dict(s.sizes)['draw'])\n"
      "rows = list(csv.reader(open('" + dir.path + "/draws-2.csv')))\n"
      "names = rows[0][3:]\n"
      "print(list(p.data_vars) == names, all(p[n].dims == ('chain', 'draw') for n in names))\n"
      "print(repr(float(p['sigma2'][1, 0])), rows[121][3 + names.index('sigma2')])\n"
      "print(p.attrs['resolution'], int(s['chain_number'][1, 0]), int(s['stored_iteration'][1, 119]))\n";
  mrbt::CommandResult r = mrbt::run_command(py + " -c " + q(script));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::vector<std::string> l = lines_of(r.out);
  ASSERT_EQ(l.size(), 4u) << r.out;
  EXPECT_EQ(l[0], "2 120 2 120");
  EXPECT_EQ(l[1], "True True");
  const std::vector<std::string> v = split(l[2], ' ');
  // Compared as numbers because the texts can differ for the same double: Python's repr prints 0.1
  // where %.17g prints 0.10000000000000001.
  EXPECT_EQ(std::stod(v[0]), std::stod(v[1]));
  // The stored labels count from 1: array position [1, 119] holds chain 2, iteration 120.
  EXPECT_EQ(l[3], "2 2 120");
}

}  // namespace
