// Statistical tests of simulation-based calibration: the ECDF band holds its level on uniform
// ranks, and `mrbridge sbc` passes a calibrated analysis and flags a deliberately wrong one,
// run here with a process pool and on a one-node Slurm cluster the test starts.
//
// Band level. 4000 sets of 50 uniform ranks in 0 ... 19 (fixed seed): the fraction whose ECDF
// stays inside the 95% band must match the band's exact coverage within 4.5 Monte Carlo
// standard errors, sqrt(c (1 - c) / 4000) = 0.0034 (a correct band fails with probability
// below 1e-5).
//
// The studies. Truth drawn from the analysis prior (simulate --truth-from-prior), the model
// exact at the analysis grid (one resolution), so with a correct sampler every rank is uniform
// on 0 ... L. 8 subjects x 6 occasions, 2 steps per interval, 3000 iterations of which 1000 are
// burn-in: 2000 stored draws, whose smallest bulk/tail ESS over the 16 ranked quantities runs
// from about 10 to 120 in trial runs, so L = 9 (10 rank values) keeps the replicates with
// ESS < L rare; they are counted by the command and the counts are printed here.
//
// Size from power. The wrong analysis moves the prior means of the 7 drift and diffusion
// intercepts by 3 prior sd. For a parameter whose posterior sd is a fraction f of its prior
// sd, the prior's weight in the posterior mean is f^2, so the posterior moves by 3 f^2 prior
// sd = 3 f posterior sd. The best identified of the 7 is the diffusion rate, f about 0.4 (the
// recovery test's measurement), a shift of 1.2 posterior sd: the truth's posterior quantile is
// then about Phi(N(-1.2, 1)), which falls in the lowest tenth with probability 0.47 instead of
// 0.1. With R = 60 replicates and 10 bins (6 expected per bin) that bin alone adds about
// 22^2 / 6 = 80 to the chi-square, p about 1e-13, far below the per-test level
// 0.01 / (2 x 16) = 3e-4; with R = 30 (the Slurm study, 6 bins of 5 rank values, lowest bin
// expected 5, observed about 0.6 x 30 = 18) it adds about 34, p about 1e-5. The other six are
// worse identified (f nearer 1), so their shift is larger. Every one of the 7 must therefore be
// flagged. The calibrated analysis passes with probability at least 1 - 0.01 (Bonferroni over
// 16 quantities and 2 tests, each at 0.01 / 32) up to the MCMC error of the thinned draws; it
// must pass for every quantity. Fixed seeds: the outcome is reproducible.
//
// Missing measurements. The same calibrated design with --missing 0.2: each measurement is
// removed with probability 0.2, so the analysis must leave exactly those out of the likelihood,
// the bridge steps and the conjugate draws. An analysis that used a stand-in value (the item's
// mean, say) for them would be overconfident about the latent values and the measurement
// parameters, piling the ranks of those quantities in the outer bins. 30 replicates, 6 bins of
// the 10 rank values; the verdicts at the same family-wise level 0.01: a calibrated analysis
// passes with probability at least 0.99, and must pass for every quantity.
//
// Cost: 120 short analyses here (about 25 s each study on 6 cores), 60 on the cluster.
#include <gtest/gtest.h>

#include <gsl/gsl_rng.h>

#include <cmath>
#include <sstream>

#include "jobs/sbc.h"
#include "support/cli_test_util.h"
#include "local_slurm.h"
#include "support/test_support.h"

namespace {

using clit::contains;
using clit::q;
using clit::runner;

TEST(SbcBand, HoldsItsLevelOnUniformRanks) {
  const int n = 50, L = 19, trials = 4000;
  std::vector<double> z;
  for (int j = 1; j <= L; ++j) z.push_back(j / 20.0);
  const mrb::EcdfBand b = mrb::ecdf_band(n, z, 0.05);
  gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(r, 20220322);
  int inside = 0;
  for (int t = 0; t < trials; ++t) {
    std::vector<int> below(static_cast<std::size_t>(L), 0);
    for (int i = 0; i < n; ++i) {
      const int rank = static_cast<int>(gsl_rng_uniform_int(r, L + 1));
      for (int j = rank + 1; j <= L; ++j) ++below[static_cast<std::size_t>(j - 1)];
    }
    bool ok = true;
    for (int j = 0; j < L; ++j) ok = ok && below[j] >= b.lower[j] && below[j] <= b.upper[j];
    inside += ok;
  }
  gsl_rng_free(r);
  const double frac = static_cast<double>(inside) / trials;
  EXPECT_NEAR(frac, b.coverage, 4.5 * std::sqrt(b.coverage * (1 - b.coverage) / trials)) << b.coverage;
  EXPECT_GE(b.coverage, 0.95);
}

const char* const kDesign =
    " --subjects 8 --occasions 6 --steps 2 --resolutions 1 --iterations 3000 --burn-in 1000 --draws 9 --alpha 0.01";
const char* const kShifted[] = {"rate1.intercept", "target1.intercept", "exponent1.intercept", "rate2.intercept",
                                "target2.intercept", "exponent2.intercept", "sigma2"};

// The verdict lines the command prints, by quantity.
std::map<std::string, std::string> verdicts(const std::string& out) {
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string name, n, chi, p, band, verdict;
    if (w >> name >> n >> chi >> p >> band >> verdict && (verdict == "uniform" || verdict == "non-uniform"))
      m[name] = verdict;
  }
  return m;
}

