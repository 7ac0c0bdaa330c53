// Statistical test of the whole efficient sampler: with the data switched off (no segments) its
// stored draws follow the prior restricted to the constraints, the law the standard sampler's
// block moves are tested against.
//
// Exact values. para's prior is independent normals restricted to the constraint set (every
// subject's rate and exponent predictors >= 0, sigma2 >= 0); its moments come from 400 000
// exact draws by rejection (fixed seed), whose Monte Carlo error enters the tolerance. The
// measurement model's exact laws are known in closed form: free intercepts N(0, 10), error
// variances inverse gamma (alpha, beta) so 1/SIG has mean alpha/beta, free loadings given SIG
// N(1, 10 SIG) so (Lamb - 1)^2 / (10 SIG) has mean 1.
//
// Chain error. Four update cycles per stored draw; batch means over 50 batches of 200 stored
// draws (800 cycles, far longer than the chain's autocorrelation times of tens of cycles); the standard error of each long-run mean
// is the batch means' spread over sqrt(50). A check passes when |chain - exact| <= 4.5 times the
// combined standard error sqrt(se_chain^2 + se_exact^2) (two-sided false alarm about 7e-6 per
// check under normality; about 40 checks per case; the batch-means SE is good to about 10%).
//
// Two cases: subjects with different covariates, so that the eighth block's rebuilt rows bind
// along mixed directions and the scale move is not used; and covariates common to all subjects,
// where the scale move runs too. Each joint move must have been accepted often enough to matter.
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "driver/run.h"
#include "driver_test_support.h"
#include "support/test_support.h"

