// The "demo" subcommand: simulates, runs four chains in parallel in its directory and prints the
// last resolution's posterior table of all chains beside the true values and a verdict on
// convergence, reproducibly.
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "posterior/results.h"
#include "mat/simulate.h"
#include "support/cli_test_util.h"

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
  EXPECT_TRUE(contains(r.err, "4 of 4 chain(s) finished")) << r.err;
  EXPECT_TRUE(mrbt::file_exists(dir + "/input.mat"));
  for (int k = 1; k <= 4; ++k)
    for (const char* f : {"console.log", "Epara1.txt", "ELamb1.txt", "Emu1.txt", "ESIG1.txt"})
      EXPECT_TRUE(mrbt::file_exists(dir + "/chain-" + std::to_string(k) + "/" + f)) << k << " " << f;
  // Chain 1 has the base seed.
  EXPECT_EQ(mrbt::read_file(dir + "/chain-1/console.log").rfind("seed initialized -1.\n", 0), 0u);
  EXPECT_TRUE(contains(r.out, "Posterior of resolution 2 (4 chains of 20 stored draws)")) << r.out;
  // The chains ran the efficient sampler: each has its adaptation records, and the chains'
  // record names the sampler.
  EXPECT_TRUE(contains(r.out, "4 chains in parallel, efficient sampler")) << r.out;
  for (int k = 1; k <= 4; ++k)
    for (const char* f : {"adapt0.txt", "adapt1.txt"})
      EXPECT_TRUE(mrbt::file_exists(dir + "/chain-" + std::to_string(k) + "/" + f)) << k << " " << f;
  EXPECT_TRUE(contains(mrbt::read_file(dir + "/chains.json"), "\"sampler\": \"efficient\","));
  // 40 iterations cannot converge: the verdict says so, with what to do.
  EXPECT_TRUE(contains(r.out, "Verdict: NOT converged: ")) << r.out;
  EXPECT_TRUE(contains(r.out, "What to do: run longer")) << r.out;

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
  // The demo's covariates are the zero padding: the 36 coefficients of the six predictors are
  // informed by the prior alone and left out of the verdict, which judges the 14 rows above.
  EXPECT_TRUE(contains(r.out, " of " + std::to_string(want.size()) + " parameters have R-hat >= 1.01")) << r.out;
  EXPECT_TRUE(contains(r.out, "  Not judged: " + std::to_string(6 * 6) +
                                  " prior-only coefficient(s) of covariates that are zero for every subject.\n"))
      << r.out;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].name);
    EXPECT_EQ(rows[k].name, want[k].first);
    EXPECT_NEAR(rows[k].truth, want[k].second, 5e-5);
    EXPECT_LE(rows[k].q05, rows[k].q95);
    EXPECT_EQ(rows[k].inside, rows[k].truth >= rows[k].q05 && rows[k].truth <= rows[k].q95 ? "yes" : "no");
  }
  // The means are those of the last resolution's files, all chains pooled.
  double s42 = 0, s0 = 0;
  std::size_t n42 = 0, n0 = 0;
  for (int k = 1; k <= 4; ++k) {
    const std::string c = dir + "/chain-" + std::to_string(k);
    mrb::Table para = mrb::read_table(c + "/Epara1.txt", 43);
    mrb::Table sig = mrb::read_table(c + "/ESIG1.txt", 3);
    for (std::size_t i = 0; i < para.rows; ++i) s42 += para.at(i, 42);
    for (std::size_t i = 0; i < sig.rows; ++i) s0 += sig.at(i, 0);
    n42 += para.rows;
    n0 += sig.rows;
  }
  EXPECT_EQ(n42, 80u);
  EXPECT_NEAR(rows[0].mean, s42 / n42, 6e-5);
  EXPECT_NEAR(rows[11].mean, s0 / n0, 6e-5);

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
  EXPECT_TRUE(mrbt::file_exists(std::string(m[1]) + "/chain-1/console.log"));
  EXPECT_EQ(mrbt::read_file(std::string(m[1]) + "/chain-1/console.log").rfind("seed initialized -7.\n", 0), 0u);
}

// --sampler standard runs the standard sampler's chains: no adaptation records, and the header
// says which sampler ran.
TEST(Demo, StandardSamplerOnRequest) {
  clit::TempDir t("demostd");
  const std::string dir = t.path + "/d";
  mrbt::CommandResult r =
      mrbt::run_command(clit::runner() + " demo --dir " + q(dir) + " --iterations 8 --chains 2 --sampler standard");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "2 chains in parallel, standard sampler")) << r.out;
  EXPECT_TRUE(contains(r.out, "Verdict: NOT converged: ")) << r.out;
  for (int k = 1; k <= 2; ++k) {
    const std::string c = dir + "/chain-" + std::to_string(k);
    EXPECT_TRUE(mrbt::file_exists(c + "/Epara1.txt")) << k;
    EXPECT_FALSE(mrbt::file_exists(c + "/adapt0.txt")) << k;
  }
  // As with 'run --chains' without --sampler, the record leaves the default sampler out.
  EXPECT_FALSE(contains(mrbt::read_file(dir + "/chains.json"), "\"sampler\""));
}

}  // namespace
