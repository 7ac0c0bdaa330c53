// Calibration of the predictive checks: on data from the model their p-values are not extreme;
// on data whose latent path has a strong trend that the analysed model cannot produce, the
// forward check flags the successive differences or the lag-1 autocorrelation while the
// conditional check (replicates from the imputed path, which follows the data) does not.
#include <gtest/gtest.h>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mat/simulate.h"
#include "support/cli_test_util.h"

namespace {

using clit::q;

struct Row {
  std::string kind, item, statistic;
  double p;
};

std::vector<Row> read_ppc(const std::string& path) {
  std::vector<Row> out;
  std::istringstream in(mrbt::read_file(path));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream l(line);
    std::string x;
    while (std::getline(l, x, ',')) f.push_back(x);
    if (f.size() == 8) out.push_back({f[0], f[1], f[2], f[7] == "NA" ? std::nan("") : std::stod(f[7])});
  }
  return out;
}

// A short run of in.mat in dir, then `ppc dir --draws 200`.
std::vector<Row> run_and_check(const std::string& in, const std::string& dir) {
  const mrbt::CommandResult r = mrbt::run_command(clit::runner() + " run " + q(in) + " --seed 3 --dir " + q(dir) + " > /dev/null");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  const mrbt::CommandResult p = mrbt::run_command(clit::runner() + " ppc " + q(dir) + " --draws 200 --seed 5");
  EXPECT_EQ(p.exit_status, 0) << p.err;
  return read_ppc(dir + "/ppc.csv");
}

// Data from the model: a calibration data set (simulate --truth-from-prior: truth drawn from the
// analysis' prior, paths on the analysis' own grid), so (truth, data) come from the joint law the
// analysis conditions on. Under that law a posterior predictive p-value is stochastically less
// dispersed than a uniform one, P(p <= a) <= 2a (Meng 1994), and in practice it concentrates
// about 1/2. There are 2 kinds x 3 items x 8 statistics = 48 p-values; each must lie in
// [a, 1 - a] with a = 0.0005: by Bonferroni and Meng's bound a correct model fails this with
// probability at most 48 x 2 x 2a = 0.096 in the worst case and, for p-values no more dispersed
// than uniform, 48 x 2a = 0.048. With 200 replicates the smallest p-value above 0 is 0.0025, so
// "extreme" is: every replicate on one side of the data.
TEST(PpcCalibration, PValuesOnDataFromTheModelAreNotExtreme) {
  clit::TempDir tmp("ppc-stat");
  const std::string in = tmp.path + "/in.mat";
  const mrbt::CommandResult s = mrbt::run_command(clit::runner() + " simulate --out " + q(in) +
                                                  " --subjects 20 --occasions 8 --steps 2 --resolutions 1"
                                                  " --iterations 1000 --burn-in 500 --truth-from-prior --seed 12");
  ASSERT_EQ(s.exit_status, 0) << s.err;
  const std::vector<Row> rows = run_and_check(in, tmp.path + "/run");
  ASSERT_EQ(rows.size(), 48u);
  const double a = 0.0005;
  for (const Row& r : rows) {
    EXPECT_FALSE(std::isnan(r.p)) << r.kind << " " << r.item << " " << r.statistic;
    EXPECT_TRUE(r.p >= a && r.p <= 1.0 - a) << r.kind << " item " << r.item << " " << r.statistic << ": p = " << r.p;
  }
}

