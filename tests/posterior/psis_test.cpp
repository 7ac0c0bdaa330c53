// PSIS-LOO, WAIC and the comparison of models against R's loo package on the same matrices (one
// Rscript call for the whole suite), the files R reads in one call, the Pareto k warning, and
// the refusals of `mrbridge loo`.
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "posterior/loo.h"
#include "posterior/psis.h"
#include "support/cli_test_util.h"

namespace {

using clit::q;

// The agreement asked of the reimplementation: 1e-6 relative (the two compute the same
// operations in a different order, so they differ by rounding, far below this).
::testing::AssertionResult Rel6(double ours, double r) {
  if (std::isinf(ours) && ours == r) return ::testing::AssertionSuccess();
  if (std::fabs(ours - r) <= 1e-6 * std::max(std::fabs(ours), std::fabs(r)) + 1e-12)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "ours " << ours << " R " << r << " (relative "
                                       << std::fabs(ours - r) / std::max(std::fabs(ours), std::fabs(r)) << ")";
}

// Fixture matrices: a location model with draws mu_s (AR(1) within each chain, so that r_eff
// differs from 1 with several chains) and, for the heavy-tailed shape, a scale sigma_s drawn
// log-normally; ll = log N(y_i | mu_s, sigma_s^2).
struct Shape {
  std::string name;
  int chains, draws, subjects;
  double mu_sd, phi, log_sigma_sd, y_sd;
  double outlier;  // y of subject 3 when not 0
  unsigned long seed;
};

const Shape kShapes[] = {
    {"normal_1chain", 1, 1000, 12, 0.2, 0.0, 0.0, 1.0, 0.0, 11},
    {"normal_4chains", 4, 250, 15, 0.2, 0.7, 0.0, 1.0, 0.0, 12},
    {"heavy_tails", 4, 300, 10, 0.5, 0.3, 0.8, 3.0, 0.0, 13},
    {"outlier", 2, 500, 10, 0.35, 0.2, 0.0, 1.0, 9.0, 14},
    // Models compared with normal_4chains: the same subjects, other fits.
    {"cmp_wide", 4, 250, 15, 0.4, 0.5, 0.3, 1.0, 0.0, 15},
    {"cmp_narrow", 4, 250, 15, 0.1, 0.5, 0.0, 1.0, 0.0, 16},
};

mrb::LogLikMatrix make_matrix(const Shape& sh) {
  gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, sh.seed);
  // The subjects' data are common to the compared models: drawn from seed 99.
  gsl_rng* yr = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(yr, sh.name.rfind("cmp_", 0) == 0 || sh.name == "normal_4chains" ? 99 : sh.seed + 1000);
  std::vector<double> y(sh.subjects);
  for (double& v : y) v = gsl_ran_gaussian(yr, sh.y_sd);
  if (sh.outlier != 0.0) y[2] = sh.outlier;
  mrb::LogLikMatrix m;
  m.chains = sh.chains;
  m.draws = sh.draws;
  m.subjects = sh.subjects;
  m.particles = 64;
  for (int i = 0; i < sh.subjects; ++i) m.subject_names.push_back("s" + std::to_string(i + 1));
  for (int c = 0; c < sh.chains; ++c) {
    double mu = gsl_ran_gaussian(rng, sh.mu_sd);
    double ls = gsl_ran_gaussian(rng, sh.log_sigma_sd);
    for (int s = 0; s < sh.draws; ++s) {
      mu = sh.phi * mu + std::sqrt(1 - sh.phi * sh.phi) * gsl_ran_gaussian(rng, sh.mu_sd);
      ls = sh.phi * ls + std::sqrt(1 - sh.phi * sh.phi) * gsl_ran_gaussian(rng, sh.log_sigma_sd);
      const double sigma = std::exp(ls);
      m.iteration.push_back(10L * (s + 1));
      for (int i = 0; i < sh.subjects; ++i) {
        const double z = (y[i] - mu) / sigma;
        m.value.push_back(-0.5 * std::log(2 * M_PI) - std::log(sigma) - 0.5 * z * z);
        m.mc_sd.push_back(0.01 * (1 + (i % 3)));
      }
    }
  }
  gsl_rng_free(rng);
  gsl_rng_free(yr);
  return m;
}

