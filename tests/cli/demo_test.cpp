// The "demo" subcommand: simulates, runs in its directory and prints the last resolution's
// posterior table beside the true values, reproducibly.
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/results.h"
#include "cli/simulate.h"
#include "cli_test_util.h"

namespace {

using clit::contains;
using clit::q;

struct TableRow {
  std::string name;
  double truth, mean, q05, q95;
  std::string inside;
};

std::vector<TableRow> parse_table(const std::string& out) {
  std::vector<TableRow> rows;
  std::istringstream in(out);
  std::string line;
  std::regex row("(\\S+(?: \\(item [12]\\))?) +(-?[0-9.]+) +(-?[0-9.]+) +(-?[0-9.]+) +(-?[0-9.]+) +(yes|no)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, row))
      rows.push_back({m[1], std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5]), m[6]});
  }
  return rows;
}

TEST(Demo, RunsAndTabulatesTheLastResolutionBesideTheTruth) {
  clit::TempDir t("demo");
  std::string dir = t.path + "/d";
  std::string cmd = clit::runner() + " demo --dir " + q(dir) + " --iterations 40";
  mrbt::CommandResult r = mrbt::run_command(cmd);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "resolution 2/2  iteration 40/40")) << r.err;
  for (const char* f : {"input.mat", "console.log", "Epara1.txt", "ELamb1.txt", "Emu1.txt", "ESIG1.txt"})
    EXPECT_TRUE(mrbt::file_exists(dir + "/" + f)) << f;
  EXPECT_EQ(mrbt::read_file(dir + "/console.log").rfind("seed initialized -1.\n", 0), 0u);
  EXPECT_TRUE(contains(r.out, "Posterior of resolution 2 (20 stored draws)")) << r.out;

  std::vector<TableRow> rows = parse_table(r.out);
  using T = mrb::SimTruth;
  const std::vector<std::pair<std::string, double>> want = {
      {"sigma2", T::diffusion},          {"rate1.intercept", T::rate1},
      {"target1.intercept", T::target1}, {"exponent1.intercept", T::exponent1},
      {"rate2.intercept", T::rate2},     {"target2.intercept", T::target2},
      {"exponent2.intercept", T::exponent2}, {"mu[2]", T::mu[1]},
      {"mu[3]", T::mu[2]},               {"lambda[2]", T::lamb[1]},  // items count from 1: mu[i] and
      {"lambda[3]", T::lamb[2]},         {"SIG[1]", T::sig[0]},      // lambda[i] are one item's
      {"SIG[2]", T::sig[1]},             {"SIG[3]", T::sig[2]}};
  ASSERT_EQ(rows.size(), want.size()) << r.out;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].name);
    EXPECT_EQ(rows[k].name, want[k].first);
    EXPECT_NEAR(rows[k].truth, want[k].second, 5e-5);
    EXPECT_LE(rows[k].q05, rows[k].q95);
    EXPECT_EQ(rows[k].inside, rows[k].truth >= rows[k].q05 && rows[k].truth <= rows[k].q95 ? "yes" : "no");
  }
  // The means are those of the last resolution's files.
  mrb::Table para = mrb::read_table(dir + "/Epara1.txt", 43);
  mrb::Table sig = mrb::read_table(dir + "/ESIG1.txt", 3);
  double s42 = 0, s0 = 0;
  for (std::size_t i = 0; i < para.rows; ++i) s42 += para.at(i, 42);
  for (std::size_t i = 0; i < sig.rows; ++i) s0 += sig.at(i, 0);
  EXPECT_NEAR(rows[0].mean, s42 / para.rows, 6e-5);
  EXPECT_NEAR(rows[11].mean, s0 / sig.rows, 6e-5);

  // Again in the same directory: the same table.
  mrbt::CommandResult again = mrbt::run_command(cmd);
  ASSERT_EQ(again.exit_status, 0) << again.err;
  std::vector<TableRow> rows2 = parse_table(again.out);
  ASSERT_EQ(rows2.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows2[k].mean, rows[k].mean) << rows[k].name;
    EXPECT_EQ(rows2[k].q05, rows[k].q05) << rows[k].name;
  }
}

TEST(Demo, WithoutDirItNamesAFreshOne) {
  clit::TempDir t("demofresh");
  mrbt::CommandResult r =
      mrbt::run_command("cd " + q(t.path) + " && " + clit::runner() + " demo --iterations 4 --seed 7");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("mrbridge demo in (\\S+/mrbridge-demo-[A-Za-z0-9]{6})\n")))
      << r.out;
  EXPECT_EQ(std::string(m[1]).rfind(t.path, 0), 0u);
  EXPECT_TRUE(mrbt::file_exists(std::string(m[1]) + "/console.log"));
  EXPECT_EQ(mrbt::read_file(std::string(m[1]) + "/console.log").rfind("seed initialized -7.\n", 0), 0u);
}

}  // namespace