namespace {

using mrbt::ExampleInputs;

constexpr int kSub = 4, kNpara = 43;
constexpr double kZ = 4.5;
constexpr int kBatches = 50, kPerBatch = 200, kCycles = 4;

struct Prior {
  double mean[kNpara], var[kNpara];
};

Prior test_prior() {
  Prior p;
  for (int k = 0; k < kNpara; ++k) {
    p.mean[k] = 0.0;
    p.var[k] = 0.25;
  }
  const struct { int k; double mean, var; } intercepts[] = {
      {0, 0.3, 0.25}, {7, 1.0, 0.5}, {14, 0.2, 0.09}, {21, 0.5, 1.0}, {28, -1.0, 0.5}, {35, 0.4, 0.16}, {42, 0.2, 0.04}};
  for (const auto& c : intercepts) {
    p.mean[c.k] = c.mean;
    p.var[c.k] = c.var;
  }
  return p;
}

// Covariate rows (first 7 of each subject; the rest 0).
std::vector<double> covariates(bool common) {
  std::vector<double> X(static_cast<std::size_t>(kSub) * 7, 0.0);
  if (common) return X;
  const double x0[kSub] = {1.0, -1.0, 0.5, -0.3}, x1[kSub] = {-0.8, 0.6, 1.0, 0.0};
  const double x3[kSub] = {0.0, 1.0, 0.0, 1.0};
  for (int i = 0; i < kSub; ++i) {
    X[static_cast<std::size_t>(i) * 7 + 0] = x0[i];
    X[static_cast<std::size_t>(i) * 7 + 1] = x1[i];
    X[static_cast<std::size_t>(i) * 7 + 3] = x3[i];
  }
  return X;
}

bool feasible(const double* para, const std::vector<double>& X) {
  for (int i = 0; i < kSub; ++i) {
    const double* x = X.data() + static_cast<std::size_t>(i) * 7;
    for (int g : {0, 2, 3, 5}) {
      const int b = 7 * g;
      const double own = g < 3 ? x[0] : x[1];
      double pred = para[b] + para[b + 1] * own;
      for (int c = 2; c < 7; ++c) pred += para[b + c] * x[c];
      if (pred < 0.0) return false;
    }
  }
  return para[42] >= 0.0;
}

struct Stat {
  std::string name;
  std::function<double(const double* para, const double* mu, const double* lamb, const double* sig)> f;
  double exact = 0, exact_se = 0;  // exact_se 0: a closed-form value
  std::vector<double> batch;
};

void check_case(bool common, unsigned long seed) {
  const Prior pr = test_prior();
  const std::vector<double> X = covariates(common);
  const double alpha = 4.0, beta = 3.0;

  ExampleInputs ex(kSub);
  const int nburn = 300, nsave = kBatches * kPerBatch;
  ex.set_scalar(mrbt::kNiter, nburn + nsave).set_scalar(mrbt::kNburn, nburn).set_scalar(mrbt::kNres, 1);
  ex.set_scalar(mrbt::kNrep, kCycles);  // stored draws kCycles update cycles apart
  ex.set_scalar(mrbt::kUseBound, 1);
  ex.set_data(mrbt::kNseg, std::vector<double>(kSub, 0.0));  // no segments: the data are off
  ex.set_data(mrbt::kX, X);  // subject i's row at i*nX, as the run reads it
  std::vector<double> prior(static_cast<std::size_t>(kNpara) * 3);
  for (int k = 0; k < kNpara; ++k) {
    prior[k] = pr.mean[k];
    prior[k + kNpara] = pr.var[k];
    prior[k + 2 * kNpara] = 1.0;
  }
  ex.set_data(mrbt::kPrior, prior, kNpara, 3);
  ex.set_data(mrbt::kSigPrior, {alpha, alpha, alpha, beta, beta, beta});
  // A feasible start for both cases.
  std::vector<double> para0(kNpara, 0.0);
  for (int g : {0, 2, 3, 5}) para0[7 * g] = 2.0;
  para0[42] = 0.2;
  ex.set_data(mrbt::kPara0, para0);

  // Exact moments of para by rejection.
  const int ks[] = {0, 7, 14, 21, 28, 35, 42, 1, 15, 22, 24, 36, 9};
  std::vector<Stat> stats;
  for (int k : ks) {
    stats.push_back({"para " + std::to_string(k), [k](const double* p, const double*, const double*, const double*) { return p[k]; }, 0, 0, {}});
    stats.push_back({"para " + std::to_string(k) + " squared",
                     [k](const double* p, const double*, const double*, const double*) { return p[k] * p[k]; }, 0, 0, {}});
  }
  stats.push_back({"rate1 x exponent1", [](const double* p, const double*, const double*, const double*) { return p[0] * p[14]; }, 0, 0, {}});
  stats.push_back({"target1 x sigma2", [](const double* p, const double*, const double*, const double*) { return p[7] * p[42]; }, 0, 0, {}});
  stats.push_back({"sigma2 below 0.1", [](const double* p, const double*, const double*, const double*) { return p[42] < 0.1 ? 1.0 : 0.0; }, 0, 0, {}});
  {
    gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(r, seed + 7);
    const int n = 400000;
    std::vector<double> sum(stats.size(), 0.0), sum2(stats.size(), 0.0);
    double p[kNpara];
    for (int got = 0; got < n;) {
      for (int k = 0; k < kNpara; ++k) p[k] = pr.mean[k] + gsl_ran_gaussian(r, std::sqrt(pr.var[k]));
      if (!feasible(p, X)) continue;
      ++got;
      for (std::size_t s = 0; s < stats.size(); ++s) {
        const double v = stats[s].f(p, nullptr, nullptr, nullptr);
        sum[s] += v;
        sum2[s] += v * v;
      }
    }
    gsl_rng_free(r);
    for (std::size_t s = 0; s < stats.size(); ++s) {
      stats[s].exact = sum[s] / n;
      stats[s].exact_se = std::sqrt((sum2[s] / n - stats[s].exact * stats[s].exact) / n);
    }
  }
  for (int m : {1, 2}) {
    stats.push_back({"mu " + std::to_string(m), [m](const double*, const double* mu, const double*, const double*) { return mu[m]; }, 0.0, 0, {}});
    stats.push_back({"mu " + std::to_string(m) + " squared",
                     [m](const double*, const double* mu, const double*, const double*) { return mu[m] * mu[m]; }, 10.0, 0, {}});
  }
  for (int m : {0, 1, 2})
    stats.push_back({"1/SIG " + std::to_string(m),
                     [m](const double*, const double*, const double*, const double* sig) { return 1.0 / sig[m]; }, alpha / beta, 0, {}});
  for (int j : {0, 1}) {  // free loadings of items 1 and 2
    const int m = j + 1;
    stats.push_back({"Lamb " + std::to_string(m), [j](const double*, const double*, const double* l, const double*) { return l[j]; }, 1.0, 0, {}});
    stats.push_back({"Lamb " + std::to_string(m) + " standardised square",
                     [j, m](const double*, const double*, const double* l, const double* sig) {
                       return (l[j] - 1.0) * (l[j] - 1.0) / (10.0 * sig[m]);
                     },
                     1.0, 0, {}});
  }

  const drvt::TempDir tmp(common ? "effpriorc" : "effprior");
  drvt::InDir in(tmp.path);
  drvt::TestHost th(static_cast<long>(seed));
  mrb::Progress last;
  th.on_progress = [&](const mrb::Progress& p) { last = p; };
  mrb::RunOptions opt;
  opt.sampler = mrb::Sampler::Efficient;
  mrb::mrbridge_run(ex.scalars_view(), ex.data_view(), th, th.gen, opt);

  auto table = [](const char* file) {
    std::vector<std::vector<double>> rows;
    for (const std::string& l : drvt::split_lines(mrbt::read_file(file))) rows.push_back(drvt::numbers(l));
    return rows;
  };
  const auto para = table("Epara0.txt"), mu = table("Emu0.txt"), lamb = table("ELamb0.txt"), sig = table("ESIG0.txt");
  ASSERT_EQ(para.size(), static_cast<std::size_t>(nsave));
  ASSERT_EQ(mu.size(), para.size());
  ASSERT_EQ(lamb.size(), para.size());
  ASSERT_EQ(sig.size(), para.size());
  int outside = 0;
  for (int b = 0; b < kBatches; ++b) {
    std::vector<double> sum(stats.size(), 0.0);
    for (int s = b * kPerBatch; s < (b + 1) * kPerBatch; ++s) {
      outside += !feasible(para[static_cast<std::size_t>(s)].data(), X);
      for (std::size_t k = 0; k < stats.size(); ++k)
        sum[k] += stats[k].f(para[s].data(), mu[s].data(), lamb[s].data(), sig[s].data());
    }
    for (std::size_t k = 0; k < stats.size(); ++k) stats[k].batch.push_back(sum[k] / kPerBatch);
  }
  // Stored para has 5 decimals: a point on a boundary can print a hair below it.
  EXPECT_LE(outside, nsave / 1000) << "stored draws outside the constraint set";
  for (const Stat& st : stats) {
    double mean = 0.0, var = 0.0;
    for (double v : st.batch) mean += v;
    mean /= kBatches;
    for (double v : st.batch) var += (v - mean) * (v - mean);
    var /= kBatches - 1;
    const double se = std::sqrt(var / kBatches + st.exact_se * st.exact_se);
    EXPECT_LE(std::fabs(mean - st.exact), kZ * se)
        << (common ? "common covariates, " : "mixed covariates, ") << st.name << ": chain " << mean << ", exact "
        << st.exact << ", combined standard error " << se;
  }
  // Every move did its share (the moves hold the data-free posterior whether they move or not,
  // so a move that never moved would pass unseen).
  for (int k = 0; k < mrb::kEfficientMoves; ++k) {
    const bool want = k != 11 || common;
    EXPECT_EQ(last.moves[k].available, want) << mrb::kEfficientMoveNames[k];
    if (want) {
      EXPECT_GT(last.moves[k].accepted, last.moves[k].attempts / 20) << mrb::kEfficientMoveNames[k];
    }
  }
}

TEST(EfficientSamplerStat, WithoutDataReproducesTheConstrainedPriorMixedCovariates) { check_case(false, 3101); }

TEST(EfficientSamplerStat, WithoutDataReproducesTheConstrainedPriorCommonCovariates) { check_case(true, 3202); }

}  // namespace