std::vector<std::vector<double>> read_numbers(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, ',')) row.push_back(f == "Inf" ? HUGE_VAL : f == "NA" ? std::nan("") : std::strtod(f.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// R's results of every shape, from the files written by write_log_lik, read as documented.
const char* kRScript = R"R(
suppressPackageStartupMessages(library(loo))
args <- commandArgs(trailingOnly = TRUE)
root <- args[1]
f <- function(x) sprintf("%.17g", x)
res <- list()
for (name in args[-1]) {
  d <- file.path(root, name)
  ll <- as.matrix(read.csv(file.path(d, "log_lik.csv")))
  dr <- read.csv(file.path(d, "log_lik_draws.csv"))
  r_eff <- relative_eff(exp(ll), chain_id = dr$chain)
  l <- suppressWarnings(loo(ll, r_eff = r_eff))
  w <- suppressWarnings(waic(ll))
  res[[name]] <- l
  p <- l$pointwise
  out <- data.frame(elpd = f(p[, "elpd_loo"]), mcse = f(p[, "mcse_elpd_loo"]), p = f(p[, "p_loo"]),
                    looic = f(p[, "looic"]), k = f(p[, "influence_pareto_k"]),
                    n_eff = f(l$diagnostics$n_eff), r_eff = f(r_eff),
                    elpd_waic = f(w$pointwise[, "elpd_waic"]), p_waic = f(w$pointwise[, "p_waic"]),
                    waic = f(w$pointwise[, "waic"]))
  write.csv(out, file.path(root, paste0(name, "_points.csv")), row.names = FALSE, quote = FALSE)
  e <- l$estimates; we <- w$estimates
  tot <- data.frame(v = f(c(e["elpd_loo", ], e["p_loo", ], e["looic", ], we["elpd_waic", ], we["p_waic", ],
                            we["waic", ], mcse_loo(l))))
  write.csv(tot, file.path(root, paste0(name, "_totals.csv")), row.names = FALSE, quote = FALSE)
}
cmp <- loo_compare(res[["normal_4chains"]], res[["cmp_wide"]], res[["cmp_narrow"]])
model <- as.integer(sub("model", "", rownames(cmp)))
write.csv(data.frame(model = model, elpd_diff = f(cmp[, "elpd_diff"]), se_diff = f(cmp[, "se_diff"])),
          file.path(root, "compare.csv"), row.names = FALSE, quote = FALSE)
)R";

class PsisAgainstR : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new clit::TempDir("psis");
    std::string names;
    for (const Shape& sh : kShapes) {
      const std::string d = dir_->path + "/" + sh.name;
      std::filesystem::create_directories(d);
      mrb::LogLikOptions opt;
      mrb::write_log_lik(d, make_matrix(sh), opt, "");
      names += " " + sh.name;
    }
    std::ofstream(dir_->path + "/check.R") << kRScript;
    r_ = new mrbt::CommandResult(
        mrbt::run_command("Rscript " + q(dir_->path + "/check.R") + " " + q(dir_->path) + names));
  }
  static void TearDownTestSuite() {
    delete r_;
    delete dir_;
  }
  static clit::TempDir* dir_;
  static mrbt::CommandResult* r_;
};
clit::TempDir* PsisAgainstR::dir_ = nullptr;
mrbt::CommandResult* PsisAgainstR::r_ = nullptr;

