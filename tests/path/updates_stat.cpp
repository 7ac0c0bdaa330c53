// The path updates sample the right law: with linear drift the Euler chain is Gaussian, so the
// exact law of the free points (given the fixed ones and the measurements) is known, and long
// runs at fixed parameters must reproduce its means, variances and neighbour covariances.
//
// Tolerance: each checked quantity is a sample average over N sweeps after burn-in. Its Monte
// Carlo standard error is estimated by batch means (B = 100 batches of N/B consecutive sweeps,
// long against the chains' autocorrelation, so that batch averages are nearly independent):
// se = sd(batch averages) / sqrt(B). A check passes when |average - exact| <= 4.5 se; for a
// correct sampler one check fails with probability about 2e-5 (Student t, 99 degrees of
// freedom), so fewer than 1 in 500 of these runs of about 60 checks would. Each run also
// asserts that se is small against the law's own scale (0.03 sd for means, 0.06 of the
// variance for second moments), so that a biased sampler cannot pass on a large se.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "numeric/philox_stream.h"
#include "numeric/random.h"
#include "path/path_model.h"
#include "path/segment.h"
#include "path/sweeps.h"
#include "support/test_support.h"

namespace {

using pathtest::Law;
using pathtest::Model;

constexpr int kBatches = 100;
constexpr double kZ = 4.5;

const std::vector<double> kMu = {0.3, -0.2}, kLamb = {1.0, 0.7}, kSig = {0.4, 0.9};

Model model(const std::vector<std::vector<int>>& obs) {
  pathtest::Drift dr;
  dr.x2coef = 0.8;
  return pathtest::make_patterned(dr, obs, 6, kMu, kLamb, kSig);
}

// Centred first and second moments of the free points, and products of free neighbours,
// each as (value - exact) so that every average should be 0.
struct Quantity {
  int subject, a, b;  // b < 0: first moment of point a
  double mean_a, mean_b, target, scale, power;
  std::string name;
};

class Moments {
 public:
  Moments(const Model& M, bool fix_obs, bool with_meas, int nsweeps) : per_batch_(nsweeps / kBatches) {
    for (int i = 0; i < M.nsub; ++i) {
      if (M.nseg[i] == 0) continue;
      const Law L = pathtest::exact_law(M, i, fix_obs, with_meas);
      for (int k = 0; k < L.n; ++k) {
        if (!L.free[k]) continue;
        const double v = L.c(k, k);
        const std::string at = "subject " + std::to_string(i) + " point " + std::to_string(k);
        q_.push_back({i, k, -1, L.mean[k], 0.0, 0.0, std::sqrt(v), 0.03, "mean of " + at});
        q_.push_back({i, k, k, L.mean[k], L.mean[k], v, v, 0.06, "variance of " + at});
        if (k + 1 < L.n && L.free[k + 1])
          q_.push_back({i, k, k + 1, L.mean[k], L.mean[k + 1], L.c(k, k + 1),
                        std::sqrt(v * L.c(k + 1, k + 1)), 0.06, "covariance of " + at + "/+1"});
      }
    }
    sum_.assign(q_.size(), 0.0);
    batch_.assign(q_.size(), {});
  }

  void add(const Model& M) {
    for (std::size_t j = 0; j < q_.size(); ++j) {
      const Quantity& q = q_[j];
      const double* Y = M.Y.data() + static_cast<std::size_t>(q.subject) * M.npt;
      const double da = Y[q.a] - q.mean_a;
      sum_[j] += (q.b < 0) ? da : da * (Y[q.b] - q.mean_b) - q.target;
    }
    if (++count_ == per_batch_) {
      for (std::size_t j = 0; j < q_.size(); ++j) {
        batch_[j].push_back(sum_[j] / count_);
        sum_[j] = 0.0;
      }
      count_ = 0;
    }
  }

