// The drift is defined once (model/drift.h); these tables hold every user against that definition:
// the scalar pass and the path updates' memo (model/model.h), the vector kernels of the Euler
// pass (model/vector_pull.h), the scale move and the intercepts-with-path move (params/
// joint_moves.h), the eighth block's constraint rows (params/adaptive.h) and the input checks
// (driver/inputs.h). Bit for bit where the user promises it, otherwise to the stated tolerance;
// over exponents 0, 0.5, 1 and 2, distances 0, positive and negative (also -1, where D*D is 1),
// and both pulls.
#include "model/drift.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "driver/inputs.h"
#include "model/likelihood.h"
#include "model/model.h"
#include "model/vector_pull.h"
#include "params/adaptive.h"
#include "params/joint_fixture.h"
#include "params/joint_moves.h"
#include "support/example_inputs.h"
#include "support/test_support.h"

namespace {

using namespace mrb;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

const double kExponents[] = {0.0, 0.5, 1.0, 2.0};
// Distances D = target - x: 0, negative (-1 has D*D == 1 exactly), positive.
const double kDistances[] = {0.0, -0.75, -1.0, -2.5, 0.5, 1.0, 3.0};
constexpr int kSteps = sizeof kDistances / sizeof kDistances[0];

// Covariates read by every predictor; dyadic, so each predictor below is formed exactly.
const double kX[7] = {0.5, -0.25, 0.5, 0.25, -0.5, 0.125, 1.0};

// para whose component `comp` has predictors (rate, target, expo) and whose other component has
// (0.75, -1.5, 0.5); every group also reads two covariates (coefficients that cancel exactly).
std::vector<double> para_with(int comp, double rate, double target, double expo) {
  std::vector<double> p(drift::kParaRead, 0.0);
  const double own[2] = {rate, target}, other[3] = {0.75, -1.5, 0.5};
  for (int c = 0; c < drift::kComponents; ++c)
    for (int q = 0; q < drift::kPredictorsPerComponent; ++q) {
      const double want = c == comp ? (q == drift::kExponent ? expo : own[q]) : other[q];
      const int b = drift::group_start(c, q);
      p[b + 1] = 0.5;   // times X[c]
      p[b + 2] = -1.0;  // times X[2] = 0.5
      p[b] = want - 0.5 * kX[drift::own_covariate(c)] + 0.5;
    }
  p[drift::kDiffusionIndex] = 0.3;
  return p;
}

struct PullCase {
  int comp;
  double expo;
};

std::vector<PullCase> pull_cases() {
  std::vector<PullCase> out;
  for (int comp = 0; comp < drift::kComponents; ++comp)
    for (double e : kExponents) out.push_back(PullCase{comp, e});
  return out;
}

TEST(DriftWrittenOnce, PredictorsAreTheModelsCoefficientsBitForBit) {
  for (const PullCase& pc : pull_cases()) {
    const std::vector<double> p = para_with(pc.comp, 0.625, 1.25, pc.expo);
    const DriftCoeffs dc = drift_coeffs(p.data(), kX);
    const double from_model[6] = {dc.rate1, dc.target1, dc.expo1, dc.rate2, dc.target2, dc.expo2};
    for (int c = 0; c < drift::kComponents; ++c) {
      const PullCoeffs pcf = pull_coeffs(p.data(), kX, c);
      const double from_pull[3] = {pcf.rate, pcf.target, pcf.expo};
      for (int q = 0; q < drift::kPredictorsPerComponent; ++q) {
        const double want = drift::predictor(p.data(), kX, c, q);
        EXPECT_TRUE(same_bits(from_model[3 * c + q], want))
            << "component " << c << " predictor " << q;
        EXPECT_TRUE(same_bits(from_pull[q], want)) << "component " << c << " predictor " << q;
      }
    }
    // The chosen values come out exactly, so the distances below are the ones named.
    EXPECT_EQ(drift::predictor(p.data(), kX, pc.comp, drift::kTarget), 1.25);
    EXPECT_EQ(drift::predictor(p.data(), kX, pc.comp, drift::kExponent), pc.expo);
  }
}

TEST(DriftWrittenOnce, ScalarPassAndMemoAreTheTermsBitForBit) {
  const double U[2] = {0.75, 1.5};
  for (const PullCase& pc : pull_cases()) {
    const double target = 1.25, rate = 0.625;
    const std::vector<double> p = para_with(pc.comp, rate, target, pc.expo);
    const DriftCoeffs dc = drift_coeffs(p.data(), kX);
    PullMemo memo;
    memo.begin(p.data(), kX);
    mrbt::ConsoleCapture host;
    for (double D : kDistances) {
      SCOPED_TRACE(testing::Message()
                   << "component " << pc.comp << ", exponent " << pc.expo << ", D " << D);
      const double x = target - D;
      ASSERT_EQ(drift::distance(target, x), D);
      double terms[2];
      for (int c = 0; c < drift::kComponents; ++c)
        terms[c] = drift::term(drift::predictor(p.data(), kX, c, drift::kRate),
                               drift::predictor(p.data(), kX, c, drift::kTarget),
                               drift::predictor(p.data(), kX, c, drift::kExponent), x, U[c]);
      const double want = drift::sum(terms[0], terms[1]);
      EXPECT_TRUE(same_bits(drift_at(dc, x, U), want));
      EXPECT_TRUE(same_bits(first_component_drift(&x, p.data(), kX, U), want));
      EXPECT_TRUE(same_bits(component_drift(host, &x, p.data(), kX, 0, U), want));
      EXPECT_TRUE(same_bits(drift_from(dc, point_pulls(dc, x), U), want));
      EXPECT_TRUE(same_bits(memo.drift(x, U), want));
      const PullCoeffs own = pull_coeffs(p.data(), kX, pc.comp);
      EXPECT_TRUE(same_bits(pull_term(own, x, U[pc.comp]), terms[pc.comp]));
      // The definition itself: the signed power |D|^(2e) sgn(D), 0 at the target for e > 0.
      const double signed_power = drift::power(D, pc.expo) * drift::sign(D);
      EXPECT_DOUBLE_EQ(terms[pc.comp], rate * U[pc.comp] * signed_power);
      if (D == 0.0) {
        EXPECT_EQ(terms[pc.comp], 0.0);
      }
      if (pc.expo == 0.0 || D * D == 1.0) {
        EXPECT_EQ(drift::power(D, pc.expo), 1.0);
      }
    }
    EXPECT_EQ(host.text(), "");
  }
}

// Kinds of the vector form this build and CPU can run (the scalar one always).
std::vector<VectorKind> kinds() {
  std::vector<VectorKind> k = {VectorKind::Scalar};
  if (best_vector_kind() >= VectorKind::Sse2) k.push_back(VectorKind::Sse2);
  if (best_vector_kind() >= VectorKind::Avx2) k.push_back(VectorKind::Avx2);
  return k;
}

TEST(DriftWrittenOnce, VectorKernelsAreTheTermsOfTheDefinition) {
  for (const PullCase& pc : pull_cases()) {
    const double target = 1.25;
    const std::vector<double> p = para_with(pc.comp, 0.625, target, pc.expo);
    const PullCoeffs c = pull_coeffs(p.data(), kX, pc.comp);
    // Steps with the states at the distances, inputs interleaved in rows of two (stride 2).
    std::vector<double> x(kSteps), U(2 * kSteps), out(kSteps), P(kSteps);
    for (int k = 0; k < kSteps; ++k) {
      x[k] = target - kDistances[k];
      U[2 * k] = 0.5 + 0.25 * k;
      U[2 * k + 1] = 2.0 - 0.125 * k;
    }
    PullSteps st;
    st.x = x.data();
    st.u = U.data() + pc.comp;
    st.us = 2;
    st.n = kSteps;
    auto run = [&](auto kernel, double* into) {
      st.out = into;
      kernel();
    };
    for (int k = 0; k < kSteps; ++k) {
      SCOPED_TRACE(testing::Message() << "component " << pc.comp << ", exponent " << pc.expo
                                      << ", D " << kDistances[k]);
      const double D = drift::distance(c.target, x[k]), u = st.u[k * st.us];
      // pow, bit for bit.
      run([&] { pull_terms_scalar(c, st); }, out.data());
      EXPECT_TRUE(same_bits(out[k], drift::term(c.rate, c.target, c.expo, x[k], u)));
      run([&] { pull_powers_scalar(c, st); }, P.data());
      EXPECT_TRUE(same_bits(P[k], drift::power(D, c.expo)));
      run([&] { pull_terms_from_powers(c, st, P.data()); }, out.data());
      EXPECT_TRUE(same_bits(out[k], drift::term(c.rate, c.target, c.expo, x[k], u)));
    }
    for (VectorKind kind : kinds()) {
      run([&] { pull_powers_vector(kind, c, st); }, P.data());
      std::vector<double> from_powers(kSteps), whole(kSteps);
      run([&] { pull_terms_from_powers_vector(kind, c, st, P.data()); }, from_powers.data());
      run([&] { pull_terms_vector(kind, c, st); }, whole.data());
      for (int k = 0; k < kSteps; ++k) {
        SCOPED_TRACE(testing::Message() << vector_kind_name(kind) << ", component " << pc.comp
                                        << ", exponent " << pc.expo << ", D " << kDistances[k]);
        const double D = drift::distance(c.target, x[k]), u = st.u[k * st.us];
        // The power: the one-value vector form bit for bit with the C library's exp and log;
        // libmvec's to 1e-15 relative; exactly 1 where expo == 0 or D*D == 1.
        if (kind == VectorKind::Scalar) {
          EXPECT_TRUE(same_bits(P[k], drift::power_exp_log(D, c.expo)));
        } else {
          EXPECT_NEAR(P[k], drift::power(D, c.expo),
                      1e-15 * std::fabs(drift::power(D, c.expo)) + 1e-300);
        }
        if (c.expo == 0.0 || D * D == 1.0) {
          EXPECT_EQ(P[k], 1.0);
        }
        // The terms from those powers are the definition's, bit for bit, both ways.
        const double want = drift::term_from_power(P[k], c.rate, u, drift::sign(D));
        EXPECT_TRUE(same_bits(from_powers[k], want)) << from_powers[k] << " vs " << want;
        EXPECT_TRUE(same_bits(whole[k], want)) << whole[k] << " vs " << want;
      }
    }
  }
}

TEST(DriftWrittenOnce, ScaleMoveKeepsTheDriftsFormUnderTheScaleLaw) {
  // The law itself: with the targets and the state times a and the rate times
  // a^rate_scale_exponent(e), every term is a times the old one.
  const double a = 1.375, target = 1.25, rate = 0.625, u = 0.75;
  for (double e : kExponents)
    for (double D : kDistances) {
      const double x = target - D;
      const double scaled =
          drift::term(rate * std::pow(a, drift::rate_scale_exponent(e)), a * target, e, a * x, u);
      EXPECT_NEAR(scaled, a * drift::term(rate, target, e, x, u), 1e-12)
          << "exponent " << e << ", D " << D;
    }

  // The move: each exponent pair, exponents held (flat prior); after an accepted move every step's
  // drift at the new path is a times the drift at the old one, a the ratio of the moved points.
  for (double e1 : kExponents)
    for (double e2 : {0.5, 2.0}) {
      SCOPED_TRACE(testing::Message() << "exponents " << e1 << ", " << e2);
      jointt::Problem pr;
      for (int k : {14, 35}) pr.ptype[k] = 0.0;
      pr.para[14] = e1;
      pr.para[35] = e2;
      mrbt::TestEnv te(1, 17);
      EulerPass pass;
      JointScratch sc;
      for (int i = 0; i < pr.nsub; ++i)
        for (int k = 0; k < pr.npt; ++k)
          pr.Y[i * pr.npt + k] = pr.first[i] + 0.5 * std::sin(1.0 + k + 3.0 * i);
      ASSERT_TRUE(scale_move_applies(pr.X.data(), pr.nsub, pr.nX));
      const std::vector<double> Y0 = pr.Y, para0 = pr.para;
      bool accepted = false;
      for (int t = 0; t < 400 && !accepted; ++t) {
        JointState s = pr.state();
        accepted = scale_move(te.env, pass, sc, s, 0.05).accepted;
      }
      ASSERT_TRUE(accepted);
      const DriftCoeffs before = drift_coeffs(para0.data(), pr.X.data());
      const DriftCoeffs after = drift_coeffs(pr.para.data(), pr.X.data());
      const double scale = pr.Y[3] / Y0[3];
      EXPECT_EQ(after.expo1, e1);
      EXPECT_NEAR(after.target1, scale * before.target1, 1e-12);
      EXPECT_NEAR(after.rate2, before.rate2 * std::pow(scale, drift::rate_scale_exponent(e2)),
                  1e-12);
      for (int i = 0; i < pr.nsub; ++i)
        for (int k = 1; k < pr.npt - 1; ++k) {
          const double* u = pr.U.data() + (i * (pr.npt - 1) + k) * pr.nU;
          const double x0 = Y0[i * pr.npt + k], x1 = pr.Y[i * pr.npt + k];
          EXPECT_NEAR(x1, scale * x0, 1e-12);
          const double want = scale * drift_at(before, x0, u);
          EXPECT_NEAR(drift_at(after, x1, u), want, 1e-12 * (1.0 + std::fabs(want)))
              << "subject " << i << " point " << k;
        }
    }
}

// A constrained predictor (rate or exponent of either pull) at, just above and just below 0.
struct BoundCase {
  int comp, pred;
  double value;
};

std::vector<BoundCase> bound_cases() {
  std::vector<BoundCase> out;
  for (const drift::Constrained& q : drift::kConstrained)
    for (double v : {0.0, -0.0, 1e-300, -1e-300, 0.5, -0.5})
      out.push_back(BoundCase{q.component, q.predictor, v});
  return out;
}

TEST(DriftWrittenOnce, ConstraintRowsAndInputChecksAreTheDefinitions) {
  for (const BoundCase& bc : bound_cases()) {
    SCOPED_TRACE(testing::Message()
                 << "component " << bc.comp << ", predictor " << bc.pred << " at " << bc.value);
    mrbt::ExampleInputs ex;
    const int nsub = static_cast<int>(ex.scalar(mrbt::kNsub)), nX = 7;
    std::vector<double>& para = ex.data_cell(mrbt::kPara0).values;
    const std::vector<double>& X = ex.data_cell(mrbt::kX).values;
    // Subject 1's predictor is set to the value through its intercept; the others stay feasible.
    const int b = drift::group_start(bc.comp, bc.pred);
    const double* x1 = X.data() + 1 * nX;
    const double rest = drift::predictor(para.data(), x1, bc.comp, bc.pred) - para[b];
    para[b] = bc.value - rest;
    bool feasible = true;
    for (int i = 0; i < nsub; ++i)
      feasible = feasible && drift::within_constraints(para.data(), X.data() + i * nX);
    EXPECT_EQ(feasible, drift::predictor(para.data(), x1, bc.comp, bc.pred) >= 0.0);

    // The input checks refuse exactly the starting values the definition puts outside.
    bool accepted = true;
    try {
      read_inputs(ex.scalars_view(), ex.data_view());
    } catch (const Error& e) {
      accepted = false;
      EXPECT_EQ(e.id(), "mrbridge:input:value");
    }
    EXPECT_EQ(accepted, feasible);

    // The eighth block's rows: row 4i + j says predictor j of subject i >= 0, its bound the
    // predictor's part beside the intercept, bit for bit.
    InterceptBlock blk;
    blk.build(nsub);
    blk.set_bounds(para.data(), X.data(), nX);
    for (int i = 0; i < nsub; ++i)
      for (int j = 0; j < drift::kConstrainedCount; ++j) {
        const drift::Constrained& q = drift::kConstrained[j];
        const int g = drift::group_start(q.component, q.predictor);
        const double pred =
            drift::predictor(para.data(), X.data() + i * nX, q.component, q.predictor);
        const std::size_t row = static_cast<std::size_t>(4 * i + j);
        EXPECT_TRUE(same_bits(blk.cbound[row], -(pred - para[g])));
        // The row's one nonzero entry sits in the intercept's column of the block.
        const int col = q.component * drift::kPredictorsPerComponent + q.predictor;
        EXPECT_EQ(InterceptBlock::kIndex[col], g);
        EXPECT_EQ(blk.Xblk[row + static_cast<std::size_t>(blk.ncon) * col], 1.0);
      }
  }
}

TEST(DriftWrittenOnce, InterceptsMoveRejectsExactlyTheProposalsOutsideTheConstraints) {
  jointt::Problem pr;
  // Every move starts from predictors just above their bounds, with a step wide enough that
  // most proposals leave the region and some stay.
  for (int k : {0, 14, 21, 35}) pr.para[k] = 0.02;
  const std::vector<double> start = pr.para;
  double L[36] = {};
  for (int r = 0; r < 6; ++r) L[r + 6 * r] = 1.0;
  mrbt::TestEnv te(1, 29);
  JointScratch sc;
  int outside = 0, inside = 0;
  for (int t = 0; t < 300; ++t) {
    pr.para = start;
    // The move's six normals, read ahead from a copy of the generator.
    gsl_rng* ahead = gsl_rng_clone(te.env.gsl);
    std::vector<double> theta = pr.para;
    double w[6];
    for (double& v : w) v = gsl_ran_gaussian(ahead, 1.0);
    gsl_rng_free(ahead);
    for (int r = 0; r < 6; ++r) theta[kInterceptIndex[r]] += 0.1 * w[r];
    bool feasible = true;
    for (int i = 0; i < pr.nsub; ++i)
      feasible = feasible && drift::within_constraints(theta.data(), pr.X.data() + i * pr.nX);
    JointState s = pr.state();
    const MoveOutcome out = intercepts_path_move(te.env, sc, s, 0.1, L, nullptr);
    if (!feasible) {
      ++outside;
      EXPECT_FALSE(out.accepted);
      EXPECT_EQ(out.accept_prob, 0.0);
    } else {
      ++inside;
      EXPECT_GT(out.accept_prob, 0.0);
    }
    for (int i = 0; i < pr.nsub; ++i)
      EXPECT_TRUE(drift::within_constraints(pr.para.data(), pr.X.data() + i * pr.nX));
  }
  EXPECT_GT(outside, 20);
  EXPECT_GT(inside, 20);
}

}  // namespace
