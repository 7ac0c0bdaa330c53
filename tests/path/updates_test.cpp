// Invariants of the path updates: what moves, what is counted, what is never read or written,
// and which random numbers are drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "numeric/random.h"
#include "path/path_model.h"
#include "path/segment.h"
#include "path/sweeps.h"
#include "support/test_support.h"

namespace {

using pathtest::kNaN;
using pathtest::Model;
using pathtest::ran2_after;

enum class Update { Segment, Bound, ObservedSweep, ImputedSweep };

const std::vector<double> kMu = {0.3, -0.2}, kLamb = {1.0, 0.7}, kSig = {0.4, 0.9};

Model model(const std::vector<std::vector<int>>& obs, double tail = kNaN) {
  pathtest::Drift dr;
  dr.x2coef = 0.8;
  return pathtest::make_patterned(dr, obs, 6, kMu, kLamb, kSig, tail);
}

// Runs one update of the given kind on M with its own working copy, generator state (ran2
// seeded from -seed), path work arrays and test counts.
struct Runner {
  Model& M;
  std::vector<double> Yp;
  std::vector<double> yres;
  mrbt::TestEnv te;
  mrb::PathWork pw;
  Runner(Model& m, int64_t seed)
      : M(m), Yp(m.Y.size(), -999.0), yres(m.ny + 1), te(seed), pw(te.console, m.d) {}
  void run(Update u, double reg = 0.5) {
    switch (u) {
      case Update::Segment:
        mrb::bridge_update_interior(te.env, pw, M.paths(Yp.data()), M.para.data(), reg, M.counts());
        break;
      case Update::Bound:
        mrb::bridge_update_with_observed(te.env, pw, M.paths(Yp.data()), M.occasions(),
                                         M.para.data(), reg, M.counts());
        break;
      case Update::ObservedSweep:
        mrb::observed_point_sweep(te.env, pw, M.paths(Yp.data()), M.occasions(), M.para.data(),
                                  M.ACCy.data(), yres.data());
        break;
      case Update::ImputedSweep:
        mrb::imputed_point_sweep(te.env, pw, M.paths(Yp.data()), M.para.data(), M.ACCy.data());
        break;
    }
  }
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Whether two ran2 streams stand at the same place (state word, second generator, shuffle
// output and a waiting normal deviate).
bool same_stream(const mrb::Ran2& a, const mrb::Ran2& b) {
  return a.dum == b.dum && a.idum2 == b.idum2 && a.iy == b.iy && a.iset == b.iset &&
         (a.iset == 0 || a.gset == b.gset);
}

// Whether any of a[from .. to-1] differs bitwise from b (NaN poison counts as unchanged).
bool changed(const std::vector<double>& a, const std::vector<double>& b, std::size_t from,
             std::size_t to) {
  return to > from && std::memcmp(a.data() + from, b.data() + from, (to - from) * sizeof(double));
}

// Segment-wise update: observed points fixed, the working copy equals the state, an accepted
// segment (its interior moved; always when it has none) counts at its interior points only.
TEST(SegmentUpdate, ObservedPointsFixedAndCountsPerSegment) {
  Model M = model({{0, 3, 7, 8, 12}, {0, 5}, {}, {0, 1, 4}});
  Runner R(M, 101);
  std::vector<int> accy(M.ACCy.size(), 0), accbs(M.ACCy_bs.size(), 0);
  long long tests = 0, accepted = 0, moved = 0, stayed = 0;
  for (int sweep = 0; sweep < 30; ++sweep) {
    const std::vector<double> before = M.Y;
    R.run(Update::Segment, sweep % 2 ? 0.0 : 0.8);
    ASSERT_TRUE(same_bits(R.Yp, M.Y)) << "working copy differs after sweep " << sweep;
    for (int i = 0; i < M.nsub; ++i) {
      const std::size_t b = static_cast<std::size_t>(i) * M.npt;
      for (int g : M.obs[i]) EXPECT_EQ(M.Y[b + g], before[b + g]);
      EXPECT_FALSE(changed(M.Y, before, b + M.last(i) + 1, b + M.npt));
      for (int l = 0; l < M.nseg[i]; ++l) {
        const int o = M.obs[i][l], o2 = M.obs[i][l + 1];
        const bool acc = changed(M.Y, before, b + o + 1, b + o2) || o2 == o + 1;
        if (o2 > o + 1) (acc ? moved : stayed)++;
        for (int k = o + 1; k < o2 && acc; ++k) ++accy[b + k];
        ++accbs[i + l * M.nsub];
        ++tests;
        accepted += acc;
      }
    }
  }
  EXPECT_EQ(M.ACCy, accy);
  EXPECT_EQ(M.ACCy_bs, accbs);
  EXPECT_EQ(R.pw.stats.tests, tests);
  EXPECT_EQ(R.pw.stats.accepted, accepted);
  EXPECT_GT(moved, 0);
  EXPECT_GT(stayed, 0);
}

// Boundary-point update: the first observed point never moves, yet counts with its block; every
// accepted block counts at all its points o .. o2 (shared observed points count for both).
TEST(BoundUpdate, FirstPointFixedAndCountsPerBlock) {
  Model M = model({{0, 3, 7, 9, 12}, {0, 5}, {0, 2, 4}, {}});
  Runner R(M, 202);
  std::vector<int> accy(M.ACCy.size(), 0), accbs(M.ACCy_bs.size(), 0);
  long long tests = 0, accepted = 0;
  std::vector<int> acc_single(2, 0);
  for (int sweep = 0; sweep < 30; ++sweep) {
    const std::vector<double> before = M.Y;
    R.run(Update::Bound, sweep % 2 ? 0.0 : 0.8);
    ASSERT_TRUE(same_bits(R.Yp, M.Y));
    for (int i = 0; i < M.nsub; ++i) {
      const std::size_t b = static_cast<std::size_t>(i) * M.npt;
      EXPECT_EQ(M.Y[b], before[b]);
      EXPECT_FALSE(changed(M.Y, before, b + M.last(i) + 1, b + M.npt));
      for (int l = 0; l < M.nseg[i]; ++l) {
        const int o = M.obs[i][l], o2 = M.obs[i][l + 1];
        const bool acc = changed(M.Y, before, b + o + 1, b + o2);
        for (int k = o; k <= o2 && acc; ++k) ++accy[b + k];
        ++accbs[i + l * M.nsub];
        ++tests;
        accepted += acc;
        if (i == 1) ++acc_single[acc];
      }
    }
  }
  EXPECT_EQ(M.ACCy, accy);
  EXPECT_EQ(M.ACCy_bs, accbs);
  EXPECT_EQ(R.pw.stats.tests, tests);
  EXPECT_EQ(R.pw.stats.accepted, accepted);
  EXPECT_GT(acc_single[1], 0) << "the one-segment subject never moved";
  EXPECT_GT(acc_single[0], 0);
}

// Point-wise sweeps: the observed-point sweep moves only occasions 1 .. nseg (eta follows each
// accepted move exactly), the imputed-point sweep only points strictly between occasions; each
// accepted point counts once.
TEST(PointSweeps, MoveOnlyTheirPointsAndCountAcceptedMoves) {
  for (Update u : {Update::ObservedSweep, Update::ImputedSweep}) {
    Model M = model({{0, 3, 7, 8, 12}, {0, 5}, {}, {0, 1, 4}});
    Runner R(M, 303);
    std::vector<int> accy(M.ACCy.size(), 0);
    long long tests = 0, accepted = 0;
    for (int sweep = 0; sweep < 30; ++sweep) {
      const std::vector<double> before = M.Y;
      R.run(u);
      for (int i = 0; i < M.nsub; ++i) {
        const std::size_t b = static_cast<std::size_t>(i) * M.npt;
        std::vector<bool> is_obs(M.npt, false);
        for (int g : M.obs[i]) is_obs[g] = true;
        for (int k = 0; k < M.npt; ++k) {
          const bool mine = (u == Update::ObservedSweep) ? (is_obs[k] && k > 0 && M.nseg[i] > 0)
                                                         : (!is_obs[k] && k < M.last(i));
          const bool moved = changed(M.Y, before, b + k, b + k + 1);
          if (!mine) {
            EXPECT_FALSE(moved) << "point " << k << " of subject " << i;
            continue;
          }
          ++tests;
          if (moved) ++accy[b + k], ++accepted;
        }
        for (int v = 0; v <= M.nseg[i]; ++v)
          EXPECT_EQ(M.eta[i * M.maxocc + v], M.Y[b + M.obs[i][v]]);
      }
    }
    EXPECT_EQ(M.ACCy, accy);
    EXPECT_EQ(R.pw.stats.tests, tests);
    EXPECT_EQ(R.pw.stats.accepted, accepted);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, tests);
  }
}

// Nothing beyond a subject's last observed point (path, times, steps, inputs), no measurement
// at occasion 0 and no unused occasion slot is read or written: the same seed gives the same
// results whatever those hold, and they keep their contents.
TEST(AllUpdates, StorageOutsideTheObservedSpanIsNeverReadOrWritten) {
  const std::vector<std::vector<int>> obs = {{0, 3, 7, 8, 12}, {0, 5}, {}, {0, 1, 4}, {0, 2}};
  for (Update u :
       {Update::Segment, Update::Bound, Update::ObservedSweep, Update::ImputedSweep}) {
    Model A = model(obs, kNaN), B = model(obs, 2.5);
    Runner RA(A, 404);
    for (int k = 0; k < 10; ++k) RA.run(u);
    Runner RB(B, 404);
    for (int k = 0; k < 10; ++k) RB.run(u);
    for (int i = 0; i < A.nsub; ++i) {
      const std::size_t b = static_cast<std::size_t>(i) * A.npt;
      for (int k = 0; k < A.npt; ++k) {
        if (k <= A.last(i)) {
          EXPECT_EQ(A.Y[b + k], B.Y[b + k]) << "subject " << i << " point " << k;
        } else {
          EXPECT_TRUE(std::isnan(A.Y[b + k]));
          EXPECT_EQ(B.Y[b + k], 2.5);
        }
      }
    }
    EXPECT_EQ(A.ACCy, B.ACCy);
    EXPECT_EQ(A.ACCy_bs, B.ACCy_bs);
    EXPECT_TRUE(same_stream(RA.te.ran, RB.te.ran)) << "different numbers of uniforms drawn";
    int total = 0;
    for (int c : A.ACCy) total += c;
    EXPECT_GT(total, 0);
  }
}

// Segments without interior points draw one uniform each and are always accepted; subjects
// without segments draw nothing.
TEST(SegmentUpdate, EmptySegmentsDrawOneUniformEmptySubjectsNothing) {
  Model M = model({{0, 1, 2, 3}, {}});
  const std::vector<double> before = M.Y;
  Runner R(M, 505);
  R.run(Update::Segment);
  const double next = mrb::ran2(R.te.ran);
  EXPECT_EQ(next, ran2_after(505, 0, 3));
  EXPECT_TRUE(same_bits(M.Y, before));
  EXPECT_EQ(R.pw.stats.tests, 3);
  EXPECT_EQ(R.pw.stats.accepted, 3);
  EXPECT_EQ(M.ACCy, std::vector<int>(M.ACCy.size(), 0));
  EXPECT_EQ(M.ACCy_bs[0], 1);
  EXPECT_EQ(M.ACCy_bs[0 + 1 * 2], 1);
  EXPECT_EQ(M.ACCy_bs[0 + 2 * 2], 1);
  EXPECT_EQ(M.ACCy_bs[1], 0);
}

TEST(AllUpdates, SubjectsWithoutSegmentsDrawNothing) {
  for (Update u :
       {Update::Segment, Update::Bound, Update::ObservedSweep, Update::ImputedSweep}) {
    Model M = model({{}, {}});
    Runner R(M, 606);
    R.run(u);
    const double next = mrb::ran2(R.te.ran);
    EXPECT_EQ(next, ran2_after(606, 0, 0));
    EXPECT_EQ(M.ACCy, std::vector<int>(M.ACCy.size(), 0));
    EXPECT_EQ(M.ACCy_bs, std::vector<int>(M.ACCy_bs.size(), 0));
  }
  // Adjacent occasions leave the imputed-point sweep nothing to do.
  Model M = model({{0, 1, 2}});
  Runner R(M, 607);
  R.run(Update::ImputedSweep);
  const double next = mrb::ran2(R.te.ran);
  EXPECT_EQ(next, ran2_after(607, 0, 0));
}

// Where the proposal is the exact conditional law of the point (one Euler step from the settled
// point before it, times the measurements), the test always accepts, and the new value is the
// posterior mean plus its standard deviation times the first normal deviate: a one-segment
// subject without interior points under the boundary-point update (from the fixed first point),
// and a subject's last occasion under the observed-point sweep (from the point before it).
TEST(ExactProposals, OneSegmentBlockAndLastOccasion) {
  struct Case {
    Update u;
    std::vector<int> obs;
    int prev;  // the settled point the step starts from
  };
  for (const Case& c : {Case{Update::Bound, {0, 1}, 0}, Case{Update::ObservedSweep, {0, 2}, 1}}) {
    Model M = model({c.obs});
    const int g = c.obs.back();
    const double yp = M.Y[c.prev];
    const double D = M.tt[g] - M.tt[c.prev];
    const double* Urow = M.U.data() + (g - 1) * M.nU;
    const double me = yp + D * pathtest::lin_drift(M.dr, yp, M.X.data(), Urow);
    double P = 1.0 / (M.dr.s * D), h = me / (M.dr.s * D);
    for (int m = 0; m < M.ny; ++m) {
      const double e = M.Yobs[1 + m * M.maxocc] - M.mu[m];
      P += M.Lamb[m] * M.Lamb[m] / M.SIG[m];
      h += M.Lamb[m] * e / M.SIG[m];
    }
    mrb::Ran2 s = pathtest::fresh_ran2(707);
    const double z = mrb::gasdev(s);
    Runner R(M, 707);
    R.run(c.u);
    EXPECT_REL_NEAR(M.Y[g], h / P + z / std::sqrt(P), 1e-12);
    EXPECT_EQ(R.pw.stats.accepted, 1);
    EXPECT_EQ(M.ACCy[g], 1);
    EXPECT_EQ(M.ACCy[0], c.u == Update::Bound ? 1 : 0);
    const double next = mrb::ran2(R.te.ran);
    EXPECT_EQ(next, ran2_after(707, 1, 1));
  }
}

}  // namespace
