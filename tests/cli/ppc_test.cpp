// `mrbridge ppc`: the files of a chains directory, byte for byte the same for any --threads;
// missing measurements stay missing in every replicate (the command's files and the exported
// netCDF groups, read back by xarray); the prior predictive check and its page; the report's
// section; and the refusals, each by its message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mat/simulate.h"
#include "support/cli_test_util.h"

namespace {

using clit::contains;
using clit::q;

// Splits at every comma with no handling of quotes, so it suits only fields without commas. Row 0
// is the header. An empty last field is dropped ("a,b," gives two fields), which is why a caller
// that indexes far into a row may check its size first.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream l(line);
    std::string x;
    while (std::getline(l, x, ',')) f.push_back(x);
    out.push_back(f);
  }
  return out;
}

// Six subjects with a fifth of the measurements missing, two chains of a short two-resolution
// run: made once for the suite.
class PpcRun : public ::testing::Test {
 protected:
  // The tests share this chains directory, and each ppc run overwrites the files of the one
  // before. A test that reads them therefore runs ppc itself first and does not depend on the
  // order of the tests.
  static void SetUpTestSuite() {
    tmp = new clit::TempDir("ppc");
    mrb::SimConfig c = clit::small_config();
    c.subjects = 6;
    c.occasions = 5;
    c.iterations = 160;
    c.burn_in = 80;
    c.missing = 0.2;
    input = clit::write_input(tmp->path, c);
    chains = tmp->path + "/chains";
    const mrbt::CommandResult r = mrbt::run_command(clit::runner() + " run " + q(input) +
                                                    " --chains 2 --jobs 2 --seed 2 --dir " + q(chains));
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete tmp;
    tmp = nullptr;
  }
  // Static because googletest builds a new fixture object for each test. The directory is held by
  // pointer so that it lives from the suite's set-up to its tear-down.
  static clit::TempDir* tmp;
  static std::string input, chains;
};
clit::TempDir* PpcRun::tmp = nullptr;
std::string PpcRun::input, PpcRun::chains;

TEST_F(PpcRun, FilesAreTheSameForEveryThreadCountAndSeedsDiffer) {
  std::string reference[3];
  // The single-thread pass has to come first: it fills reference, which the pass with 3 threads is
  // compared against.
  for (int threads : {1, 3}) {
    const mrbt::CommandResult r = mrbt::run_command(clit::runner() + " ppc " + q(chains) + " --draws 40 --seed 7 --threads " +
                                                    std::to_string(threads));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, chains + "/ppc.csv\n" + chains + "/ppc_cells.csv\n" + chains + "/ppc_density.csv\n");
    const char* names[3] = {"ppc.csv", "ppc_cells.csv", "ppc_density.csv"};
    for (int k = 0; k < 3; ++k) {
      const std::string text = mrbt::read_file(chains + "/" + names[k]);
      if (threads == 1) reference[k] = text;
      else EXPECT_EQ(text, reference[k]) << names[k] << " differs with 3 threads";
    }
  }
  // This overwrites ppc.csv, so the comparison and the row checks below use the text kept in
  // reference.
  ASSERT_EQ(mrbt::run_command(clit::runner() + " ppc " + q(chains) + " --draws 40 --seed 8").exit_status, 0);
  EXPECT_NE(mrbt::read_file(chains + "/ppc.csv"), reference[0]) << "another seed gave the same replicates";
  // Header, then 2 kinds x 3 items x 8 statistics, every p-value in [0, 1].
  const auto rows = csv_rows(reference[0]);
  ASSERT_EQ(rows.size(), 1u + 2u * 3u * 8u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"kind", "item", "statistic", "observed", "replicated_mean",
                                               "replicated_q05", "replicated_q95", "p_value"}));
  EXPECT_EQ(rows[1][0], "conditional");
  // The conditional block takes rows 1 to 24 (3 items x 8 statistics), so row 25 is the first
  // forward row.
  EXPECT_EQ(rows[25][0], "forward");
  EXPECT_EQ(rows[3][2], "lag1_autocorrelation");
  for (std::size_t k = 1; k < rows.size(); ++k) {
    // std::stod throws on "NA", so a p-value that is not a number fails the test as well as one
    // out of range.
    const double p = std::stod(rows[k][7]);
    EXPECT_TRUE(p >= 0.0 && p <= 1.0) << rows[k][7];
  }
}