// Every subject's elpd_loo, its MC SE, p_loo, looic, k-hat, n_eff, r_eff and WAIC terms, and the
// totals with their SEs, for every shape (1 and 4 chains, normal and heavy-tailed, an outlier).
TEST_F(PsisAgainstR, PointwiseAndTotalsAgreeWithLoo) {
  ASSERT_EQ(r_->exit_status, 0) << "Rscript with R's loo (install-deps: r-cran-loo) failed:\n" << r_->err;
  for (const Shape& sh : kShapes) {
    SCOPED_TRACE(sh.name);
    // The matrix as read back from the files is the one written, to the last bit.
    const mrb::LogLikMatrix m = mrb::read_log_lik(dir_->path + "/" + sh.name);
    const mrb::LogLikMatrix want = make_matrix(sh);
    ASSERT_EQ(m.value, want.value);
    ASSERT_EQ(m.mc_sd, want.mc_sd);
    ASSERT_EQ(m.iteration, want.iteration);
    ASSERT_EQ(m.subject_names, want.subject_names);
    ASSERT_EQ(m.chains, want.chains);
    const mrb::LooResult ours = mrb::psis_loo(m);
    const auto pts = read_numbers(dir_->path + "/" + sh.name + "_points.csv");
    int underflows = 0;
    ASSERT_EQ(pts.size(), static_cast<std::size_t>(sh.subjects));
    for (int i = 0; i < sh.subjects; ++i) {
      SCOPED_TRACE("subject " + std::to_string(i + 1));
      const mrb::LooPoint& p = ours.points[i];
      ASSERT_EQ(pts[i].size(), 10u);
      EXPECT_TRUE(Rel6(p.elpd_loo, pts[i][0]));
      // loo computes exp(ll) and gives NA where it underflows (a subject far in the tail); ours
      // works in logs and gives a positive SE there.
      if (std::isnan(pts[i][1])) {
        ++underflows;
        EXPECT_GT(p.mcse_elpd_loo, 0.0);
      } else {
        EXPECT_TRUE(Rel6(p.mcse_elpd_loo, pts[i][1]));
      }
      EXPECT_TRUE(Rel6(p.p_loo, pts[i][2]));
      EXPECT_TRUE(Rel6(p.looic, pts[i][3]));
      EXPECT_TRUE(Rel6(p.pareto_k, pts[i][4]));
      EXPECT_TRUE(Rel6(p.n_eff, pts[i][5]));
      EXPECT_TRUE(Rel6(p.r_eff, pts[i][6]));
      EXPECT_TRUE(Rel6(p.elpd_waic, pts[i][7]));
      EXPECT_TRUE(Rel6(p.p_waic, pts[i][8]));
      EXPECT_TRUE(Rel6(p.waic, pts[i][9]));
      EXPECT_DOUBLE_EQ(p.mc_sd_max, 0.01 * (1 + (i % 3)));
    }
    const auto tot = read_numbers(dir_->path + "/" + sh.name + "_totals.csv");
    ASSERT_EQ(tot.size(), 13u);
    const mrb::LooTotal* t[] = {&ours.elpd_loo, &ours.p_loo, &ours.looic, &ours.elpd_waic, &ours.p_waic, &ours.waic};
    for (int k = 0; k < 6; ++k) {
      EXPECT_TRUE(Rel6(t[k]->estimate, tot[2 * k][0])) << "total " << k;
      EXPECT_TRUE(Rel6(t[k]->se, tot[2 * k + 1][0])) << "se " << k;
    }
    // loo's mcse_loo is NA when any k > 0.7, and ours is then NaN; it is NA too when a subject's
    // SE is, where ours has a number.
    EXPECT_EQ(std::isnan(ours.mcse_elpd_loo), !mrb::high_k_subjects(ours).empty());
    if (std::isnan(tot[12][0])) {
      EXPECT_TRUE(std::isnan(ours.mcse_elpd_loo) || underflows > 0);
    } else {
      EXPECT_TRUE(Rel6(ours.mcse_elpd_loo, tot[12][0]));
    }
  }
}

// One chain gives r_eff from its autocorrelation alone; 4 AR(1) chains with phi 0.7 give r_eff
// well below 1 (about (1 - phi) / (1 + phi) for the mean's ESS), so the test exercises both.
TEST_F(PsisAgainstR, ShapesCoverTheCasesTheyAreFor) {
  ASSERT_EQ(r_->exit_status, 0) << r_->err;
  const mrb::LooResult ar = mrb::psis_loo(make_matrix(kShapes[1]));
  EXPECT_LT(ar.points[0].r_eff, 0.6);
  const mrb::LooResult heavy = mrb::psis_loo(make_matrix(kShapes[2]));
  double kmax = 0;
  for (const auto& p : heavy.points) kmax = std::max(kmax, p.pareto_k);
  EXPECT_GT(kmax, 0.5) << "the heavy-tailed shape should reach loo's 'ok' or worse classes";
}

