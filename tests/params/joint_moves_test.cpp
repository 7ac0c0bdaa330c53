// The joint moves' ratios in the forms the sampler computes them, against the plain forms they
// replace: the shift's ratio from each subject's first step against the whole posterior
// difference, and the proposal passes in vector form against pow, over many random states of
// the small problem in joint_fixture.h.
//
// Tolerances: every form sums the same terms in another order or with another rounding of the
// pulls (the vector form agrees with pow to about 1e-14 relative per term, model/vector_pull.h),
// so two forms of a ratio may differ by a few hundred units of rounding of the largest terms
// they add. The checks bound the difference by 5e-13 (about 2250 machine epsilons) times the
// sum of the magnitudes of those terms (`magnitude` below); a missing or wrong term is of the
// order of the terms themselves.
#include <gtest/gtest.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "model/likelihood.h"
#include "model/model.h"
#include "params/joint_fixture.h"
#include "params/joint_moves.h"
#include "support/test_support.h"

namespace {

using std::size_t;

constexpr double kRel = 5e-13;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

mrb::PathView view_of(const jointt::Problem& P) {
  mrb::PathView p;
  p.Y = P.Y.data();
  p.X = P.X.data();
  p.U = P.U.data();
  p.dt = P.dt.data();
  p.nsub = P.nsub;
  p.npt = P.npt;
  p.obsidx = const_cast<int* const*>(P.obsptr.data());
  p.nseg = P.nseg.data();
  p.nX = P.nX;
  p.nU = P.nU;
  p.d = 1;
  return p;
}

// The whole log posterior of the problem's state, term by term, with the straightforward Euler
// pass: Euler log-likelihood over the spans, measurement kernel, priors of para, of the drawn
// intercepts and of the free loadings (given SIG). mag (out) adds the magnitudes of the terms:
// |log v| + (|increment| + |drift h|)^2 / v per step and the other terms' absolute values.
double log_posterior(jointt::Problem& P, double* mag) {
  const mrb::PathView v = view_of(P);
  double euler = 0.0, m = 0.0;
  for (int i = 0; i < P.nsub; ++i) {
    euler += mrb::subject_euler_loglik(v, P.para.data(), i);
    const mrb::DriftCoeffs c = mrb::drift_coeffs(P.para.data(), P.X.data() + i * P.nX);
    for (int s = 0; s < P.nseg[i]; ++s)
      for (int k = P.obs[i][s]; k < P.obs[i][s + 1]; ++k) {
        const size_t at = static_cast<size_t>(i) * (P.npt - 1) + k;
        const double h = P.dt[at], var = P.para[42] * h;
        const double* x = P.Y.data() + static_cast<size_t>(i) * P.npt;
        const double b = mrb::drift_at(c, x[k], P.U.data() + at * P.nU) * h;
        const double r = std::fabs(x[k + 1] - x[k]) + std::fabs(b);
        m += std::fabs(std::log(var)) + r * r / var;
      }
  }
  const mrb::JointState s = P.state();
  const double meas = mrb::measurement_loglik(s, P.eta.data(), P.mu.data(), P.Lamb.data());
  const double prior = mrb::log_prior_density(P.para.data(), P.prior1.data(), P.prior2.data(),
                                              P.ptype.data(), P.npara);
  double other = 0.0;
  for (int j = 0; j < P.ny; ++j) {
    if (P.mu_moves[j]) {
      const double r = P.mu[j] - P.mu_prior[j];
      other -= r * r / (2.0 * P.mu_prior[P.ny + j]);
    }
    if (P.lamb_moves[j]) {
      const double r = P.Lamb[j] - P.lam_mean[j];
      other -= r * r / (2.0 * P.SIG[j] * P.lam_var[j]);
    }
  }
  if (mag != nullptr) *mag = m + std::fabs(meas) + std::fabs(prior) + std::fabs(other);
  return euler + meas + prior + other;
}

// The state after the shift by b (as the move maps it): points after each subject's first,
// eta at occasions 1 ... nseg and both targets + b, the drawn intercepts - Lamb b.
void apply_shift(jointt::Problem& P, double b) {
  for (int i = 0; i < P.nsub; ++i) {
    const int first = P.obs[i][0], last = P.obs[i][static_cast<size_t>(P.nseg[i])];
    for (int k = first + 1; k <= last; ++k) P.Y[static_cast<size_t>(i) * P.npt + k] += b;
    for (int v = 1; v <= P.nseg[i]; ++v) P.eta[static_cast<size_t>(i) * P.maxocc + v] += b;
  }
  for (int j = 0; j < P.ny; ++j)
    if (P.mu_moves[j]) P.mu[j] -= P.Lamb[j] * b;
  P.para[7] += b;
  P.para[28] += b;
}

struct Saved {
  std::vector<double> Y, eta, mu, Lamb, para;
  explicit Saved(const jointt::Problem& P) : Y(P.Y), eta(P.eta), mu(P.mu), Lamb(P.Lamb), para(P.para) {}
  void restore(jointt::Problem& P) const {
    P.Y = Y;
    P.eta = eta;
    P.mu = mu;
    P.Lamb = Lamb;
    P.para = para;
  }
};

// Covariates that differ between the subjects, with coefficients that reach every predictor,
// so that each subject's drift has its own rate, target and exponent.
void give_covariates(jointt::Problem& P) {
  for (int i = 0; i < P.nsub; ++i)
    for (int q = 1; q < 7; ++q) P.X[static_cast<size_t>(i) * P.nX + q] = 0.3 * (i + 1) - 0.1 * q;
  for (int g = 0; g < 6; ++g)
    for (int q = 1; q < 7; ++q) P.para[static_cast<size_t>(7 * g + q)] = 0.01 * (q - 3) * (g % 2 ? 1 : -1);
}

struct ShiftCase {
  const char* name;
  bool covariates;
  bool out_of_order;  // subject 1's occasions {0, 5, 2}: the Euler spans do not increase
};

// Many states: exact draws of the problem's posterior, each moved 20 times by the shift at a
// wide step (tau 0.6, so that about half the moves are accepted and the states vary).
TEST(JointMovesForms, ShiftRatioEqualsTheWholePosteriorDifference) {
  const ShiftCase cases[] = {{"covariates 0", false, false},
                             {"covariates differing between subjects", true, false},
                             {"occasions out of order (whole pass)", false, true}};
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(c.name);
    jointt::Problem P;
    if (c.out_of_order) P.obs[1] = {0, 5, 2};
    mrbt::TestEnv te(1, 17);
    gsl_rng* exact = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(exact, 23);
    mrb::EulerPass pass;
    mrb::JointScratch sc;
    const double tau = 0.6;
    int accepted = 0, moves = 0;
    double worst = 0.0;
    for (int n = 0; n < 1500; ++n) {
      P.exact_draw(exact);
      if (c.covariates) give_covariates(P);
      mrb::JointState s = P.state();
      for (int t = 0; t < 20; ++t) {
        gsl_rng* twin = gsl_rng_clone(te.gsl);
        const double b = tau * gsl_ran_gaussian(twin, 1.0);
        gsl_rng_free(twin);
        const Saved before(P);
        double mag0 = 0.0, mag1 = 0.0;
        const double lp0 = log_posterior(P, &mag0);
        apply_shift(P, b);
        const double lp1 = log_posterior(P, &mag1);
        before.restore(P);
        s = P.state();
        const mrb::MoveOutcome o = mrb::shift_move(te.env, pass, sc, s, tau);
        const double want = lp1 - lp0, tol = kRel * (mag0 + mag1 + 1.0);
        ASSERT_NEAR(sc.log_ratio, want, tol) << "draw " << n << " move " << t << ", b = " << b;
        worst = std::fmax(worst, std::fabs(sc.log_ratio - want) / (mag0 + mag1 + 1.0));
        accepted += o.accepted;
        ++moves;
        if (o.accepted) {
          // The move's new state is the mapped one.
          const Saved after(P);
          before.restore(P);
          apply_shift(P, b);
          for (size_t k = 0; k < P.Y.size(); ++k) ASSERT_DOUBLE_EQ(after.Y[k], P.Y[k]) << "point " << k;
          for (size_t k = 0; k < P.eta.size(); ++k) ASSERT_DOUBLE_EQ(after.eta[k], P.eta[k]);
          ASSERT_DOUBLE_EQ(after.mu[1], P.mu[1]);
          ASSERT_DOUBLE_EQ(after.para[7], P.para[7]);
          ASSERT_DOUBLE_EQ(after.para[28], P.para[28]);
          after.restore(P);
        }
      }
    }
    gsl_rng_free(exact);
    EXPECT_EQ(moves, 30000);
    EXPECT_GT(accepted, moves / 10) << "too few accepted moves to exercise the mapped states";
    EXPECT_LT(accepted, moves - moves / 10) << "the moves hardly ever reject";
    RecordProperty(std::string("worst_relative_") + (c.covariates ? "cov" : c.out_of_order ? "order" : "zero"),
                   std::to_string(worst));
  }
}