TEST_F(PpcRun, MissingMeasurementsStayMissingInEveryReplicate) {
  ASSERT_EQ(mrbt::run_command(clit::runner() + " ppc " + q(chains) + " --draws 30").exit_status, 0);
  const auto rows = csv_rows(mrbt::read_file(chains + "/ppc_cells.csv"));
  ASSERT_GT(rows.size(), 1u);
  int missing = 0, observed = 0;
  for (std::size_t k = 1; k < rows.size(); ++k) {
    ASSERT_EQ(rows[k].size(), 9u);
    const bool na = rows[k][5] == "NA";
    // The check goes both ways: the three replicate columns are NA where the observed value in
    // column 6 is NA, and hold a value where it is not.
    for (int c = 6; c <= 8; ++c) EXPECT_EQ(rows[k][c] == "NA", na) << "row " << k + 1 << " column " << c + 1;
    (na ? missing : observed) += 1;
  }
  // The bounds are loose. 6 subjects x 4 later occasions x 3 items make 72 cells, and with a fifth
  // missing about 14 are NA and 58 observed, even at one row a cell. They keep the loop above from
  // passing on a table with only one sort of cell.
  EXPECT_GT(missing, 5);
  EXPECT_GT(observed, 30);
}

TEST_F(PpcRun, ExportedNetcdfHasObservedDataAndPosteriorPredictiveThatXarrayOpens) {
  const std::string py = "/usr/bin/python3";
  if (mrbt::run_command(py + " -c 'import xarray, netCDF4'").exit_status != 0)
    GTEST_SKIP() << py << " cannot import xarray and netCDF4 (Debian: python3-xarray python3-netcdf4)";
  const mrbt::CommandResult e = mrbt::run_command(clit::runner() + " export " + q(chains) + " --format netcdf --resolution 2");
  ASSERT_EQ(e.exit_status, 0) << e.err;
  // Prints five lines, read back in order below. miss has the axes subject, occasion and item;
  // miss[None, None] puts chain and draw in front, so the NaN pattern of each draw is compared
  // with that of the data. repr keeps the mean at full precision for the last comparison.
  const std::string script =
      "import numpy as np, xarray as xr\n"
      "f = '" + chains + "/draws-2.nc'\n"
      "p = xr.open_dataset(f, group='posterior')\n"
      "pp = xr.open_dataset(f, group='posterior_predictive')\n"
      "o = xr.open_dataset(f, group='observed_data')\n"
      "print(dict(p.sizes) == {k: pp.sizes[k] for k in ('chain', 'draw')}, list(pp.y.dims), list(o.y.dims))\n"
      "print(bool((pp.chain.values == p.chain.values).all() and (pp.draw.values == p.draw.values).all()))\n"
      "print(dict(o.sizes)['subject'], dict(o.sizes)['occasion'], dict(o.sizes)['item'], list(o.occasion.values))\n"
      "miss = np.isnan(o.y.values)\n"
      "print(int(miss.sum()) > 0, bool((np.isnan(pp.y.values) == miss[None, None]).all()))\n"
      "print(repr(float(np.nanmean(o.y.values[:, :, 0]))))\n";
  const mrbt::CommandResult r = mrbt::run_command(py + " -c " + q(script));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::istringstream l(r.out);
  std::string a, b, c, d;
  std::getline(l, a);
  std::getline(l, b);
  std::getline(l, c);
  std::getline(l, d);
  EXPECT_EQ(a, "True ['chain', 'draw', 'subject', 'occasion', 'item'] ['subject', 'occasion', 'item']");
  EXPECT_EQ(b, "True");
  EXPECT_EQ(c, "6 4 3 [2, 3, 4, 5]");  // occasions after each subject's first, counted from 1
  EXPECT_EQ(d, "True True");
  // observed_data holds the cells the statistics read: item 1's mean is ppc.csv's observed mean.
  std::string mean;
  std::getline(l, mean);
  // Five draws are enough, since only the observed column is read from this run.
  ASSERT_EQ(mrbt::run_command(clit::runner() + " ppc " + q(chains) + " --draws 5").exit_status, 0);
  std::istringstream stats(mrbt::read_file(chains + "/ppc.csv"));
  std::string header, first;
  std::getline(stats, header);
  std::getline(stats, first);
  // rfind with position 0 tests for a prefix. After it, std::stod reads the observed mean and
  // stops at the next comma.
  ASSERT_EQ(first.rfind("conditional,1,mean,", 0), 0u) << first;
  const double from_csv = std::stod(first.substr(std::string("conditional,1,mean,").size()));
  // Ten significant digits round by at most 5e-10 of the value, within the relative 1e-9; the
  // absolute 1e-12 covers a mean close to 0.
  EXPECT_NEAR(std::stod(mean), from_csv, 1e-9 * std::fabs(from_csv) + 1e-12);  // %.10g in the CSV
}