// Data with a different drift: every latent path rises by 1.5 per time unit from its first value
// (about 10 over the 7 intervals), measured with the simulation's measurement model. The
// analysis holds the targets at +-1 and the exponents at 0.5 by priors of sd 0.01, so its drift
// pulls toward fixed points and only a large diffusion can carry the paths up. The imputed paths
// follow the data, so the conditional replicates reproduce the rise; forward paths from the
// first occasion are pulled back, so their successive differences have a mean near 0 and not
// near 1.5 x the mean interval, and a within-subject autocorrelation far below the trend's. The
// flag asked for, p < 0.01 or > 0.99, sits between the calibrated test's bound and the size of
// the misfit: the forward replicates' mean successive difference has an sd of about
// sqrt(sigma2 / n) ~ 0.2 for n = 140 differences, against an observed 1.5 (z > 5).
TEST(PpcCalibration, ForwardCheckFlagsADriftTheModelCannotProduce) {
  clit::TempDir tmp("ppc-trend");
  mrb::SimConfig c;
  c.subjects = 20;
  c.occasions = 8;
  c.steps = 2;
  c.resolutions = 1;
  c.iterations = 1000;
  c.burn_in = 500;
  c.seed = 21;
  mrb::Simulation sim = mrb::simulate(c);
  const int nsub = c.subjects, K = c.occasions, ny = 3, M = c.steps;
  mrb::MatArray* times = nullptr;
  mrb::MatArray* eta = nullptr;
  for (auto& f : sim.truth) {
    if (f.first == "times") times = &f.second;
    if (f.first == "eta") eta = &f.second;
  }
  ASSERT_TRUE(times && eta);
  std::unique_ptr<gsl_rng, void (*)(gsl_rng*)> g(gsl_rng_alloc(gsl_rng_mt19937), gsl_rng_free);
  gsl_rng_set(g.get(), 77);
  mrb::MatArray& y = sim.data[15];
  mrb::MatArray& eta0 = sim.data[20];
  mrb::MatArray& path0 = sim.data[0];
  for (int i = 0; i < nsub; ++i) {
    std::vector<double> x(K);
    for (int v = 0; v < K; ++v) {
      x[v] = eta->at(i, 0) + 1.5 * times->at(i, v);
      for (int m = 0; m < ny; ++m)
        y.values[(static_cast<std::size_t>(i) * K + v) * ny + m] =
            mrb::SimTruth::mu[m] + mrb::SimTruth::lamb[m] * x[v] + std::sqrt(mrb::SimTruth::sig[m]) * gsl_ran_gaussian(g.get(), 1.0);
      eta0.values[static_cast<std::size_t>(i) * K + v] = x[v];  // the first stays the path's fixed start
    }
    for (int v = 0; v + 1 < K; ++v)
      for (int k = 0; k < M; ++k) path0.at(v * M + k, i) = x[v] + (x[v + 1] - x[v]) * k / M;
    path0.at((K - 1) * M, i) = x[K - 1];
  }
  mrb::MatArray& prior = sim.data[6];
  for (int k : {7, 28, 14, 35}) prior.at(k, 1) = 1e-4;
  prior.at(7, 0) = 1.0;
  prior.at(28, 0) = -1.0;
  prior.at(14, 0) = prior.at(35, 0) = 0.5;
  sim.data[1].values[7] = 1.0;
  sim.data[1].values[28] = -1.0;
  const std::string in = tmp.path + "/in.mat";
  mrb::write_simulation("simulate", in, sim, mrb::MatFormat::V7);
  const std::vector<Row> rows = run_and_check(in, tmp.path + "/run");
  ASSERT_EQ(rows.size(), 48u);
  int flagged = 0;
  for (const Row& r : rows) {
    const bool dynamic = r.statistic == "lag1_autocorrelation" || r.statistic.rfind("diff_", 0) == 0;
    const bool extreme = r.p < 0.01 || r.p > 0.99;
    if (r.kind == "forward" && dynamic && extreme) ++flagged;
    // The conditional replicates follow the imputed path: their successive differences agree
    // with the data's, so a check built from the imputed path would flag nothing here.
    if (r.kind == "conditional" && r.statistic == "diff_mean") {
      EXPECT_TRUE(r.p > 0.01 && r.p < 0.99) << "conditional item " << r.item << ": p = " << r.p;
    }
  }
  // Each of the 3 items' forward differences must show it.
  EXPECT_GE(flagged, 3);
  for (const Row& r : rows)
    if (r.kind == "forward" && r.statistic == "diff_mean") {
      EXPECT_LT(r.p, 0.01) << "item " << r.item;
    }
}

}  // namespace