void expect_calibrated(const mrbt::CommandResult& r) {
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  const auto v = verdicts(r.out);
  EXPECT_EQ(v.size(), 16u) << r.out;
  for (const auto& kv : v) EXPECT_EQ(kv.second, "uniform") << kv.first << "\n" << r.out;
  std::printf("%s", r.out.c_str());
}

void expect_flagged(const mrbt::CommandResult& r) {
  EXPECT_EQ(r.exit_status, 1) << r.out << r.err;
  const auto v = verdicts(r.out);
  for (const char* name : kShifted) {
    auto it = v.find(name);
    ASSERT_NE(it, v.end()) << name << "\n" << r.out;
    EXPECT_EQ(it->second, "non-uniform") << name << "\n" << r.out;
  }
  std::printf("%s", r.out.c_str());
}

TEST(SbcStudy, LocalPoolPassesTheRightPriorAndFlagsAShiftedOne) {
  clit::TempDir t("sbclocal");
  mrbt::CommandResult good =
      mrbt::run_command(runner() + " sbc --replicates 60 --seed 11 --jobs 6 --dir " + q(t.path + "/good") + kDesign);
  expect_calibrated(good);
  mrbt::CommandResult bad = mrbt::run_command(runner() + " sbc --replicates 60 --seed 11 --jobs 6 --dir " +
                                              q(t.path + "/bad") + kDesign + " --analysis-prior-shift 3");
  expect_flagged(bad);
  EXPECT_TRUE(contains(mrbt::read_file(t.path + "/bad/sbc.html"), "non-uniform"));
  EXPECT_TRUE(contains(mrbt::read_file(t.path + "/bad/sbc.html"), "shifted by 3 prior standard deviations"));
}

TEST(SbcStudy, MissingMeasurementsStayCalibrated) {
  clit::TempDir t("sbcmissing");
  mrbt::CommandResult r = mrbt::run_command(runner() + " sbc --replicates 30 --seed 23 --jobs 4 --missing 0.2 --dir " +
                                            q(t.path + "/missing") + kDesign);
  expect_calibrated(r);
  EXPECT_TRUE(contains(mrbt::read_file(t.path + "/missing/sbc.json"), "\"missing\": 0.2"));
}

TEST(SbcStudy, SlurmArrayPassesTheRightPriorAndFlagsAShiftedOne) {
  const std::string why = clit::LocalSlurm::skip_reason();
  if (!why.empty()) GTEST_SKIP() << "no Slurm cluster here: " << why;
  clit::LocalSlurm cluster;
  std::string err;
  ASSERT_TRUE(cluster.start(&err)) << err;
  clit::TempDir t("sbcslurm");
  for (const char* name : {"good", "bad"}) {
    const std::string d = t.path + "/" + name;
    mrbt::CommandResult r = mrbt::run_command(runner() + " sbc --replicates 30 --seed 17 --slurm --dir " + q(d) + kDesign +
                                              (std::string(name) == "bad" ? " --analysis-prior-shift 3" : ""));
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "30 replicate(s) submitted as Slurm array job")) << r.err;
  }
  // The collecting jobs write the pages once their arrays are done.
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(240) &&
         !(mrbt::file_exists(t.path + "/good/sbc.html") && mrbt::file_exists(t.path + "/bad/sbc.html") &&
           contains(mrbt::read_file(t.path + "/good/slurm/collect.out"), "results in") &&
           contains(mrbt::read_file(t.path + "/bad/slurm/collect.out"), "results in")))
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(mrbt::file_exists(t.path + "/good/sbc.html")) << mrbt::read_file(t.path + "/good/slurm/collect.out");
  ASSERT_TRUE(mrbt::file_exists(t.path + "/bad/sbc.html")) << mrbt::read_file(t.path + "/bad/slurm/collect.out");
  // Collecting again here reads the same finished replicates: the verdicts and exit status.
  expect_calibrated(mrbt::run_command(runner() + " sbc --collect --dir " + q(t.path + "/good")));
  expect_flagged(mrbt::run_command(runner() + " sbc --collect --dir " + q(t.path + "/bad")));
  cluster.stop();
}

}  // namespace