  void check() const {
    ASSERT_FALSE(q_.empty());
    for (std::size_t j = 0; j < q_.size(); ++j) {
      const std::vector<double>& bm = batch_[j];
      ASSERT_EQ(static_cast<int>(bm.size()), kBatches);
      double m = 0.0;
      for (double x : bm) m += x;
      m /= kBatches;
      double ss = 0.0;
      for (double x : bm) ss += (x - m) * (x - m);
      const double se = std::sqrt(ss / (kBatches - 1) / kBatches);
      EXPECT_LE(std::fabs(m), kZ * se)
          << q_[j].name << ": off by " << m << " (exact " << q_[j].target << ", se " << se << ")";
      EXPECT_LE(se, q_[j].power * q_[j].scale) << q_[j].name << ": run too short, se " << se;
    }
  }

 private:
  std::vector<Quantity> q_;
  std::vector<double> sum_;
  std::vector<std::vector<double>> batch_;
  int per_batch_, count_ = 0;
};

enum class Sampler { Segment, Imputed, Bound, ObservedThenImputed };

// Four items, about a third of their values missing: every item at a middle occasion
// (subject 0, occasion 2) and at a last one (subject 2, occasion 2), one item at the first
// block's end, a middle, the last occasion and a single segment's end; subject 3 keeps all.
Model model_with_missing() {
  pathtest::Drift dr;
  dr.x2coef = 0.8;
  Model M = pathtest::make_patterned(dr, {{0, 3, 7, 8, 12}, {0, 5}, {0, 1, 4}, {0, 2, 4, 6}}, 6,
                                     {0.3, -0.2, 0.1, 0.5}, {1.0, 0.7, -0.6, 1.2},
                                     {0.4, 0.9, 0.6, 1.5});
  for (int m = 0; m < 4; ++m) {
    M.remove(0, 2, m);
    M.remove(2, 2, m);
  }
  M.remove(0, 1, 3);
  M.remove(0, 3, 2);
  M.remove(0, 4, 1);
  M.remove(1, 1, 0);
  return M;
}

// With streams, the efficient sampler's way: sweep it's update of subject i draws from the
// stream keyed (seed, 0, it, i, update) (update 1 for the imputed-point sweep that follows the
// observed one, else 0), through the path room's per-subject functions.
void run(Sampler which, double reg, int64_t seed, int burn, int nsweeps, bool missing = false,
         bool streams = false) {
  const bool bound = which == Sampler::Bound || which == Sampler::ObservedThenImputed;
  // Subject 0: first, middle (one without interior points) and last blocks; subject 1: a single
  // segment; subject 2 (boundary target only): a first block without interior points.
  Model M = missing ? model_with_missing()
            : bound ? model({{0, 3, 7, 8, 12}, {0, 5}, {0, 1, 4}})
                    : model({{0, 3, 7, 8, 12}, {0, 5}});
  Moments mom(M, /*fix_obs=*/!bound, /*with_meas=*/bound, nsweeps);
  std::vector<double> Yp(M.Y.size());
  std::vector<double> yres(M.ny);
  mrbt::TestEnv te(seed);
  mrb::PathWork pw(te.console, M.d);
  std::vector<double> first(M.nsub);
  for (int i = 0; i < M.nsub; ++i) first[i] = M.Y[static_cast<std::size_t>(i) * M.npt];
  for (int it = 0; it < burn + nsweeps; ++it) {
    if (streams) {
      const mrb::LatentPaths p = M.paths(Yp.data());
      std::copy(M.Y.begin(), M.Y.end(), Yp.begin());
      for (int i = 0; i < M.nsub; ++i) {
        for (std::uint32_t update = 0; update < 2; ++update) {
          if (update == 1 && which != Sampler::ObservedThenImputed) break;
          mrb::PhiloxStream st(mrb::StreamKey{static_cast<std::uint64_t>(seed), 0, static_cast<std::uint32_t>(it),
                                              static_cast<std::uint32_t>(i), update});
          te.env.stream = &st;
          switch (which) {
            case Sampler::Segment:
              mrb::bridge_update_interior_subject(te.env, pw, p, M.para.data(), reg, M.counts(), i);
              break;
            case Sampler::Bound:
              mrb::bridge_update_with_observed_subject(te.env, pw, p, M.occasions(), M.para.data(), reg, M.counts(), i);
              break;
            case Sampler::ObservedThenImputed:
              if (update == 0) {
                mrb::observed_point_sweep_subject(te.env, pw, p, M.occasions(), M.para.data(), M.ACCy.data(),
                                                  yres.data(), i);
                break;
              }
              [[fallthrough]];
            case Sampler::Imputed:
              mrb::imputed_point_sweep_subject(te.env, pw, p, M.para.data(), M.ACCy.data(), i);
              break;
          }
          te.env.stream = nullptr;
        }
      }
      if (it >= burn) mom.add(M);
      continue;
    }
    switch (which) {
      case Sampler::Segment:
        mrb::bridge_update_interior(te.env, pw, M.paths(Yp.data()), M.para.data(), reg, M.counts());
        break;
      case Sampler::Bound:
        mrb::bridge_update_with_observed(te.env, pw, M.paths(Yp.data()), M.occasions(),
                                         M.para.data(), reg, M.counts());
        break;
      case Sampler::ObservedThenImputed:
        mrb::observed_point_sweep(te.env, pw, M.paths(nullptr), M.occasions(), M.para.data(),
                                  M.ACCy.data(), yres.data());
        [[fallthrough]];
      case Sampler::Imputed:
        mrb::imputed_point_sweep(te.env, pw, M.paths(nullptr), M.para.data(), M.ACCy.data());
        break;
    }
    if (it >= burn) mom.add(M);
  }
  for (int i = 0; i < M.nsub; ++i) EXPECT_EQ(M.Y[static_cast<std::size_t>(i) * M.npt], first[i]);
  mom.check();
}

TEST(PathLaw, SegmentUpdate) { run(Sampler::Segment, 0.0, 11, 2000, 100000); }
TEST(PathLaw, SegmentUpdateRegularised) { run(Sampler::Segment, 1.0, 12, 2000, 100000); }
TEST(PathLaw, ImputedPointSweep) { run(Sampler::Imputed, 0.0, 13, 2000, 100000); }
TEST(PathLaw, BoundaryPointUpdate) { run(Sampler::Bound, 0.0, 14, 2000, 100000); }
TEST(PathLaw, BoundaryPointUpdateRegularised) { run(Sampler::Bound, 0.7, 15, 2000, 100000); }
TEST(PathLaw, ObservedThenImputedPointSweeps) {
  run(Sampler::ObservedThenImputed, 0.0, 16, 2000, 100000);
}

// Missing items: only the observed ones enter the law, the proposals and the tests. With the
// observed points held the measurements do not enter at all, so these check that a missing
// value is never read where the points are held.
TEST(PathLawMissingItems, SegmentUpdateObservedHeld) { run(Sampler::Segment, 0.0, 21, 2000, 100000, true); }
TEST(PathLawMissingItems, ImputedPointSweepObservedHeld) { run(Sampler::Imputed, 0.0, 22, 2000, 100000, true); }
TEST(PathLawMissingItems, BoundaryPointUpdate) { run(Sampler::Bound, 0.0, 23, 2000, 100000, true); }
TEST(PathLawMissingItems, BoundaryPointUpdateRegularised) { run(Sampler::Bound, 0.7, 24, 2000, 100000, true); }
TEST(PathLawMissingItems, ObservedThenImputedPointSweeps) {
  run(Sampler::ObservedThenImputed, 0.0, 25, 2000, 100000, true);
}

// The same laws on the efficient sampler's per-subject streams.
TEST(PathLawOnSubjectStreams, SegmentUpdate) { run(Sampler::Segment, 0.0, 31, 2000, 100000, false, true); }
TEST(PathLawOnSubjectStreams, BoundaryPointUpdateRegularised) {
  run(Sampler::Bound, 0.7, 32, 2000, 100000, false, true);
}
TEST(PathLawOnSubjectStreams, ObservedThenImputedPointSweepsMissingItems) {
  run(Sampler::ObservedThenImputed, 0.0, 33, 2000, 100000, true, true);
}
TEST(PathLawOnSubjectStreams, BoundaryPointUpdateMissingItems) {
  run(Sampler::Bound, 0.0, 34, 2000, 100000, true, true);
}

}  // namespace