TEST_F(PpcRun, ReportShowsTheSectionWithItsPlotsAndTable) {
  // The checks run before the report, so their files are in the directory when the page is built.
  ASSERT_EQ(mrbt::run_command(clit::runner() + " ppc " + q(chains) + " --draws 30").exit_status, 0);
  ASSERT_EQ(mrbt::run_command(clit::runner() + " report " + q(chains)).exit_status, 0);
  const std::string page = mrbt::read_file(chains + "/report.html");
  EXPECT_TRUE(contains(page, "<h2 id=\"ppc\">Posterior predictive checks</h2>"));
  // Element ids count from 0 but the visible labels from 1, so ppc-subject-0 goes with "subject
  // 1".
  EXPECT_TRUE(contains(page, "id=\"ppc-density-0\""));
  EXPECT_TRUE(contains(page, "id=\"ppc-subject-0\""));
  EXPECT_TRUE(contains(page, "subject 1"));
  EXPECT_TRUE(contains(page, "<td class=\"name\">lag1_autocorrelation</td>"));
}

// Needs the input file only, not the chains, and writes to a directory of its own. There is one
// kind here, so 3 items x 8 statistics give 24 rows after the header.
TEST_F(PpcRun, PriorCheckWritesTheFilesAndItsPage) {
  const std::string out = tmp->path + "/prior";
  const mrbt::CommandResult r =
      mrbt::run_command(clit::runner() + " ppc --prior " + q(input) + " --draws 20 --dir " + q(out));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto rows = csv_rows(mrbt::read_file(out + "/ppc.csv"));
  ASSERT_EQ(rows.size(), 1u + 3u * 8u);
  for (std::size_t k = 1; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k][0], "prior");
    EXPECT_NE(rows[k][3], "NA") << "the observed statistic is shown";
  }
  const std::string page = mrbt::read_file(out + "/ppc.html");
  EXPECT_TRUE(contains(page, "Prior predictive checks"));
  EXPECT_TRUE(contains(page, "id=\"ppc-subject-0\""));
  // The same seed gives the same files, whatever the threads.
  const std::string first = mrbt::read_file(out + "/ppc_cells.csv");
  // Writes over the first run's files, so ppc_cells.csv was read into first beforehand. Neither
  // command passes --seed; the equality rests on the default seed being the same each time.
  ASSERT_EQ(mrbt::run_command(clit::runner() + " ppc --prior " + q(input) + " --draws 20 --threads 3 --dir " + q(out))
                .exit_status,
            0);
  EXPECT_EQ(mrbt::read_file(out + "/ppc_cells.csv"), first);
}

