// Statistical tests of the joint moves: each leaves the joint posterior of the small problem in
// joint_fixture.h invariant.
//
// Method: N independent exact draws of the posterior (rejection sampling, joint_fixture.h);
// each is moved m times by the move alone, and every statistic f is recorded before and after.
// Under invariance the paired difference f(after) - f(before) has mean 0; the pairs are
// independent, so its standard error is sd / sqrt(N) exactly. A check passes when
// |mean difference| <= 4.5 se (two-sided false-alarm probability about 7e-6 per check; about 40
// checks). Moving a draw m times along the move's fibre (the moves hold their innovations fixed)
// lets a wrong ratio or Jacobian pull the draws toward a wrong fibre law, which the
// differences show far beyond that tolerance; every test also requires the move to be accepted
// often enough to have that power.
#include <gtest/gtest.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "params/joint_fixture.h"
#include "params/innovation_move.h"
#include "params/joint_moves.h"
#include "support/test_support.h"

namespace {

constexpr double kZ = 4.5;

struct Stat {
  std::string name;
  std::function<double(const jointt::Problem&)> f;
  double sum = 0, sum2 = 0;
};

double occ(const jointt::Problem& P, int i, int v) {
  return P.eta[static_cast<std::size_t>(i) * P.maxocc + v];
}
double pt(const jointt::Problem& P, int i, int k) {
  return P.Y[static_cast<std::size_t>(i) * P.npt + k];
}

using Move = std::function<mrb::MoveOutcome(mrb::Env&, mrb::EulerPass&, mrb::JointScratch&,
                                            mrb::JointState&)>;

// Draws N exact states, moves each m times with `move`, checks the paired differences; with
// the Euler passes (and the intercepts move's drifts) in pow form or in vector form.
void check_invariance_in(const std::string& what, unsigned long seed, int N, int m, const Move& move,
                         std::vector<Stat> stats, double min_acceptance, bool vectorised) {
  jointt::Problem P;
  mrbt::TestEnv te(1, seed);
  mrb::EulerPass pass;
  mrb::JointScratch sc;
  pass.set_vectorised(vectorised);
  sc.proposal_pass.set_vectorised(vectorised);
  gsl_rng* exact = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(exact, seed + 1);
  long long tried = 0, accepted = 0;
  std::vector<double> before(stats.size());
  for (int n = 0; n < N; ++n) {
    P.exact_draw(exact);
    for (std::size_t j = 0; j < stats.size(); ++j) before[j] = stats[j].f(P);
    mrb::JointState s = P.state();
    for (int t = 0; t < m; ++t) {
      const mrb::MoveOutcome o = move(te.env, pass, sc, s);
      ++tried;
      accepted += o.accepted;
    }
    for (std::size_t j = 0; j < stats.size(); ++j) {
      const double d = stats[j].f(P) - before[j];
      stats[j].sum += d;
      stats[j].sum2 += d * d;
    }
  }
  gsl_rng_free(exact);
  const double rate = static_cast<double>(accepted) / static_cast<double>(tried);
  EXPECT_GE(rate, min_acceptance) << what << ": too few accepted moves for the test to have power";
  EXPECT_LE(rate, 0.95) << what << ": the move hardly moves";
  for (const Stat& st : stats) {
    const double mean = st.sum / N;
    const double sd = std::sqrt((st.sum2 - st.sum * st.sum / N) / (N - 1));
    const double se = sd / std::sqrt(static_cast<double>(N));
    EXPECT_GT(sd, 0.0) << what << ", " << st.name << ": the move never changed it";
    EXPECT_LE(std::fabs(mean), kZ * se)
        << what << ", " << st.name << ": mean change " << mean << ", standard error " << se;
  }
}

// Both forms, on draws of their own.
void check_invariance(const char* what, unsigned long seed, int N, int m, const Move& move,
                      const std::vector<Stat>& stats, double min_acceptance) {
  check_invariance_in(std::string(what) + " (pow)", seed, N, m, move, stats, min_acceptance, false);
  check_invariance_in(std::string(what) + " (vector form)", seed + 1000, N, m, move, stats, min_acceptance, true);
}

TEST(JointMovesStat, Sigma2WithImputedPointsKeepsThePosterior) {
  std::vector<Stat> stats = {
      {"sigma2", [](const jointt::Problem& P) { return P.para[42]; }},
      {"sigma2 squared", [](const jointt::Problem& P) { return P.para[42] * P.para[42]; }},
      {"log sigma2", [](const jointt::Problem& P) { return std::log(P.para[42]); }},
      {"interior point 0/1", [](const jointt::Problem& P) { return pt(P, 0, 1); }},
      {"interior point 0/5", [](const jointt::Problem& P) { return pt(P, 0, 5); }},
      {"interior point 1/3 squared", [](const jointt::Problem& P) { return pt(P, 1, 3) * pt(P, 1, 3); }},
      {"squared increment 0/1-2",
       [](const jointt::Problem& P) { return std::pow(pt(P, 0, 2) - pt(P, 0, 1), 2); }},
      {"squared increment 1/3-4",
       [](const jointt::Problem& P) { return std::pow(pt(P, 1, 4) - pt(P, 1, 3), 2); }},
      {"sigma2 x point 1/4", [](const jointt::Problem& P) { return P.para[42] * pt(P, 1, 4); }},
  };
  check_invariance(
      "sigma2 with the imputed points", 101, 20000, 10,
      [](mrb::Env& env, mrb::EulerPass& pass, mrb::JointScratch& sc, mrb::JointState& s) {
        return mrb::sigma2_path_move(env, pass, sc, s, 0.5);
      },
      stats, 0.3);
}

TEST(JointMovesStat, InterceptsWithThePathKeepThePosterior) {
  // Proposal factor: the prior sds of the six intercepts, scaled down.
  double L[36] = {};
  const double sd[6] = {0.2, 0.5, 0.05, 0.2, 0.5, 0.05};
  for (int q = 0; q < 6; ++q) L[q * 7] = sd[q];
  L[1] = 0.1;  // a correlated direction (rate1 with target1)
  std::vector<Stat> stats;
  for (int j = 0; j < 6; ++j) {
    const int k = mrb::kInterceptIndex[j];
    stats.push_back({"intercept " + std::to_string(k), [k](const jointt::Problem& P) { return P.para[k]; }});
    stats.push_back({"intercept " + std::to_string(k) + " squared",
                     [k](const jointt::Problem& P) { return P.para[k] * P.para[k]; }});
  }
  stats.push_back({"occasion 0/2", [](const jointt::Problem& P) { return occ(P, 0, 2); }});
  stats.push_back({"occasion 1/1 squared", [](const jointt::Problem& P) { return occ(P, 1, 1) * occ(P, 1, 1); }});
  stats.push_back({"imputed point 0/4", [](const jointt::Problem& P) { return pt(P, 0, 4); }});
  stats.push_back({"rate1 x occasion 0/1", [](const jointt::Problem& P) { return P.para[0] * occ(P, 0, 1); }});
  stats.push_back({"target2 x occasion 1/2", [](const jointt::Problem& P) { return P.para[28] * occ(P, 1, 2); }});
  check_invariance(
      "intercepts with the path", 202, 20000, 10,
      [&L](mrb::Env& env, mrb::EulerPass&, mrb::JointScratch& sc, mrb::JointState& s) {
        const mrb::MoveOutcome o = mrb::intercepts_path_move(env, sc, s, 0.6, L, nullptr);
        // eta mirrors the occasions of the path after every move
        for (int i = 0; i < s.nsub; ++i)
          for (int v = 1; v <= s.nseg[i]; ++v)
            EXPECT_EQ(s.eta[i * s.maxocc + v], s.Y[i * s.npt + s.obsidx[i][v]]);
        return o;
      },
      stats, 0.2);
}

TEST(JointMovesStat, InterceptsWithBridgeInnovationsKeepThePosterior) {
  // As the intercepts with the path, with the guided construct's innovations held; at the
  // regularisation 0 (the modified diffusion bridge) and 0.7.
  double L[36] = {};
  const double sd[6] = {0.2, 0.5, 0.05, 0.2, 0.5, 0.05};
  for (int q = 0; q < 6; ++q) L[q * 7] = sd[q];
  L[1] = 0.1;
  L[4 + 6 * 3] = -0.1;  // rate2 with target2
  std::vector<Stat> stats;
  for (int j = 0; j < 6; ++j) {
    const int k = mrb::kInterceptIndex[j];
    stats.push_back({"intercept " + std::to_string(k), [k](const jointt::Problem& P) { return P.para[k]; }});
    stats.push_back({"intercept " + std::to_string(k) + " squared",
                     [k](const jointt::Problem& P) { return P.para[k] * P.para[k]; }});
  }
  stats.push_back({"occasion 0/2", [](const jointt::Problem& P) { return occ(P, 0, 2); }});
  stats.push_back({"occasion 1/1 squared", [](const jointt::Problem& P) { return occ(P, 1, 1) * occ(P, 1, 1); }});
  stats.push_back({"imputed point 0/4", [](const jointt::Problem& P) { return pt(P, 0, 4); }});
  stats.push_back({"imputed point 1/3 squared", [](const jointt::Problem& P) { return pt(P, 1, 3) * pt(P, 1, 3); }});
  stats.push_back({"rate1 x occasion 0/1", [](const jointt::Problem& P) { return P.para[0] * occ(P, 0, 1); }});
  stats.push_back({"target2 x occasion 1/2", [](const jointt::Problem& P) { return P.para[28] * occ(P, 1, 2); }});
  stats.push_back({"exponent1 x point 0/2", [](const jointt::Problem& P) { return P.para[14] * pt(P, 0, 2); }});
  for (const double reg : {0.0, 0.7}) {
    check_invariance(
        reg == 0.0 ? "intercepts with bridge innovations, reg 0" : "intercepts with bridge innovations, reg 0.7",
        reg == 0.0 ? 505 : 606, 20000, 10,
        [&L, reg](mrb::Env& env, mrb::EulerPass&, mrb::JointScratch& sc, mrb::JointState& s) {
          mrb::InnovationStep step;
          step.scale = 0.8;
          step.L = L;
          step.reg = reg;
          const mrb::MoveOutcome o = mrb::intercepts_bridge_move(env, sc, s, step);
          for (int i = 0; i < s.nsub; ++i)
            for (int v = 1; v <= s.nseg[i]; ++v)
              EXPECT_EQ(s.eta[i * s.maxocc + v], s.Y[i * s.npt + s.obsidx[i][v]]);
          return o;
        },
        stats, 0.2);
  }
}

TEST(JointMovesStat, ShiftKeepsThePosterior) {
  std::vector<Stat> stats = {
      {"target1", [](const jointt::Problem& P) { return P.para[7]; }},
      {"target2 squared", [](const jointt::Problem& P) { return P.para[28] * P.para[28]; }},
      {"mu1", [](const jointt::Problem& P) { return P.mu[1]; }},
      {"mu1 squared", [](const jointt::Problem& P) { return P.mu[1] * P.mu[1]; }},
      {"occasion 0/1", [](const jointt::Problem& P) { return occ(P, 0, 1); }},
      {"point 1/3", [](const jointt::Problem& P) { return pt(P, 1, 3); }},
      {"mu1 x occasion 1/2", [](const jointt::Problem& P) { return P.mu[1] * occ(P, 1, 2); }},
      {"target1 x mu1", [](const jointt::Problem& P) { return P.para[7] * P.mu[1]; }},
      {"first step 0", [](const jointt::Problem& P) { return std::pow(pt(P, 0, 1) - pt(P, 0, 0), 2); }},
  };
  check_invariance(
      "shift", 303, 20000, 10,
      [](mrb::Env& env, mrb::EulerPass& pass, mrb::JointScratch& sc, mrb::JointState& s) {
        return mrb::shift_move(env, pass, sc, s, 0.3);
      },
      stats, 0.2);
}

TEST(JointMovesStat, ScaleKeepsThePosterior) {
  std::vector<Stat> stats = {
      {"sigma2", [](const jointt::Problem& P) { return P.para[42]; }},
      {"log sigma2", [](const jointt::Problem& P) { return std::log(P.para[42]); }},
      {"Lamb1", [](const jointt::Problem& P) { return P.Lamb[1]; }},
      {"Lamb1 squared", [](const jointt::Problem& P) { return P.Lamb[1] * P.Lamb[1]; }},
      {"rate1", [](const jointt::Problem& P) { return P.para[0]; }},
      {"rate2 squared", [](const jointt::Problem& P) { return P.para[21] * P.para[21]; }},
      {"target1", [](const jointt::Problem& P) { return P.para[7]; }},
      {"target2", [](const jointt::Problem& P) { return P.para[28]; }},
      {"occasion 0/2", [](const jointt::Problem& P) { return occ(P, 0, 2); }},
      {"occasion 1/1 squared", [](const jointt::Problem& P) { return occ(P, 1, 1) * occ(P, 1, 1); }},
      {"Lamb1 x occasion 0/1", [](const jointt::Problem& P) { return P.Lamb[1] * occ(P, 0, 1); }},
      {"sigma2 x Lamb1 squared", [](const jointt::Problem& P) { return P.para[42] * P.Lamb[1] * P.Lamb[1]; }},
  };
  check_invariance(
      "scale", 404, 20000, 10,
      [](mrb::Env& env, mrb::EulerPass& pass, mrb::JointScratch& sc, mrb::JointState& s) {
        return mrb::scale_move(env, pass, sc, s, 0.15);
      },
      stats, 0.2);
}

}  // namespace
