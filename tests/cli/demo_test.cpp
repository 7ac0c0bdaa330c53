// The "demo" subcommand: simulates, runs four chains from the prior in parallel in its directory
// and prints the posterior table of all chains beside the true values and a verdict on
// convergence, reproducibly; its defaults are those the README gives.
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "posterior/results.h"
#include "mat/simulate.h"
#include "readme_demo.h"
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

TEST(Demo, RunsAndTabulatesThePosteriorBesideTheTruth) {
  clit::TempDir t("demo");
  std::string dir = t.path + "/d";
  std::string cmd = clit::runner() + " demo --dir " + q(dir) + " --iterations 40";
  mrbt::CommandResult r = mrbt::run_command(cmd);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "4 of 4 chain(s) finished")) << r.err;
  EXPECT_TRUE(mrbt::file_exists(dir + "/input.mat"));
  // One resolution: its files only.
  for (int k = 1; k <= 4; ++k) {
    const std::string c = dir + "/chain-" + std::to_string(k) + "/";
    for (const char* f : {"console.log", "Epara0.txt", "ELamb0.txt", "Emu0.txt", "ESIG0.txt"})
      EXPECT_TRUE(mrbt::file_exists(c + f)) << k << " " << f;
    EXPECT_FALSE(mrbt::file_exists(c + "Epara1.txt")) << k;
  }
  // Chain 1 has the base seed.
  EXPECT_EQ(mrbt::read_file(dir + "/chain-1/console.log").rfind("seed initialized -1.\n", 0), 0u);
  EXPECT_TRUE(contains(r.out, "Posterior of resolution 1 (4 chains of 20 stored draws)")) << r.out;
  EXPECT_TRUE(contains(r.out, "analysis: 4 chains in parallel, efficient sampler, 1 resolution of 40 iterations\n"
                              "            (20 burn-in), each chain from its own draw of the prior, base seed 1\n"))
      << r.out;
  // The chains ran the efficient sampler (each has its adaptation record), with the options
  // 'run --chains' gives without --sampler, from the prior.
  for (int k = 1; k <= 4; ++k)
    EXPECT_TRUE(mrbt::file_exists(dir + "/chain-" + std::to_string(k) + "/adapt0.txt")) << k;
  const std::string record = mrbt::read_file(dir + "/chains.json");
  EXPECT_TRUE(contains(record, "\"sampler\": \"efficient\",")) << record;
  EXPECT_TRUE(contains(record, "\"chain_args\": [\"--sampler\", \"efficient\", \"--vector-pass\", \"--path-store\", "
                               "\"binary\", \"--init\", \"prior\"]"))
      << record;
  // Dispersed starts: every chain has its own.
  std::vector<std::string> starts;
  for (int k = 1; k <= 4; ++k) starts.push_back(mrbt::read_file(dir + "/chain-" + std::to_string(k) + "/init.json"));
  for (int a = 0; a < 4; ++a) {
    EXPECT_TRUE(contains(starts[a], "\"from\": \"prior\"")) << a + 1;
    for (int b = a + 1; b < 4; ++b) EXPECT_NE(starts[a], starts[b]) << a + 1 << " " << b + 1;
  }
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
    mrb::Table para = mrb::read_table(c + "/Epara0.txt", 43);
    mrb::Table sig = mrb::read_table(c + "/ESIG0.txt", 3);
    for (std::size_t i = 0; i < para.rows; ++i) s42 += para.at(i, 42);
    for (std::size_t i = 0; i < sig.rows; ++i) s0 += sig.at(i, 0);
    n42 += para.rows;
    n0 += sig.rows;
  }
  EXPECT_EQ(n42, 80u);
  EXPECT_NEAR(rows[0].mean, s42 / n42, 6e-5);
  EXPECT_NEAR(rows[11].mean, s0 / n0, 6e-5);
  // The output names the directory as it was given.
  EXPECT_EQ(r.out.rfind("mrbridge demo in " + dir + "\n", 0), 0u) << r.out;
  EXPECT_TRUE(contains(r.out, "\nReport: " + dir + "/report.html\n")) << r.out;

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

// The output names the directory as the user named it, relative or not; without --dir, the
// fresh one relative to the current directory.
TEST(Demo, NamesItsDirectoryAsGiven) {
  clit::TempDir t("demonamed");
  mrbt::CommandResult r =
      mrbt::run_command("cd " + q(t.path) + " && " + clit::runner() + " demo --dir runs/d --iterations 4 --chains 2");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("mrbridge demo in runs/d\n", 0), 0u) << r.out;
  EXPECT_TRUE(contains(r.out, "  console streams: runs/d/chain-k/console.log\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\nOutput files and the console streams are in runs/d/chain-k\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\nReport: runs/d/report.html\n")) << r.out;
  EXPECT_FALSE(contains(r.out, t.path)) << r.out;
  EXPECT_TRUE(mrbt::file_exists(t.path + "/runs/d/report.html"));
  // The chains' record keeps the input's absolute path, so that it reads from anywhere.
  EXPECT_TRUE(contains(mrbt::read_file(t.path + "/runs/d/chains.json"), "\"input\": \"" + t.path));
}