TEST_F(PpcRun, RefusalsNameWhatIsWrong) {
  clit::TempDir empty("ppc-empty");
  struct Case {
    std::string args, message;
  };
  // Each args string starts with a space because it is appended directly to the runner's command.
  // The message is a fragment that standard error must contain, either the option or file at fault
  // or the reason.
  const Case cases[] = {
      {" ppc " + q(empty.path), "holds no run"},
      {" ppc " + q(chains) + " --draws 0", "--draws"},
      {" ppc " + q(chains) + " --input " + q(empty.path + "/none.mat"), "none.mat"},
      {" ppc --prior " + q(empty.path + "/none.mat"), "none.mat"},
      {" ppc", "no directory given"},
      {" ppc " + q(chains) + " --dir " + q(empty.path), "--dir is for --prior"},
  };
  for (const Case& c : cases) {
    const mrbt::CommandResult r = mrbt::run_command(clit::runner() + c.args);
    // 64 is EX_USAGE of sysexits.h, which tells a refusal from a crash or a failed run.
    EXPECT_EQ(r.exit_status, 64) << c.args << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << c.args << "\n" << r.err;
  }
  // One check after the loop covers all the cases, including the last, which names this directory
  // as its --dir.
  EXPECT_TRUE(clit::snapshot(empty.path).empty()) << "a refused check wrote into the directory";
}

}  // namespace

namespace {

// An imported table's names file names the items and subjects of every file and of the page.
TEST(PpcNames, ItemsAndSubjectsTakeTheImportsNames) {
  clit::TempDir tmp("ppc-names");
  std::string table = "id,t,alb,bil,ast\n";
  const char* ids[] = {"P-01", "P-02", "P-03"};
  // Three subjects at times 0 to 3 give 12 rows. The last one (s = 2, k = 3) is
  // P-03,3,0.500000,-1.100000,1.200000.
  for (int s = 0; s < 3; ++s)
    for (int k = 0; k < 4; ++k)
      table += std::string(ids[s]) + "," + std::to_string(k) + "," + std::to_string(0.1 * (s + k)) + "," +
               std::to_string(0.3 * k - s) + "," + std::to_string(0.2 * s * k) + "\n";
  {
    // The file is closed within this block, so the buffered text is on disk before the import
    // reads it.
    std::FILE* f = std::fopen((tmp.path + "/t.csv").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(table.c_str(), f);
    std::fclose(f);
  }
  const std::string in = tmp.path + "/in.mat";
  const mrbt::CommandResult im = mrbt::run_command(clit::runner() + " import " + q(tmp.path + "/t.csv") +
                                                   " --subject id --time t --items alb,bil,ast --out " + q(in));
  ASSERT_EQ(im.exit_status, 0) << im.err;
  const std::string out = tmp.path + "/prior";
  const mrbt::CommandResult r = mrbt::run_command(clit::runner() + " ppc --prior " + q(in) + " --draws 10 --dir " + q(out));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto stats = csv_rows(mrbt::read_file(out + "/ppc.csv"));
  // Guards the fixed indices below. With 8 statistics an item, rows 1 to 8 belong to alb and rows
  // 9 to 16 to bil, in the order given to --items.
  ASSERT_GT(stats.size(), 17u);
  EXPECT_EQ(stats[1][1], "alb");
  EXPECT_EQ(stats[9][1], "bil");
  const auto cells = csv_rows(mrbt::read_file(out + "/ppc_cells.csv"));
  ASSERT_GT(cells.size(), 1u);
  // Column 2 holds the subject and column 5 the item. The first and last rows show that subjects
  // keep the table's order and that the table ends with the last item of the last subject.
  EXPECT_EQ(cells[1][1], "P-01");
  EXPECT_EQ(cells.back()[1], "P-03");
  EXPECT_EQ(cells.back()[4], "ast");
  EXPECT_TRUE(contains(mrbt::read_file(out + "/ppc.html"), "subject P-02"));
}

}  // namespace