// The outlying subject (y = 9 against a posterior for mu near 0) gets k-hat > 0.7, the only one,
// and is named in the printed warning.
TEST_F(PsisAgainstR, OutlyingSubjectIsNamedInTheWarning) {
  const mrb::LooResult r = mrb::psis_loo(make_matrix(kShapes[3]));
  EXPECT_GT(r.points[2].pareto_k, 0.7);
  EXPECT_EQ(mrb::high_k_subjects(r), std::vector<std::string>{"s3"});
  const std::string text = mrb::format_loo(r);
  EXPECT_NE(text.find("1 subject has Pareto k > 0.7"), std::string::npos) << text;
  EXPECT_NE(text.find("unreliable: s3."), std::string::npos) << text;
  EXPECT_NE(text.find("   (0.7, 1]   (bad)     "), std::string::npos) << text;
  EXPECT_NE(text.find("Monte Carlo SE of elpd_loo is NA."), std::string::npos) << text;
  const mrb::LooResult good = mrb::psis_loo(make_matrix(kShapes[0]));
  EXPECT_NE(mrb::format_loo(good).find("All Pareto k estimates are good (k < 0.5)."), std::string::npos);
  EXPECT_TRUE(mrb::high_k_subjects(good).empty());
}

// elpd_diff and se_diff of three models against loo_compare, in its order.
TEST_F(PsisAgainstR, ComparisonAgreesWithLooCompare) {
  ASSERT_EQ(r_->exit_status, 0) << r_->err;
  std::vector<mrb::LooResult> models;
  for (int k : {1, 4, 5}) models.push_back(mrb::psis_loo(make_matrix(kShapes[k])));
  const auto rows = mrb::loo_compare(models, {"a", "b", "c"});
  const auto want = read_numbers(dir_->path + "/compare.csv");
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(want.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(rows[k].model + 1, static_cast<int>(want[k][0]));
    EXPECT_TRUE(Rel6(rows[k].elpd_diff, want[k][1]));
    EXPECT_TRUE(Rel6(rows[k].se_diff, want[k][2]));
  }
  EXPECT_EQ(rows[0].elpd_diff, 0.0);
  EXPECT_LT(rows[2].elpd_diff, rows[1].elpd_diff);
}

// Models with other subjects are refused, naming both models and their counts or the subject.
TEST(LooCompare, RefusesModelsWithOtherSubjects) {
  std::vector<mrb::LooResult> models = {mrb::psis_loo(make_matrix(kShapes[1])),
                                        mrb::psis_loo(make_matrix(kShapes[0]))};
  try {
    mrb::loo_compare(models, {"D1", "D2"});
    FAIL() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_EQ(e.id(), "mrbridge:loo:subjects");
    EXPECT_STREQ(e.what(), "the models do not have the same subjects: D1 has 15, D2 has 12");
  }
  models[1] = models[0];
  models[1].subject_names[4] = "other";
  try {
    mrb::loo_compare(models, {"D1", "D2"});
    FAIL() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_STREQ(e.what(),
                 "the models do not have the same subjects: subject 5 is s5 in D1 but other in D2 (each has 15 "
                 "subjects)");
  }
}

TEST(PsisLoo, RefusesValuesThatAreNotFinite) {
  mrb::LogLikMatrix m = make_matrix(kShapes[0]);
  m.value[7 * m.subjects + 2] = -HUGE_VAL;
  try {
    mrb::psis_loo(m);
    FAIL() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_STREQ(e.what(), "the log-likelihood of subject s3 at draw 8 is not finite");
  }
}