TEST(Demo, WithoutDirItNamesAFreshOne) {
  clit::TempDir t("demofresh");
  mrbt::CommandResult r =
      mrbt::run_command("cd " + q(t.path) + " && " + clit::runner() + " demo --iterations 4 --seed 7");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^mrbridge demo in (mrbridge-demo-[A-Za-z0-9]{6})\n")))
      << r.out;
  const std::string fresh = t.path + "/" + std::string(m[1]);
  EXPECT_TRUE(mrbt::file_exists(fresh + "/chain-1/console.log"));
  EXPECT_EQ(mrbt::read_file(fresh + "/chain-1/console.log").rfind("seed initialized -7.\n", 0), 0u);
  EXPECT_TRUE(contains(r.out, "\nReport: " + std::string(m[1]) + "/report.html\n")) << r.out;
}

// The demo's chains are those of 'run --chains K' on its input, byte for byte: the same
// sampler configuration and the same starts.
TEST(Demo, ChainsAreThoseOfRunChains) {
  clit::TempDir t("demorun");
  const std::string dir = t.path + "/d", again = t.path + "/again";
  mrbt::CommandResult r = mrbt::run_command(clit::runner() + " demo --dir " + q(dir) + " --iterations 30 --chains 2 --seed 5");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  mrbt::CommandResult run = mrbt::run_command(clit::runner() + " run " + q(dir + "/input.mat") +
                                              " --chains 2 --seed 5 --dir " + q(again));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  for (int k = 1; k <= 2; ++k) {
    const std::string c = "/chain-" + std::to_string(k) + "/";
    for (const char* f : {"Epara0.txt", "ESIG0.txt", "Emu0.txt", "ELamb0.txt", "init.json", "console.log"}) {
      SCOPED_TRACE(c + f);
      const std::string a = mrbt::read_file(dir + c + f);
      EXPECT_FALSE(a.empty());
      EXPECT_EQ(a, mrbt::read_file(again + c + f));
    }
  }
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
    EXPECT_TRUE(mrbt::file_exists(c + "/Epara0.txt")) << k;
    EXPECT_FALSE(mrbt::file_exists(c + "/adapt0.txt")) << k;
  }
  // As for every chains run of the standard sampler, the record has no "sampler"; the chains
  // got it by name, and still start from the prior.
  const std::string record = mrbt::read_file(dir + "/chains.json");
  EXPECT_FALSE(contains(record, "\"sampler\"")) << record;
  EXPECT_TRUE(contains(record, "\"chain_args\": [\"--sampler\", \"standard\", \"--init\", \"prior\"]")) << record;
}

// What the README says the demo does is what it does by default: 'make demo' runs it without
// size options, its transcript shows the default chains, iterations and seed and the verdict
// "converged" (tests/cli/demo_stat.cpp runs the default demo itself and compares), and it names
// no path of the machine it was written on.
TEST(Demo, DefaultsAreThoseTheReadmeShows) {
  mrbt::CommandResult help = mrbt::run_command(clit::runner() + " demo --help");
  ASSERT_EQ(help.exit_status, 0) << help.err;
  auto default_of = [&](const std::string& option) {
    std::smatch m;
    const bool found = std::regex_search(help.out, m, std::regex("\\n +" + option + " [A-Z] \\[([0-9a-z]+)\\]"));
    EXPECT_TRUE(found) << option << "\n" << help.out;
    return found ? std::string(m[1]) : std::string();
  };
  const std::string chains = default_of("--chains"), iterations = default_of("--iterations"),
                    seed = default_of("--seed"), sampler = default_of("--sampler");
  ASSERT_FALSE(iterations.empty());
  const std::string burn_in = std::to_string(std::stol(iterations) / 2);
  EXPECT_EQ(sampler, "efficient");

  const std::string makefile = mrbt::read_file(mrbt::source_dir() + "/Makefile");
  EXPECT_TRUE(contains(makefile, "\nDEMO_DIR   ?= demo-run\n"));
  EXPECT_TRUE(contains(makefile, "\n\t./$(BUILD)/mrbridge demo --dir $(DEMO_DIR)\n"));

  const std::string shown = demo_readme::transcript();
  ASSERT_FALSE(shown.empty()) << "README.md has no transcript of the demo";
  EXPECT_EQ(shown.rfind("mrbridge demo in demo-run\n", 0), 0u) << shown;
  EXPECT_TRUE(contains(shown, "  analysis: " + chains + " chains in parallel, " + sampler + " sampler, 1 resolution of " +
                                  iterations + " iterations\n            (" + burn_in +
                                  " burn-in), each chain from its own draw of the prior, base seed " + seed + "\n"))
      << shown;
  EXPECT_TRUE(contains(shown, "\nPosterior of resolution 1 (" + chains + " chains of " + burn_in + " stored draws)"))
      << shown;
  EXPECT_TRUE(contains(shown, "\nVerdict: converged: all R-hat < 1.01 and bulk ESS >= 400 (")) << shown;
  EXPECT_TRUE(contains(shown, "\nReport: demo-run/report.html\n")) << shown;
  const std::string text = demo_readme::section();
  EXPECT_TRUE(contains(text, "\n| `make demo` | ")) << "no timing table";

  // No path of the checkout it was written in.
  const std::string readme = demo_readme::readme(), src = mrbt::source_dir();
  EXPECT_FALSE(contains(readme, src)) << src;
  EXPECT_FALSE(contains(readme, "/work/main")) << "README.md names the path of another checkout";
}

}  // namespace