enum class Move { Sigma2, Shift, Scale };

double run_move(Move m, mrb::Env& env, mrb::EulerPass& pass, mrb::JointScratch& sc,
                mrb::JointState& s) {
  switch (m) {
    case Move::Sigma2: mrb::sigma2_path_move(env, pass, sc, s, 0.5); break;
    case Move::Shift: mrb::shift_move(env, pass, sc, s, 0.6); break;
    case Move::Scale: mrb::scale_move(env, pass, sc, s, 0.3); break;
  }
  return sc.log_ratio;
}

// The same proposal (the generator's state copied) evaluated with the passes in pow form and in
// vector form: the ratios agree to the tolerance above, and the vector form is not the pow form
// bit for bit on every state (it is in use).
TEST(JointMovesForms, VectorProposalPassAgreesWithPow) {
  struct Case {
    const char* name;
    Move move;
    bool out_of_order;
  };
  const Case cases[] = {{"sigma2 with the imputed points", Move::Sigma2, false},
                        {"scale", Move::Scale, false},
                        {"shift, occasions out of order (whole pass)", Move::Shift, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jointt::Problem P;
    if (c.out_of_order) P.obs[1] = {0, 5, 2};
    mrbt::TestEnv te(1, 29);
    gsl_rng* exact = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(exact, 31);
    mrb::EulerPass pass_pow, pass_vec;
    pass_vec.set_vectorised(true);
    mrb::JointScratch sc_pow, sc_vec;
    sc_vec.proposal_pass.set_vectorised(true);
    int differing = 0;
    for (int n = 0; n < 500; ++n) {
      P.exact_draw(exact);
      for (int t = 0; t < 20; ++t) {
        double mag = 0.0;
        log_posterior(P, &mag);
        const Saved before(P);
        gsl_rng* twin = gsl_rng_clone(te.gsl);
        mrb::Env env_pow(te.env.host, te.ran, twin);
        mrb::JointState s = P.state();
        const double r_pow = run_move(c.move, env_pow, pass_pow, sc_pow, s);
        gsl_rng_free(twin);
        before.restore(P);
        s = P.state();
        const double r_vec = run_move(c.move, te.env, pass_vec, sc_vec, s);
        if (!std::isfinite(r_pow)) {
          ASSERT_EQ(r_pow, r_vec);
          continue;
        }
        // A proposal's terms are of the current state's size (the steps are moderate).
        ASSERT_NEAR(r_vec, r_pow, kRel * (2.0 * mag + 1.0)) << "draw " << n << " move " << t;
        differing += r_vec != r_pow;
      }
    }
    gsl_rng_free(exact);
    EXPECT_GT(differing, 0) << "the vector form gave pow's bits on every state";
  }
}

// The intercepts move with the drifts in vector form (the current path's along the spans, the
// rebuilt paths across subjects in lanes) against drift_at's: the same proposal gives the same
// ratio and, when both accept, the same rebuilt path, to the tolerance above. Nine subjects
// (the fixture's two repeated, with covariates differing between them), so that a group of
// lanes is full and one is not.
TEST(JointMovesForms, InterceptsRebuiltInLanesAgreeWithTheStepByStepForm) {
  double L[36] = {};
  const double sd[6] = {0.2, 0.5, 0.05, 0.2, 0.5, 0.05};
  for (int q = 0; q < 6; ++q) L[q * 7] = 0.5 * sd[q];
  for (bool covariates : {false, true}) {
    SCOPED_TRACE(covariates ? "covariates differing between subjects" : "covariates 0");
    jointt::Problem P;
    P.nsub = 9;
    P.obs.resize(9);
    for (int i = 2; i < 9; ++i) P.obs[static_cast<size_t>(i)] = P.obs[static_cast<size_t>(i % 2)];
    P.obs[8] = {0, 1, 4};  // a shorter span
    P.obsptr.clear();
    for (auto& o : P.obs) P.obsptr.push_back(o.data());
    P.nseg.assign(9, 2);
    const size_t npt = static_cast<size_t>(P.npt);
    P.Y.assign(9 * npt, 0.0);
    std::vector<double> tt(P.tt), dt(P.dt), U(P.U);
    P.tt.resize(9 * npt);
    P.dt.resize(9 * (npt - 1));
    P.U.resize(9 * (npt - 1) * static_cast<size_t>(P.nU));
    for (size_t i = 2; i < 9; ++i) {
      for (size_t k = 0; k < npt; ++k) P.tt[i * npt + k] = tt[(i % 2) * npt + k];
      for (size_t k = 0; k + 1 < npt; ++k) {
        P.dt[i * (npt - 1) + k] = dt[(i % 2) * (npt - 1) + k];
        for (int q = 0; q < P.nU; ++q)
          P.U[(i * (npt - 1) + k) * P.nU + q] = U[((i % 2) * (npt - 1) + k) * P.nU + q] * (1.0 + 0.05 * i);
      }
    }
    P.X.assign(9 * static_cast<size_t>(P.nX), 0.0);
    const size_t nocc = 9 * static_cast<size_t>(P.maxocc);
    std::vector<double> Yobs(P.Yobs);
    P.Yobs.assign(nocc * P.ny, 0.0);
    for (size_t i = 0; i < 9; ++i)
      for (int v = 0; v < P.maxocc; ++v)
        for (int m = 0; m < P.ny; ++m)
          P.Yobs[i * P.maxocc + v + m * nocc] = Yobs[(i % 2) * P.maxocc + v + m * 2 * P.maxocc] + 0.03 * i;
    P.eta.assign(nocc, 0.0);
    if (covariates) give_covariates(P);
    mrbt::TestEnv te(1, 37);
    gsl_rng* r = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(r, 41);
    mrb::JointScratch sc_pow, sc_vec, sc_kept;
    sc_vec.proposal_pass.set_vectorised(true);
    sc_kept.proposal_pass.set_vectorised(true);
    mrb::EulerPass pass_kept;
    pass_kept.set_vectorised(true);
    sc_kept.current_pass = &pass_kept;
    unsigned long long revision = 0;
    mrb::WorkerPool pool(3);
    int both = 0, differing = 0, moves = 0;
    for (int n = 0; n < 300; ++n) {
      // A state near the posterior's: Euler paths from the first points under the prior means.
      for (size_t i = 0; i < 9; ++i) {
        double* x = P.Y.data() + i * npt;
        x[0] = 0.3 - 0.1 * static_cast<double>(i);
        for (int k = 0; k < P.obs[i].back(); ++k) {
          const size_t q = i * (npt - 1) + k;
          const double b = mrb::first_component_drift(x + k, P.para.data(), P.X.data() + i * P.nX, P.U.data() + q * P.nU);
          x[k + 1] = x[k] + b * P.dt[q] + std::sqrt(P.para[42] * P.dt[q]) * gsl_ran_gaussian(r, 1.0);
        }
        for (int v = 0; v <= 2; ++v) P.eta[i * P.maxocc + v] = x[P.obs[i][static_cast<size_t>(v)]];
      }
      for (int t = 0; t < 10; ++t) {
        double mag = 0.0;
        log_posterior(P, &mag);
        const Saved before(P);
        gsl_rng* twin = gsl_rng_clone(te.gsl);
        mrb::Env env_pow(te.env.host, te.ran, twin);
        mrb::JointState s = P.state();
        const mrb::MoveOutcome a = mrb::intercepts_path_move(env_pow, sc_pow, s, 1.0, L, nullptr);
        const double r_pow = sc_pow.log_ratio;
        gsl_rng_free(twin);
        const Saved after_pow(P);
        // The vector form on the pool and on this thread alone: the same bits.
        before.restore(P);
        gsl_rng* twin2 = gsl_rng_clone(te.gsl);
        mrb::Env env_other(te.env.host, te.ran, twin2);
        s = P.state();
        mrb::intercepts_path_move(env_other, sc_vec, s, 1.0, L, t % 2 ? nullptr : &pool);
        const double r_other = sc_vec.log_ratio;
        gsl_rng_free(twin2);
        const Saved after_other(P);
        // The current drifts from the block moves' pass (kept for this revision, or computed
        // by it now): the same bits as computed along the spans.
        before.restore(P);
        gsl_rng* twin3 = gsl_rng_clone(te.gsl);
        mrb::Env env_kept(te.env.host, te.ran, twin3);
        s = P.state();
        s.revision = ++revision;
        if (t % 2) pass_kept.evaluate(s.view(s.Y), s.para);
        mrb::intercepts_path_move(env_kept, sc_kept, s, 1.0, L, nullptr);
        gsl_rng_free(twin3);
        ASSERT_TRUE(same_bits(sc_kept.log_ratio, r_other) || (std::isnan(r_other) && std::isnan(sc_kept.log_ratio)));
        for (size_t k = 0; k < P.Y.size(); ++k) ASSERT_TRUE(same_bits(P.Y[k], after_other.Y[k])) << "point " << k;
        before.restore(P);
        s = P.state();
        const mrb::MoveOutcome b = mrb::intercepts_path_move(te.env, sc_vec, s, 1.0, L, t % 2 ? &pool : nullptr);
        const double r_vec = sc_vec.log_ratio;
        ASSERT_TRUE(same_bits(r_vec, r_other) || (std::isnan(r_vec) && std::isnan(r_other)));
        for (size_t k = 0; k < P.Y.size(); ++k) ASSERT_TRUE(same_bits(P.Y[k], after_other.Y[k])) << "point " << k;
        ++moves;
        if (!std::isfinite(r_pow)) {
          ASSERT_EQ(r_pow, r_vec);
          continue;
        }
        ASSERT_NEAR(r_vec, r_pow, kRel * (mag + 1.0)) << "state " << n << " move " << t;
        differing += r_vec != r_pow;
        if (a.accepted && b.accepted) {
          ++both;
          double scale = 0.0;
          for (double y : after_pow.Y) scale = std::fmax(scale, std::fabs(y));
          for (size_t k = 0; k < P.Y.size(); ++k)
            ASSERT_NEAR(P.Y[k], after_pow.Y[k], kRel * (scale + 1.0)) << "point " << k;
          for (size_t k = 0; k < P.eta.size(); ++k)
            ASSERT_NEAR(P.eta[k], after_pow.eta[k], kRel * (scale + 1.0)) << "occasion " << k;
        }
      }
    }
    gsl_rng_free(r);
    EXPECT_GT(both, moves / 10) << "too few accepted moves to compare the rebuilt paths";
    EXPECT_GT(differing, 0) << "the vector form gave pow's bits on every state";
  }
}

}  // namespace