// A tail of fewer than 5 draws is not smoothed: k is +inf and the weights are the truncated raw
// ratios, as loo does (S = 20 gives a tail of 4).
TEST(PsisSmooth, ShortTailIsNotSmoothed) {
  std::vector<double> lr;
  for (int s = 0; s < 20; ++s) lr.push_back(0.1 * s);
  const mrb::PsisColumn c = mrb::psis_smooth(lr, 1.0);
  EXPECT_EQ(c.tail_length, 4);
  EXPECT_TRUE(std::isinf(c.k));
  double lse = 0;
  for (double w : c.log_weights) lse += std::exp(w);
  EXPECT_NEAR(lse, 1.0, 1e-12);
  EXPECT_NEAR(c.log_weights[19] - c.log_weights[0], 1.9, 1e-12);
}

// A subject whose log-likelihood is the same at every draw: its tail cannot be fitted (k = inf,
// weights uniform), elpd_loo is the value itself, p_loo, p_waic and the MC SE are 0, and r_eff
// (no ESS of constant values) is taken as 1.
TEST(PsisLoo, ConstantSubjectHasNoVariance) {
  mrb::LogLikMatrix m = make_matrix(kShapes[0]);
  for (int s = 0; s < 1000; ++s) m.value[static_cast<std::size_t>(s) * m.subjects + 5] = -3.25;
  const mrb::LooPoint p = mrb::psis_loo(m).points[5];
  EXPECT_TRUE(std::isinf(p.pareto_k));
  EXPECT_NEAR(p.elpd_loo, -3.25, 1e-12);
  EXPECT_NEAR(p.p_loo, 0.0, 1e-12);
  EXPECT_EQ(p.p_waic, 0.0);
  EXPECT_EQ(p.mcse_elpd_loo, 0.0);
  EXPECT_EQ(p.r_eff, 1.0);
}

// The command's files and refusals.
class LooCommand : public ::testing::Test {
 protected:
  clit::TempDir dir{"loo_cmd"};
  std::string make(const std::string& name, const Shape& sh) {
    const std::string d = dir.path + "/" + name;
    std::filesystem::create_directories(d);
    mrb::write_log_lik(d, make_matrix(sh), mrb::LogLikOptions{}, "");
    return d;
  }
};

// Without a run, files made with the same options are used: loo.csv and loo_totals.csv hold
// what psis_loo computes, the print names the outlier, and loo.csv reads back.
TEST_F(LooCommand, ReusesFilesAndWritesLooCsv) {
  const std::string d = make("out", kShapes[3]);
  const mrbt::CommandResult r = mrbt::run_command(clit::runner() + " loo " + q(d));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(clit::contains(r.err, "using " + d + "/log_lik.csv")) << r.err;
  EXPECT_TRUE(clit::contains(r.out, "Computed from 1000 by 10 log-likelihood matrix")) << r.out;
  EXPECT_TRUE(clit::contains(r.out, "unreliable: s3.")) << r.out;
  const mrb::LooResult want = mrb::psis_loo(make_matrix(kShapes[3]));
  EXPECT_EQ(mrbt::read_file(d + "/loo.csv"), mrb::loo_csv(want));
  EXPECT_EQ(mrbt::read_file(d + "/loo_totals.csv"), mrb::loo_totals_csv(want));
  const mrb::LooResult back = mrb::read_loo_csv(d);
  EXPECT_EQ(back.subject_names, want.subject_names);
  EXPECT_EQ(back.elpd_loo.estimate, want.elpd_loo.estimate);
  EXPECT_EQ(back.elpd_loo.se, want.elpd_loo.se);
  EXPECT_EQ(back.points[2].pareto_k, want.points[2].pareto_k);
}

TEST_F(LooCommand, ComparesDirectories) {
  const std::string a = make("a", kShapes[1]), b = make("b", kShapes[4]);
  const mrbt::CommandResult r = mrbt::run_command(clit::runner() + " loo " + q(a) + " " + q(b));
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::vector<mrb::LooResult> models = {mrb::psis_loo(make_matrix(kShapes[1])), mrb::psis_loo(make_matrix(kShapes[4]))};
  const auto rows = mrb::loo_compare(models, {a, b});
  EXPECT_TRUE(clit::contains(r.out, mrb::format_loo_compare(rows, {a, b}))) << r.out;
  EXPECT_TRUE(std::filesystem::exists(a + "/loo.csv"));
  EXPECT_TRUE(std::filesystem::exists(b + "/loo.csv"));
}

