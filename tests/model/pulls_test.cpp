// Tests of the shared drift pieces: a point's pulls formed once for several input rows, the
// per-subject memo of them, one component's pull terms (pow and the vector form), and the Euler
// pass that keeps the components' terms between calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/pool.h"
#include "model/likelihood.h"
#include "model/model.h"
#include "model/vector_pull.h"
#include "support/test_support.h"

namespace {

using namespace mrb;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// para with the given intercepts and a few covariate coefficients, so that X is read.
std::vector<double> para_of(double r1, double m1, double e1, double r2, double m2, double e2) {
  std::vector<double> p(43, 0.0);
  p[0] = r1;
  p[7] = m1;
  p[14] = e1;
  p[21] = r2;
  p[28] = m2;
  p[35] = e2;
  p[2] = 0.1;    // rate 1 reads X[2]
  p[30] = -0.2;  // target 2 reads X[2]
  p[37] = 0.05;  // exponent 2 reads X[2]
  p[42] = 0.3;
  return p;
}

const double kX[7] = {0.5, -1.0, 0.25, 0.0, 0.0, 0.0, 0.0};

TEST(PointPulls, OnePointManyInputRowsIsTheDriftBitForBit) {
  struct Case {
    const char* what;
    double e1, e2, x;
  };
  // Target 1 is m1 (no covariate reaches it); target 2 is m2 - 0.2 * X[2] = -1.55.
  const double m1 = 1.25, m2 = -1.5;
  const Case cases[] = {
      {"linear pulls", 0.5, 0.5, 0.3},
      {"exponent 0", 0.0, 0.5, 0.3},
      {"exponents 1 and 2", 1.0, 2.0, -0.7},
      {"at target 1", 0.7, 1.3, m1},
      {"distance 1 to target 1", 1.7, 0.5, m1 - 1.0},
      {"far away", 2.0, 2.0, 1e6},
      {"negative exponent", -0.5, 0.5, 0.1},
  };
  const double rows[][2] = {{1.0, 1.0}, {0.0, 2.0}, {-1.5, 0.25}, {1e-3, 7.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> p = para_of(0.8, m1, c.e1, 0.4, m2, c.e2);
    const DriftCoeffs dc = drift_coeffs(p.data(), kX);
    const PointPulls pp = point_pulls(dc, c.x);
    const PullCoeffs c1 = pull_coeffs(p.data(), kX, 0), c2 = pull_coeffs(p.data(), kX, 1);
    for (const auto& U : rows) {
      const double want = drift_at(dc, c.x, U);
      EXPECT_TRUE(same_bits(drift_from(dc, pp, U), want)) << drift_from(dc, pp, U) << " vs " << want;
      // The drift is component 2's term plus component 1's, in that order.
      EXPECT_TRUE(same_bits(pull_term(c2, c.x, U[1]) + pull_term(c1, c.x, U[0]), want));
    }
  }
}

TEST(PullMemo, EveryAnswerIsThePointsPullsWhateverIsKept) {
  const std::vector<double> pa = para_of(0.8, 1.0, 0.7, 0.4, -1.0, 1.3);
  const std::vector<double> pb = para_of(0.8, 1.0, 0.2, 0.4, -1.0, 1.9);
  PullMemo memo;
  // Many more distinct points than the table has slots, visited twice, then again with other
  // predictors: a value kept for other predictors is never given out.
  for (const std::vector<double>* p : {&pa, &pb}) {
    memo.begin(p->data(), kX);
    const DriftCoeffs dc = drift_coeffs(p->data(), kX);
    for (int round = 0; round < 2; ++round)
      for (int k = 0; k < 1000; ++k) {
        const double x = -3.0 + 0.006 * k;
        const PointPulls got = memo.at(x), want = point_pulls(dc, x);
        ASSERT_TRUE(same_bits(got.pw1, want.pw1) && same_bits(got.sg1, want.sg1) &&
                    same_bits(got.pw2, want.pw2) && same_bits(got.sg2, want.sg2))
            << "x=" << x << " round " << round;
      }
  }
  EXPECT_GT(memo.found(), 0u);  // points do come back from the table
  // +0 and -0 are different keys but the same pulls.
  memo.begin(pa.data(), kX);
  const double U[2] = {1.0, 1.0};
  EXPECT_EQ(memo.drift(0.0, U), memo.drift(-0.0, U));
}

// Kinds of the vector form this build and CPU can run (the scalar one always).
std::vector<VectorKind> kinds() {
  std::vector<VectorKind> k = {VectorKind::Scalar};
  if (best_vector_kind() >= VectorKind::Sse2) k.push_back(VectorKind::Sse2);
  if (best_vector_kind() >= VectorKind::Avx2) k.push_back(VectorKind::Avx2);
  return k;
}

std::vector<double> terms(VectorKind kind, bool vector, const PullCoeffs& c,
                          const std::vector<double>& x, const std::vector<double>& u) {
  std::vector<double> out(x.size(), -7.0);
  PullSteps s;
  s.x = x.data();
  s.xs = 1;
  s.u = u.data();
  s.us = 1;
  s.n = static_cast<int>(x.size());
  s.out = out.data();
  if (vector)
    pull_terms_vector(kind, c, s);
  else
    pull_terms_scalar(c, s);
  return out;
}

TEST(PullTerms, VectorFormAgreesWithPowForEveryKind) {
  const double target = 0.75;
  std::vector<double> x, u;
  for (int k = 0; k < 37; ++k) {
    x.push_back(-2.0 + 0.11 * k);
    u.push_back(k % 5 == 0 ? 0.0 : 0.5 + 0.1 * (k % 3));
  }
  // Exactly at the target, at distance 1 (D*D == 1), very near and very far.
  for (double v : {target, target - 1.0, target + 1.0, target + 1e-200, target - 1e-9, 1e3})
    x.push_back(v), u.push_back(1.25);
  for (VectorKind kind : kinds()) {
    for (double e : {0.0, 0.5, 1.0, 2.0, 0.3, 1.7, -0.4}) {
      SCOPED_TRACE(std::string(vector_kind_name(kind)) + " exponent " + std::to_string(e));
      const PullCoeffs c{-0.9, target, e};
      const std::vector<double> want = terms(kind, false, c, x, u), got = terms(kind, true, c, x, u);
      for (std::size_t k = 0; k < x.size(); ++k) {
        if (std::isfinite(want[k]) && want[k] != 0.0 && std::fabs(want[k]) > 1e-300) {
          EXPECT_REL_NEAR(got[k], want[k], 1e-13) << "x=" << x[k];
        } else if (std::isnan(want[k])) {
          EXPECT_TRUE(std::isnan(got[k])) << "x=" << x[k] << " got " << got[k];
        } else {
          EXPECT_EQ(got[k], want[k]) << "x=" << x[k];
        }
      }
      // Exponent 0: the constant pull rate*u*sgn(D), 0 at the target, exactly.
      if (e == 0.0) {
        for (std::size_t k = 0; k < x.size(); ++k) EXPECT_EQ(got[k], want[k]) << "x=" << x[k];
      }
    }
  }
}

TEST(PullTerms, VectorFormOfSpecialValuesIsPows) {
  // Distances of 0, 1, infinity and not-a-number with exponents 0, >0, <0 and not-a-number.
  const double target = 2.0;
  const std::vector<double> x = {target, target - 1.0, kInf, -kInf, kNaN, target + 1e-170};
  const std::vector<double> u(x.size(), 1.5);
  for (VectorKind kind : kinds())
    for (double e : {0.0, 0.5, 2.0, -1.0, kNaN}) {
      SCOPED_TRACE(std::string(vector_kind_name(kind)) + " exponent " + std::to_string(e));
      const PullCoeffs c{0.5, target, e};
      const std::vector<double> want = terms(kind, false, c, x, u), got = terms(kind, true, c, x, u);
      for (std::size_t k = 0; k < x.size(); ++k) {
        if (std::isnan(want[k]))
          EXPECT_TRUE(std::isnan(got[k])) << "x=" << x[k] << " got " << got[k];
        else
          EXPECT_EQ(got[k], want[k]) << "x=" << x[k];
      }
    }
}

TEST(PullTerms, AStepsTermDoesNotDependOnItsPlaceInAVector) {
  // The same step values at every offset and in runs of every length: bit for bit the same.
  std::vector<double> base_x, base_u;
  for (int k = 0; k < 9; ++k) {
    base_x.push_back(0.37 * k - 1.1);
    base_u.push_back(1.0 + 0.25 * k);
  }
  const PullCoeffs c{0.6, 0.2, 0.83};
  for (VectorKind kind : kinds()) {
    SCOPED_TRACE(vector_kind_name(kind));
    const std::vector<double> ref = terms(kind, true, c, base_x, base_u);
    for (int off = 0; off < 4; ++off)
      for (int n = 1; n + off <= 9; ++n) {
        const std::vector<double> xs(base_x.begin() + off, base_x.begin() + off + n);
        const std::vector<double> us(base_u.begin() + off, base_u.begin() + off + n);
        const std::vector<double> got = terms(kind, true, c, xs, us);
        for (int k = 0; k < n; ++k) ASSERT_TRUE(same_bits(got[k], ref[off + k])) << off << " " << n << " " << k;
      }
  }
}

TEST(PullLanes, EachLaneIsThatStepsVectorTermBitForBit) {
  // Steps with coefficients of their own (exponents 0, ordinary and negative, distances 0 and 1,
  // a not-a-number state), in groups of every length: each lane's term is the one
  // pull_terms_vector gives for that step alone with its coefficients.
  std::vector<PullCoeffs> c;
  std::vector<double> x, u;
  const double exps[] = {0.0, 0.35, 1.0, 2.0, -0.4, 0.83, 1.7};
  for (int k = 0; k < 23; ++k) {
    c.push_back(PullCoeffs{0.2 + 0.1 * (k % 4), -0.5 + 0.15 * (k % 6), exps[k % 7]});
    x.push_back(-1.2 + 0.17 * k);
    u.push_back(k % 5 == 0 ? 0.0 : 0.4 + 0.3 * (k % 3));
  }
  x[3] = c[3].target;          // distance 0
  x[8] = c[8].target + 1.0;    // D*D == 1
  x[12] = kNaN;
  for (VectorKind kind : kinds()) {
    SCOPED_TRACE(vector_kind_name(kind));
    for (int off = 0; off < 5; ++off)
      for (int n = 1; off + n <= 23; n += 3) {
        std::vector<double> out(static_cast<std::size_t>(n), -7.0);
        PullLanes pl;
        pl.c = c.data() + off;
        pl.x = x.data() + off;
        pl.u = u.data() + off;
        pl.n = n;
        pl.out = out.data();
        pull_lanes_vector(kind, pl);
        for (int k = 0; k < n; ++k) {
          const std::size_t at = static_cast<std::size_t>(off + k);
          const std::vector<double> want = terms(kind, true, c[at], {x[at]}, {u[at]});
          ASSERT_TRUE(same_bits(out[static_cast<std::size_t>(k)], want[0]) ||
                      (std::isnan(want[0]) && std::isnan(out[static_cast<std::size_t>(k)])))
              << "offset " << off << " length " << n << " lane " << k << ": " << out[static_cast<std::size_t>(k)]
              << " vs " << want[0];
        }
      }
  }
}

TEST(PullTerms, TermsFromKeptPowersAreTheDirectTermsBitForBit) {
  // Powers of pow and of every vector kind, then the terms from them, against the terms
  // computed directly; ordinary values and those at the edges (distance 0 and 1, infinite and
  // not-a-number states, inputs 0), exponents 0, fractional, negative and not-a-number.
  const double target = -0.35;
  std::vector<double> x = {target, target + 1.0, target - 1.0, kInf, -kInf, kNaN, target + 1e-200};
  for (int k = 0; k < 23; ++k) x.push_back(-3.0 + 0.27 * k);
  std::vector<double> u;
  for (std::size_t k = 0; k < x.size(); ++k) u.push_back(k % 4 == 1 ? 0.0 : (k % 3 == 2 ? -0.75 : 1.25));
  for (bool vector : {false, true})
    for (VectorKind kind : vector ? kinds() : std::vector<VectorKind>{VectorKind::Scalar})
      for (double e : {0.0, 0.5, 1.0, 2.0, 0.37, -0.6, kNaN}) {
        SCOPED_TRACE(std::string(vector ? vector_kind_name(kind) : "pow") + " exponent " + std::to_string(e));
        const PullCoeffs c{0.45, target, e};
        const std::vector<double> direct = terms(kind, vector, c, x, u);
        std::vector<double> P(x.size()), T(x.size(), 7.0);
        PullSteps s;
        s.x = x.data();
        s.u = u.data();
        s.n = static_cast<int>(x.size());
        s.out = P.data();
        if (vector)
          pull_powers_vector(kind, c, s);
        else
          pull_powers_scalar(c, s);
        s.out = T.data();
        if (vector)
          pull_terms_from_powers_vector(kind, c, s, P.data());
        else
          pull_terms_from_powers(c, s, P.data());
        for (std::size_t k = 0; k < x.size(); ++k)
          EXPECT_TRUE(same_bits(T[k], direct[k])) << "x=" << x[k] << " u=" << u[k] << ": " << T[k] << " vs " << direct[k];
      }
}

TEST(PullTerms, CpuFeaturesNameTheVectorKind) {
  const std::string f = cpu_features();
  EXPECT_NE(f.find(std::string("vector pass ") + vector_kind_name(best_vector_kind())), std::string::npos) << f;
}

// Subjects of unequal length on a common grid (npt = 13): observed spans 0-12, 2-8, 4-5, none,
// 0-6, with unequal step lengths and input rows; covariates differ per subject.
struct Study {
  static constexpr int nsub = 5, npt = 13, nX = 7, nU = 2, d = 1;
  std::vector<std::vector<int>> obs = {{0, 4, 8, 12}, {2, 5, 8}, {4, 5}, {0}, {0, 3, 6}};
  std::vector<int> nseg = {3, 2, 1, 0, 2};
  std::vector<int*> obsidx;
  std::vector<double> Y, X, U, dt;
  Study() {
    for (auto& o : obs) obsidx.push_back(o.data());
    Y.resize(nsub * npt);
    for (std::size_t k = 0; k < Y.size(); ++k) Y[k] = 1.2 * std::sin(0.9 * k + 0.3);
    X.resize(nsub * nX);
    for (std::size_t k = 0; k < X.size(); ++k) X[k] = 0.1 * static_cast<double>((k * 7) % 5) - 0.2;
    U.resize(nsub * (npt - 1) * nU);
    for (std::size_t k = 0; k < U.size(); ++k) U[k] = k % 7 == 3 ? 0.0 : 0.5 + 0.125 * (k % 4);
    dt.resize(nsub * (npt - 1));
    for (std::size_t k = 0; k < dt.size(); ++k) dt[k] = (k / 3) % 2 ? 0.25 : 0.125;
  }
  PathView view(unsigned long long revision) const {
    PathView v;
    v.Y = Y.data();
    v.X = X.data();
    v.U = U.data();
    v.dt = dt.data();
    v.nsub = nsub;
    v.npt = npt;
    v.obsidx = obsidx.data();
    v.nseg = nseg.data();
    v.nX = nX;
    v.nU = nU;
    v.d = d;
    v.revision = revision;
    return v;
  }
};

// The straightforward pass: each subject's log-likelihood, added in subject order.
double straight(const PathView& v, const double* para) {
  double sum = 0.0;
  for (int i = 0; i < v.nsub; ++i) sum += subject_euler_loglik(v, para, i);
  return sum;
}

// The calls of block moves: per move a proposal (the block's elements moved) and the current
// point; the proposal is accepted on every third move. Blocks as the schedule's seven.
struct MoveSequence {
  std::vector<std::vector<double>> calls;
  std::vector<int> block;  // block of each call's move
  std::vector<bool> proposal;
  MoveSequence(std::vector<double> cur, int passes) {
    static const int kBlocks[7][7] = {{0, 1, 2, 3, 4, 5, 6},        {7, 8, 9, 10, 11, 12, 13},
                                      {14, 15, 16, 17, 18, 19, 20}, {21, 22, 23, 24, 25, 26, 27},
                                      {28, 29, 30, 31, 32, 33, 34}, {35, 36, 37, 38, 39, 40, 41},
                                      {42, 7, 28, -1, -1, -1, -1}};
    int move = 0;
    for (int pass = 0; pass < passes; ++pass)
      for (int b = 0; b < 7; ++b, ++move) {
        std::vector<double> prop = cur;
        for (int q = 0; q < 7 && kBlocks[b][q] >= 0; ++q)
          prop[kBlocks[b][q]] += 0.01 * (1 + ((move + q) % 3)) * (q % 2 ? -1 : 1);
        calls.push_back(prop);
        block.push_back(b);
        proposal.push_back(true);
        calls.push_back(cur);
        block.push_back(b);
        proposal.push_back(false);
        if (move % 3 == 1) cur = prop;
      }
  }
};

TEST(EulerPassReuse, BlockMovesGetTheStraightforwardPassBitForBitAndComputeOnlyWhatMoved) {
  Study s;
  const std::vector<double> p0 = para_of(0.8, 0.3, 0.7, 0.4, -0.5, 1.2);
  const MoveSequence seq(p0, 3);
  WorkerPool pool(3);
  for (WorkerPool* on : {static_cast<WorkerPool*>(nullptr), &pool}) {
    SCOPED_TRACE(on ? "three threads" : "no pool");
    EulerPass pass(on);
    const PathView v = s.view(1);
    for (std::size_t c = 0; c < seq.calls.size(); ++c) {
      const unsigned long long before = pass.counts().component_passes;
      const unsigned long long powers_before = pass.counts().power_passes;
      const double got = pass.evaluate(v, seq.calls[c].data());
      const double want = straight(v, seq.calls[c].data());
      ASSERT_TRUE(same_bits(got, want)) << "call " << c << ": " << got << " vs " << want;
      const unsigned long long computed = pass.counts().component_passes - before;
      const unsigned long long powers = pass.counts().power_passes - powers_before;
      EXPECT_LE(powers, computed) << "call " << c;
      // A proposal of the rates alone (blocks 1 and 4) forms its terms from kept powers.
      if (c > 0 && seq.proposal[c]) {
        const int b = seq.block[c];
        EXPECT_EQ(powers, b == 0 || b == 3 ? 0u : (b == 6 ? 2u : 1u)) << "call " << c << " block " << b;
      }
      if (c == 0) {
        EXPECT_EQ(computed, 2u);  // nothing kept yet
      } else if (c == 1) {
        EXPECT_EQ(computed, 1u);  // the current point: component 2 is the proposal's
      } else if (!seq.proposal[c]) {
        EXPECT_EQ(computed, 0u) << "call " << c;  // a point of the move before
      } else {
        // Blocks 1-6 move one component; the seventh moves both targets.
        EXPECT_EQ(computed, seq.block[c] == 6 ? 2u : 1u) << "call " << c << " block " << seq.block[c];
      }
    }
  }
}

TEST(EulerPassReuse, ANewRevisionOrOtherArraysAreComputedAfresh) {
  Study s;
  const std::vector<double> p = para_of(0.8, 0.3, 0.7, 0.4, -0.5, 1.2);
  EulerPass pass;
  unsigned long long rev = 1;
  EXPECT_TRUE(same_bits(pass.evaluate(s.view(rev), p.data()), straight(s.view(rev), p.data())));
  s.Y[1 * Study::npt + 4] += 0.5;  // inside subject 1's span
  ++rev;
  EXPECT_TRUE(same_bits(pass.evaluate(s.view(rev), p.data()), straight(s.view(rev), p.data())));
  s.dt[4 * (Study::npt - 1) + 1] = 0.375;
  ++rev;
  EXPECT_TRUE(same_bits(pass.evaluate(s.view(rev), p.data()), straight(s.view(rev), p.data())));
  // Another study in other arrays under the same revision number.
  Study t;
  t.Y[0] = 3.0;
  EXPECT_TRUE(same_bits(pass.evaluate(t.view(rev), p.data()), straight(t.view(rev), p.data())));
  // A view without revision is never answered from what was kept.
  t.Y[1] = -2.0;
  EXPECT_TRUE(same_bits(pass.evaluate(t.view(0), p.data()), straight(t.view(0), p.data())));
  EXPECT_EQ(pass.counts().kept, 0u);
}

// The study with a point exactly at component 1's target (para[7], no covariate reaching it).
double vector_vs_pow(Study& s, const std::vector<double>& p, WorkerPool* pool) {
  s.Y[2 * Study::npt + 4] = p[7];
  EulerPass vec(pool), pw(pool);
  vec.set_vectorised(true);
  const PathView v = s.view(7);
  const double a = vec.evaluate(v, p.data()), b = pw.evaluate(v, p.data());
  EXPECT_TRUE(same_bits(b, straight(v, p.data())));
  EXPECT_REL_NEAR(a, b, 1e-13);
  return a;
}

TEST(EulerPassVector, AgreesWithThePowPassForEveryExponent) {
  Study s;
  WorkerPool pool(3);
  for (double e : {0.0, 0.5, 1.0, 2.0}) {
    SCOPED_TRACE("exponent " + std::to_string(e));
    std::vector<double> p = para_of(0.8, 0.3, e, 0.4, -0.5, e);
    p[37] = 0.0;  // component 2's exponent exactly e for every subject
    const double alone = vector_vs_pow(s, p, nullptr);
    // The same numbers with the subjects on a pool.
    EXPECT_TRUE(same_bits(vector_vs_pow(s, p, &pool), alone));
  }
}

TEST(EulerPassVector, KeepsAndReusesTermsAsThePowPassDoes) {
  Study s;
  const MoveSequence seq(para_of(0.8, 0.3, 0.7, 0.4, -0.5, 1.2), 2);
  EulerPass kept, fresh;
  kept.set_vectorised(true);
  fresh.set_vectorised(true);
  fresh.set_reuse(false);
  const PathView v = s.view(3);
  for (std::size_t c = 0; c < seq.calls.size(); ++c) {
    const double a = kept.evaluate(v, seq.calls[c].data()), b = fresh.evaluate(v, seq.calls[c].data());
    ASSERT_TRUE(same_bits(a, b)) << "call " << c;
    EXPECT_REL_NEAR(a, straight(v, seq.calls[c].data()), 1e-13);
  }
  EXPECT_LT(kept.counts().component_passes, fresh.counts().component_passes);
}

}  // namespace
