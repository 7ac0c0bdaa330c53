// Statistics of simulated data sets: measurement errors, Euler-Maruyama increments, starting
// states, occasion spacing and covariates follow the documented laws.
//
// Each check compares a sample mean or variance with its true value; the tolerance is 4.5
// standard errors of that statistic (sd/sqrt(n) for a mean; for a variance of normal draws
// var*sqrt(2/(n-1)); for a proportion sqrt(p(1-p)/n)), so a correct simulator fails a single
// check with probability below 1e-5. Seeds are fixed.
#include <cmath>
#include <vector>

#include "mat/simulate.h"
#include "model/model.h"
#include "support/test_support.h"

namespace {

using mrbt::Moments;

void expect_mean(const Moments& m, double mu, double sd) {
  EXPECT_NEAR(m.mean(), mu, 4.5 * sd / std::sqrt(m.n)) << "n = " << m.n;
}
void expect_var(const Moments& m, double var) {
  EXPECT_NEAR(m.var(), var, 4.5 * var * std::sqrt(2.0 / (m.n - 1))) << "n = " << m.n;
}

class SimulatedLaws : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mrb::SimConfig c;
    c.subjects = 600;
    c.occasions = 6;
    c.steps = 4;
    c.seed = 2024;
    c.informative_design = false;  // the pooled design: its covariates and inputs have laws to test
    sim_ = new mrb::Simulation(mrb::simulate(c));
  }
  static void TearDownTestSuite() { delete sim_; }
  static const mrb::MatArray& truth(const char* name) {
    for (const auto& f : sim_->truth)
      if (f.first == name) return f.second;
    throw std::runtime_error(name);
  }
  static mrb::Simulation* sim_;
};
mrb::Simulation* SimulatedLaws::sim_ = nullptr;

TEST_F(SimulatedLaws, MeasurementErrorsHaveMeanZeroAndVarianceSIG) {
  const int N = sim_->config.subjects, K = sim_->config.occasions;
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    Moments e;
    for (int i = 0; i < N; ++i)
      for (int v = 0; v < K; ++v)
        e.add(sim_->yobs[(i * K + v) * 3 + m] - mrb::SimTruth::mu[m] -
              mrb::SimTruth::lamb[m] * sim_->eta_true[i * K + v]);
    expect_mean(e, 0.0, std::sqrt(mrb::SimTruth::sig[m]));
    expect_var(e, mrb::SimTruth::sig[m]);
  }
}

TEST_F(SimulatedLaws, EulerIncrementsAreStandardNormalAfterDriftAndDiffusion) {
  const mrb::MatArray& path = truth("path");
  const mrb::MatArray& para = truth("para");
  const mrb::MatArray& X = sim_->data[23];
  const double U[2] = {1.0, 1.0};
  Moments z;
  for (std::size_t i = 0; i < path.rows; ++i)
    for (std::size_t k = 0; k + 1 < path.cols; ++k) {
      double h = sim_->data[2].values[i * (path.cols - 1) + k];
      double y = path.values[i + k * path.rows], y1 = path.values[i + (k + 1) * path.rows];
      double mu = mrb::first_component_drift(&y, para.values.data(), &X.values[i * 7], U);
      z.add((y1 - y - mu * h) / std::sqrt(mrb::diffusion_rate(&y, para.values.data()) * h));
    }
  expect_mean(z, 0.0, 1.0);
  expect_var(z, 1.0);
}

TEST_F(SimulatedLaws, StartsAreStationaryAndOccasionsSpreadUniformly) {
  const mrb::MatArray& path = truth("path");
  const mrb::MatArray& times = truth("times");
  const double rate = mrb::SimTruth::rate1 + mrb::SimTruth::rate2;
  const double mean0 =
      (mrb::SimTruth::rate1 * mrb::SimTruth::target1 + mrb::SimTruth::rate2 * mrb::SimTruth::target2) / rate;
  const double var0 = mrb::SimTruth::diffusion / (2 * rate);
  Moments x0, len;
  for (std::size_t i = 0; i < path.rows; ++i) {
    x0.add(path.values[i]);
    for (std::size_t v = 0; v + 1 < times.cols; ++v)
      len.add(times.values[i + (v + 1) * times.rows] - times.values[i + v * times.rows]);
  }
  expect_mean(x0, mean0, std::sqrt(var0));
  expect_var(x0, var0);
  expect_mean(len, 1.0, std::sqrt(1.0 / 12.0));  // uniform on [0.5, 1.5]
}

TEST_F(SimulatedLaws, CovariatesAreStandardNormalOrFairCoins) {
  const mrb::MatArray& X = sim_->data[23];
  for (int c = 0; c < 7; ++c) {
    SCOPED_TRACE(c);
    Moments m;
    for (std::size_t i = 0; i < X.cols; ++i) m.add(X.values[i * 7 + c]);
    if (c == 2) {
      EXPECT_NEAR(m.mean(), 0.5, 4.5 * 0.5 / std::sqrt(m.n));
      for (std::size_t i = 0; i < X.cols; ++i) {
        double v = X.values[i * 7 + c];
        EXPECT_TRUE(v == 0.0 || v == 1.0) << v;
      }
    } else {
      expect_mean(m, 0.0, 1.0);
      expect_var(m, 1.0);
    }
  }
}

}  // namespace
