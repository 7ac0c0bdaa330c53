// Simulation-based calibration: the band and test arithmetic against brute force, and the
// `sbc` command's study handling (usage errors, resume, failed replicates, missing measurements)
// on a tiny study.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "jobs/sbc.h"
#include "mat/matfile.h"
#include "support/cli_test_util.h"
#include "support/test_support.h"

namespace {

using clit::contains;
using clit::q;
using clit::runner;

TEST(SbcArithmetic, BinomialQuantileIsTheSmallestCountReachingTheProbability) {
  for (int n : {1, 7, 50, 400})
    for (double p : {0.02, 0.3, 0.5, 0.97})
      for (double qq : {1e-6, 0.025, 0.5, 0.975, 1 - 1e-9}) {
        int want = 0;
        while (want < n && gsl_cdf_binomial_P(want, p, n) < qq) ++want;
        EXPECT_EQ(mrb::binomial_quantile(qq, n, p), want) << n << " " << p << " " << qq;
      }
}

// Brute force: every way n values fall into the cells between the points (multinomial).
double brute_band(int n, const std::vector<double>& z, const std::vector<int>& lo, const std::vector<int>& hi) {
  std::vector<double> cell;
  double prev = 0;
  for (double x : z) cell.push_back(x - prev), prev = x;
  cell.push_back(1 - prev);
  double total = 0;
  std::vector<int> c(cell.size(), 0);
  std::function<void(std::size_t, int)> rec = [&](std::size_t i, int left) {
    if (i + 1 == cell.size()) {
      c[i] = left;
      int cum = 0;
      for (std::size_t k = 0; k < z.size(); ++k) {
        cum += c[k];
        if (cum < lo[k] || cum > hi[k]) return;
      }
      std::vector<unsigned> u(c.begin(), c.end());
      total += gsl_ran_multinomial_pdf(cell.size(), cell.data(), u.data());
      return;
    }
    for (int x = 0; x <= left; ++x) {
      c[i] = x;
      rec(i + 1, left - x);
    }
  };
  rec(0, n);
  return total;
}

TEST(SbcArithmetic, BandProbabilityIsTheMultinomialProbabilityOfStayingInside) {
  struct Case {
    int n;
    std::vector<double> z;
    std::vector<int> lo, hi;
  } cases[] = {
      {5, {0.5}, {1}, {3}},                                  // one point: a binomial interval
      {6, {0.25, 0.5, 0.75}, {0, 1, 3}, {3, 4, 6}},
      {8, {0.1, 0.2, 0.6, 0.9}, {0, 0, 3, 6}, {2, 3, 6, 8}},
      {7, {0.3, 0.35}, {2, 2}, {2, 2}},                      // a tight corridor
  };
  for (const Case& c : cases)
    EXPECT_NEAR(mrb::band_probability(c.n, c.z, c.lo, c.hi), brute_band(c.n, c.z, c.lo, c.hi), 1e-12) << c.n;
  EXPECT_NEAR(mrb::band_probability(5, {0.5}, {1}, {3}),
              gsl_cdf_binomial_P(3, 0.5, 5) - gsl_cdf_binomial_P(0, 0.5, 5), 1e-12);
}

TEST(SbcArithmetic, BandHasItsLevelAndIsTheNarrowestThatDoes) {
  for (int n : {10, 40, 150})
    for (double alpha : {0.05, 0.01}) {
      std::vector<double> z;
      for (int j = 1; j <= 19; ++j) z.push_back(j / 20.0);
      const mrb::EcdfBand b = mrb::ecdf_band(n, z, alpha);
      EXPECT_GE(b.coverage, 1 - alpha) << n;
      EXPECT_LE(b.gamma, alpha) << n;  // simultaneous needs a smaller pointwise level
      // The next wider pointwise level (a little more gamma) loses the coverage, unless the
      // bounds do not change there.
      std::vector<int> lo, hi;
      const double g2 = b.gamma * 1.02;
      for (double x : z) {
        lo.push_back(mrb::binomial_quantile(g2 / 2, n, x));
        hi.push_back(mrb::binomial_quantile(1 - g2 / 2, n, x));
      }
      if (lo != b.lower || hi != b.upper) {
        EXPECT_LT(mrb::band_probability(n, z, lo, hi), 1 - alpha) << n;
      }
      EXPECT_EQ(b.lower.size(), z.size());
    }
  // One point: the simultaneous band is the pointwise one.
  const mrb::EcdfBand one = mrb::ecdf_band(30, {0.5}, 0.05);
  EXPECT_EQ(one.gamma, 0.05);
  EXPECT_EQ(one.lower[0], mrb::binomial_quantile(0.025, 30, 0.5));
}

TEST(SbcArithmetic, RankTestsOnUniformAndPiledRanks) {
  // 40 ranks in 0 ... 9, four of each value: chi-square 0, ECDF exactly uniform.
  std::vector<int> even;
  for (int i = 0; i < 40; ++i) even.push_back(i % 10);
  mrb::RankUniformity u = mrb::test_rank_uniformity(even, 9, 5, 0.01);
  EXPECT_EQ(u.bin_edges, (std::vector<int>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(u.bin_counts, (std::vector<int>{8, 8, 8, 8, 8}));
  EXPECT_DOUBLE_EQ(u.bin_expected[0], 8.0);
  EXPECT_DOUBLE_EQ(u.chi2, 0.0);
  EXPECT_TRUE(u.ecdf_inside);
  EXPECT_TRUE(u.uniform);
  EXPECT_EQ(u.points.size(), 9u);
  EXPECT_EQ(u.ecdf_counts[0], 4);
  // Bins of unequal width: 3 bins over 10 values (3, 3, 4).
  mrb::RankUniformity w = mrb::test_rank_uniformity(even, 9, 3, 0.01);
  EXPECT_EQ(w.bin_edges, (std::vector<int>{0, 3, 6, 10}));
  EXPECT_DOUBLE_EQ(w.bin_expected[2], 16.0);
  // Every truth below every draw: both tests reject.
  mrb::RankUniformity z = mrb::test_rank_uniformity(std::vector<int>(40, 0), 9, 5, 0.01);
  EXPECT_NEAR(z.chi2, (32.0 * 32 / 8 + 4 * 8.0), 1e-12);
  EXPECT_FALSE(z.ecdf_inside);
  EXPECT_FALSE(z.uniform);
  // A hand example: counts 12, 8, 8, 8, 4 -> (16 + 0 + 0 + 0 + 16) / 8 = 4, p from 4 df.
  std::vector<int> h;
  for (int i = 0; i < 12; ++i) h.push_back(0);
  for (int b = 1; b < 4; ++b)
    for (int i = 0; i < 8; ++i) h.push_back(2 * b);
  for (int i = 0; i < 4; ++i) h.push_back(9);
  mrb::RankUniformity hh = mrb::test_rank_uniformity(h, 9, 5, 0.01);
  EXPECT_DOUBLE_EQ(hh.chi2, 4.0);
  EXPECT_NEAR(hh.chi2_p, gsl_cdf_chisq_Q(4.0, 4), 1e-15);
}

TEST(SbcArithmetic, ThinningKeepsEvenlySpacedDrawsEndingWithTheLast) {
  std::vector<double> x;
  for (int i = 0; i < 10; ++i) x.push_back(i);
  EXPECT_EQ(mrb::thin_evenly(x, 5), (std::vector<double>{1, 3, 5, 7, 9}));
  EXPECT_EQ(mrb::thin_evenly(x, 3), (std::vector<double>{2, 5, 9}));
  EXPECT_EQ(mrb::thin_evenly(x, 10), x);
  EXPECT_EQ(mrb::thin_evenly(x, 20), x);
  EXPECT_EQ(mrb::rank_points(5, 10), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(mrb::rank_points(99, 4), (std::vector<int>{20, 40, 60, 80}));
}

// A tiny study: 4 replicates of 3 subjects, 200 iterations.
const char* const kTiny = " --replicates 4 --subjects 3 --occasions 4 --iterations 200 --burn-in 100 --draws 9 --seed 5";

TEST(SbcCommand, UsageErrorsNameTheProblem) {
  clit::TempDir t("sbcusage");
  const struct {
    std::string args, message;
  } cases[] = {
      {"--dir " + q(t.path + "/a"), "--replicates is missing"},
      {"--replicates 4", "--dir is missing"},
      {"--replicates 1 --dir " + q(t.path + "/a"), "--replicates needs a whole number from 2 to 100000"},
      {"--replicates 4 --iterations 100 --burn-in 90 --draws 20 --dir " + q(t.path + "/a"),
       "--draws 20 is more than the 10 stored draws"},
      {"--replicates 4 --partition p --dir " + q(t.path + "/a"), "--partition needs --slurm"},
      {"--replicates 4 --slurm --jobs 2 --dir " + q(t.path + "/a"), "--jobs does not apply with --slurm"},
      {"--replicates 4 --alpha 2 --dir " + q(t.path + "/a"), "--alpha needs a number from"},
      {"--collect --dir " + q(t.path + "/a"), "holds no calibration study"},
      {"--replicates 4 --frobnicate --dir " + q(t.path + "/a"), "unknown option"},
      {"--replicates 4 --missing 1 --dir " + q(t.path + "/a"), "--missing needs a probability from 0 to below 1, got '1'"},
      {"--replicates 4 --missing -0.1 --dir " + q(t.path + "/a"), "--missing needs a number from 0 to 1, got '-0.1'"},
      {"--replicates 4 --missing half --dir " + q(t.path + "/a"), "--missing needs a number from 0 to 1, got 'half'"},
  };
  for (const auto& c : cases) {
    mrbt::CommandResult r = mrbt::run_command(runner() + " sbc " + c.args);
    EXPECT_EQ(r.exit_status, 64) << c.args;
    EXPECT_TRUE(contains(r.err, c.message)) << c.args << ": " << r.err;
    EXPECT_FALSE(mrbt::file_exists(t.path + "/a/sbc.json")) << c.args;
  }
}

TEST(SbcCommand, ResumeKeepsFinishedReplicatesAndFailedOnesAreCounted) {
  clit::TempDir t("sbcresume");
  const std::string d = t.path + "/study";
  mrbt::CommandResult r = mrbt::run_command(runner() + " sbc --jobs 4 --dir " + q(d) + kTiny);
  ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 1) << r.err;
  EXPECT_TRUE(contains(r.err, "4 of 4 replicate(s) to simulate and analyse")) << r.err;
  EXPECT_TRUE(contains(r.out, "replicates: 4 ranked, 0 missing or failed")) << r.out;
  const std::string csv = mrbt::read_file(d + "/sbc.csv");
  EXPECT_TRUE(contains(csv, "replicate,simulation_seed,analysis_seed,status,ess,ess_below_draws,rate1.intercept,")) << csv;
  const std::string html = mrbt::read_file(d + "/sbc.html");
  EXPECT_TRUE(contains(html, "<svg"));
  EXPECT_TRUE(contains(html, "sigma2"));
  EXPECT_FALSE(contains(html, "<script"));
  const std::string kept = mrbt::read_file(d + "/rep-1/run/Epara0.txt");
  // Every replicate starts from the prior with the runner's fast efficient set, and the study
  // records both.
  const nlohmann::json settings = nlohmann::json::parse(mrbt::read_file(d + "/sbc.json"))["settings"];
  EXPECT_EQ(settings["sampler"], "efficient");
  EXPECT_EQ(settings["init"], "prior");
  for (int k = 1; k <= 4; ++k) {
    const std::string run = d + "/rep-" + std::to_string(k) + "/run";
    const nlohmann::json o = nlohmann::json::parse(mrbt::read_file(run + "/run.json"))["options"];
    EXPECT_EQ(o["init"], "prior") << k;
    EXPECT_EQ(o["sampler"], "efficient") << k;
    EXPECT_EQ(o["vector_pass"], true) << k;
    EXPECT_EQ(nlohmann::json::parse(mrbt::read_file(run + "/init.json"))["from"], "prior") << k;
  }

  // Replicate 3 lost its result: only it runs again, and the study comes out the same.
  std::remove((d + "/rep-3/exit").c_str());
  r = mrbt::run_command(runner() + " sbc --dir " + q(d));
  EXPECT_TRUE(contains(r.err, "1 of 4 replicate(s) to simulate and analyse (3 finished)")) << r.err;
  EXPECT_EQ(mrbt::read_file(d + "/sbc.csv"), csv);
  EXPECT_EQ(mrbt::read_file(d + "/rep-1/run/Epara0.txt"), kept);

  // Other settings than the study's are refused by name.
  r = mrbt::run_command(runner() + " sbc --dir " + q(d) + " --draws 5");
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_TRUE(contains(r.err, "holds a study with --draws 9, not 5")) << r.err;

  // A failed analysis is counted, not hidden: --collect ranks the others and says so.
  std::ofstream(d + "/rep-2/exit") << "3\n";
  r = mrbt::run_command(runner() + " sbc --collect --dir " + q(d));
  EXPECT_EQ(r.exit_status, 2) << r.out;
  EXPECT_TRUE(contains(r.out, "replicates: 3 ranked, 1 missing or failed")) << r.out;
  EXPECT_TRUE(contains(r.err, "replicate 2: analysis failed (exit status 3)")) << r.err;
  EXPECT_TRUE(contains(mrbt::read_file(d + "/sbc.csv"), "\n2,")) << "the failed replicate keeps its row";
  EXPECT_TRUE(contains(mrbt::read_file(d + "/sbc.html"), "1 replicate(s) have no ranks"));
}

// With --missing P each replicate's data lose measurements (NaN in data{16}); the study records P
// and refuses to resume with another.
TEST(SbcCommand, MissingMeasurementsReachTheReplicatesAndTheRecord) {
  clit::TempDir t("sbcmissing");
  const std::string d = t.path + "/study";
  mrbt::CommandResult r = mrbt::run_command(runner() + " sbc --jobs 4 --missing 0.3 --dir " + q(d) + kTiny);
  ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 1) << r.err;
  EXPECT_TRUE(contains(r.out, "replicates: 4 ranked, 0 missing or failed")) << r.out;
  EXPECT_TRUE(contains(mrbt::read_file(d + "/sbc.json"), "\"missing\": 0.3")) << mrbt::read_file(d + "/sbc.json");
  EXPECT_TRUE(contains(mrbt::read_file(d + "/sbc.html"), "missing with probability 0.3"));
  // Replicate 1's measurements: 3 subjects x 4 occasions x 3 items, about 30% of them NaN.
  auto in = mrb::read_mat_inputs("run", d + "/rep-1/data.mat");
  const mrb::ArrayView& y = in->data.elems[15];
  std::size_t nan = 0;
  for (std::size_t i = 0; i < y.numel; ++i) nan += std::isnan(y.data[i]) ? 1 : 0;
  EXPECT_GT(nan, 0u);
  EXPECT_LT(nan, y.numel);
  // A study without the option has none, and records none.
  mrbt::CommandResult full = mrbt::run_command(runner() + " sbc --jobs 4 --dir " + q(t.path + "/full") + kTiny);
  ASSERT_TRUE(full.exit_status == 0 || full.exit_status == 1) << full.err;
  const std::string record = mrbt::read_file(t.path + "/full/sbc.json");
  EXPECT_FALSE(contains(record, "\"missing\"")) << record;
  auto complete = mrb::read_mat_inputs("run", t.path + "/full/rep-1/data.mat");
  for (std::size_t i = 0; i < complete->data.elems[15].numel; ++i)
    ASSERT_FALSE(std::isnan(complete->data.elems[15].data[i])) << i;

  r = mrbt::run_command(runner() + " sbc --dir " + q(d) + " --missing 0.1");
  EXPECT_EQ(r.exit_status, 64);
  EXPECT_TRUE(contains(r.err, "holds a study with --missing 0.3, not 0.1")) << r.err;
}

}  // namespace