// Each refusal by its message and status, with nothing written.
TEST_F(LooCommand, RefusalsByMessage) {
  const std::string a = make("a", kShapes[1]), b = make("b", kShapes[0]);
  const std::string empty = dir.path + "/empty";
  std::filesystem::create_directories(empty);
  struct Case {
    std::string args, message;
    int status;
  };
  const Case cases[] = {
      {q(a) + " " + q(b),
       "mrbridge loo: the models do not have the same subjects: " + a + " has 15, " + b + " has 12\n", 3},
      {q(empty),
       "mrbridge loo: " + empty +
           " holds no run (no run.json, chains.json, Epara<r>.txt or chain-<k>/) and no log-likelihood files that can "
           "be used (no log_lik.csv)\n",
       3},
      // Other options than the files were made with: they would have to be estimated from a run.
      {q(a) + " --particles 100", "made with other options", 3},
      {q(a) + " --draws 0", "--draws needs a whole number from 1 to 100000000, got '0'", 64},
      {q(a) + " --threads x", "--threads needs a whole number from 0 to 1024, got 'x'", 64},
      {q(a) + " " + q(a), "directory '" + a + "' is given twice", 64},
      {q(dir.path + "/nothing"), "'" + dir.path + "/nothing' is not a directory", 64},
      {"", "no directory given", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const mrbt::CommandResult r = mrbt::run_command(clit::runner() + " loo " + c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_TRUE(clit::contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(std::filesystem::exists(a + "/loo.csv"));
    EXPECT_FALSE(std::filesystem::exists(b + "/loo.csv"));
  }
}

// A run directory whose files were made with other options is estimated again (here: refused by
// whatever estimate_log_likelihood says, before loo.csv is written).
TEST_F(LooCommand, FilesFromAnotherRunAreNotReused) {
  const std::string a = make("a", kShapes[1]);
  std::ofstream(a + "/run.json") << "{}\n";  // the run's records changed since the files were made
  std::string why;
  EXPECT_FALSE(mrb::log_lik_reusable(a, mrb::LogLikOptions{}, mrb::run_digest(a), &why));
  EXPECT_EQ(why, "the run's records changed since it was made");
  EXPECT_TRUE(mrb::log_lik_reusable(a, mrb::LogLikOptions{}, "", &why)) << why;
  std::ofstream(a + "/log_lik.csv", std::ios::app) << "1\n";
  EXPECT_FALSE(mrb::log_lik_reusable(a, mrb::LogLikOptions{}, "", &why));
  EXPECT_EQ(why, "log_lik.csv is not the file that was written");
}

// A run without a record is known by its draws files: continuing it changes the digest.
TEST_F(LooCommand, RunDigestSeesRecordsAndDraws) {
  const std::string d = dir.path + "/run";
  std::filesystem::create_directories(d + "/chain-2");
  EXPECT_EQ(mrb::run_digest(d), "");
  std::ofstream(d + "/chain-2/Epara0.txt") << "1 2\n";
  const std::string one = mrb::run_digest(d);
  EXPECT_EQ(one.size(), 64u);
  std::ofstream(d + "/chain-2/Epara0.txt", std::ios::app) << "3 4\n";
  const std::string two = mrb::run_digest(d);
  EXPECT_NE(two, one);
  std::ofstream(d + "/chain-2/run.json") << "{}\n";
  EXPECT_NE(mrb::run_digest(d), two);
}

TEST_F(LooCommand, ReadingRefusesBrokenFiles) {
  const std::string a = make("a", kShapes[0]);
  std::ofstream(a + "/log_lik.csv", std::ios::app) << "1,2\n";
  try {
    mrb::read_log_lik(a);
    FAIL() << "no error";
  } catch (const mrb::Error& e) {
    EXPECT_STREQ(e.what(), (a + "/log_lik.csv has 1001 rows of draws, but 1000 are listed in log_lik_draws.csv").c_str());
  }
}

}  // namespace
