// Tests of the block move: draw order replayed on a cloned generator, ratio, writes and console.
#include <gtest/gtest.h>
#include <gsl/gsl_cdf.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/likelihood.h"
#include "numeric/random.h"
#include "params/rwmh.h"
#include "params_fixture.h"
#include "support/test_support.h"

namespace {

using paramst::Block;
using paramst::ParamSet;
using paramst::PathData;
using paramst::run_move;

struct Rng {
  gsl_rng* r;
  explicit Rng(unsigned long seed) : r(gsl_rng_alloc(gsl_rng_mt19937)) { gsl_rng_set(r, seed); }
  explicit Rng(const Rng& o) : r(gsl_rng_clone(o.r)) {}
  ~Rng() { gsl_rng_free(r); }
  Rng& operator=(const Rng&) = delete;
};

bool same_state(const Rng& a, const Rng& b) {
  return gsl_rng_size(a.r) == gsl_rng_size(b.r) &&
         std::memcmp(gsl_rng_state(a.r), gsl_rng_state(b.r), gsl_rng_size(a.r)) == 0;
}

std::string dyn_line(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "DYN_sum1:%f\n", v);
  return buf;
}

// A lower-triangular proposal factor with non-zero entries everywhere below the diagonal, so that
// taking the block's submatrix (rows and columns in the order of blk) matters.
void dense_factor(ParamSet& ps) {
  for (int c = 0; c < 43; ++c)
    for (int r = 0; r < 43; ++r)
      ps.chol[r + 43 * c] = r < c ? 0.0 : (r == c ? 0.05 + 0.001 * r : 0.01 * std::sin(r + 3.0 * c));
}

// Unit direction from g fresh normals: Lb z / |Lb z| with Lb(r, q) = chol(blk[r], blk[q]).
std::vector<double> replay_direction(const ParamSet& ps, const Block& b, gsl_rng* r) {
  const int g = b.g();
  std::vector<double> z(g), v(g, 0.0);
  for (int q = 0; q < g; ++q) z[q] = gsl_ran_gaussian(r, 1.0);
  for (int a = 0; a < g; ++a)
    for (int q = 0; q < g; ++q) v[a] += ps.chol[b.blk[a] + 43 * b.blk[q]] * z[q];
  double n2 = 0.0;
  for (double x : v) n2 += x * x;
  for (double& x : v) x /= std::sqrt(n2);
  return v;
}

// Log-target of para with the block set to z; the likelihood value is appended to dyn. Each
// value comes from a pass of its own, without the memo the move's pass keeps.
double target_at(const PathData& pd, const ParamSet& ps, const Block& b, const double* z,
                 std::vector<double>* dyn) {
  mrbt::SilentHost quiet;
  mrb::EulerPass pass;
  std::vector<double> th = ps.para;
  for (int q = 0; q < b.g(); ++q) th[b.blk[q]] = z[q];
  const double L = mrb::printed_euler_loglik(quiet, pass, pd.view(), th.data());
  if (dyn) dyn->push_back(L);
  return L + mrb::log_prior_density(th.data(), ps.prior1.data(), ps.prior2.data(),
                                    ps.ptype.data(), ps.npara);
}

double log_sum_exp(const std::vector<double>& a) {
  double m = a[0];
  for (double x : a) m = std::max(m, x);
  double s = 0.0;
  for (double x : a) s += std::exp(x - m);
  return m + std::log(s);
}

struct Expected {
  bool accept;
  std::vector<double> block;  // the selected proposal
  std::vector<double> dyn;    // likelihood values in the order they are printed
};

// The multiple-try move written out from its definition: K trials from the current point x along
// e, one selected in proportion to pi(y_i) T(y_i -> x), K - 1 reference points from it plus x
// itself, acceptance when sum_i pi(y_i) T(y_i -> x) / sum_i pi(x_i) T(x_i -> y) exceeds u.
// T(a -> b) is the truncated normal density of the step from a to b: exp(-s^2 l^2/2) / N(a).
Expected replay(const PathData& pd, const ParamSet& ps, double s, const Block& b, gsl_rng* r, int K) {
  const int g = b.g();
  mrbt::SilentHost quiet;
  mrb::Ran2 unused;  // the truncated normals come from r
  mrb::Env env(quiet, unused, r);
  const std::vector<double> e = replay_direction(ps, b, r);
  std::vector<double> beta(g);
  for (int q = 0; q < g; ++q) beta[q] = ps.para[b.blk[q]];
  auto interval = [&](const std::vector<double>& z, double out[2]) {
    mrb::feasible_step_range(quiet,
                             mrb::ParaBlock{b.blk.data(), g, 0.0, b.Xblk.data(), b.ncon(),
                                            b.ctype.data(), b.cbound.data()},
                             z.data(), e.data(), 1e-8, out);
  };
  auto logN = [&](const double iv[2]) {
    return std::log(gsl_cdf_gaussian_P(iv[1], 1.0 / s) - gsl_cdf_gaussian_P(iv[0], 1.0 / s));
  };
  auto along = [&](const std::vector<double>& from, double l) {
    std::vector<double> z(g);
    for (int q = 0; q < g; ++q) z[q] = from[q] + l * e[q];
    return z;
  };
  Expected ex;
  double rx[2];
  interval(beta, rx);
  std::vector<std::vector<double>> ys;
  std::vector<double> lam, w, num;
  for (int i = 0; i < K; ++i) {
    lam.push_back(mrb::truncated_normal(env, s * rx[0], s * rx[1]) / s);
    ys.push_back(along(beta, lam[i]));
    double ri[2];
    interval(ys[i], ri);
    w.push_back(target_at(pd, ps, b, ys[i].data(), &ex.dyn));
    num.push_back(w[i] - 0.5 * s * s * lam[i] * lam[i] - logN(ri));
  }
  // Selection by one uniform on the cumulated weights (normalised by the largest log-target).
  double M1 = w[0];
  for (double x : w) M1 = std::max(M1, x);
  std::vector<double> cum(1, 0.0);
  for (int i = 0; i < K; ++i) cum.push_back(cum.back() + std::exp(num[i] - M1));
  const double t = gsl_rng_uniform(r) * cum[K];
  int j = 0;
  for (int i = 0; i < K; ++i)
    if (cum[i] < t && t < cum[i + 1]) { j = i; break; }
  const std::vector<double>& y = ys[j];
  double ry[2];
  interval(y, ry);
  std::vector<double> den(K);
  std::vector<double> dyn_x;
  den[K - 1] = target_at(pd, ps, b, beta.data(), &ex.dyn) - 0.5 * s * s * lam[j] * lam[j] - logN(rx);
  for (int i = 0; i < K - 1; ++i) {
    const double l = mrb::truncated_normal(env, s * ry[0], s * ry[1]) / s;
    const std::vector<double> xr = along(y, l);
    double ri[2];
    interval(xr, ri);
    den[i] = target_at(pd, ps, b, xr.data(), &ex.dyn) - 0.5 * s * s * l * l - logN(ri);
  }
  const double u = gsl_rng_uniform(r);
  ex.accept = std::exp(log_sum_exp(num) - log_sum_exp(den)) > u;
  ex.block = y;
  return ex;
}

// The console, generators, Euler pass and scratch of a sequence of moves, as one analysis has
// them: the pass keeps its memo from move to move.
struct Session {
  mrbt::ConsoleCapture con;
  paramst::Mover mover{con, nullptr};
};

// Checks one call of the move (in the session, drawing from rng) against the replay on a clone
// of its generator; the replay evaluates every target afresh.
void check_against_replay(const PathData& pd, ParamSet& ps, double s, const Block& b, Rng& rng,
                          int K, int* accepted, Session& session) {
  Rng clone(rng);
  const Expected ex = replay(pd, ps, s, b, clone.r, K);
  const std::vector<double> before = ps.para;
  session.con.clear();
  session.mover.env.gsl = rng.r;
  const int res = session.mover.move(pd, ps, b.move_block(s), ps.para.data(), K);
  const std::string text = session.con.text();
  EXPECT_TRUE(same_state(rng, clone)) << "the move took a different number of draws";
  EXPECT_EQ(res, ex.accept ? 1 : 0);
  std::string lines;
  for (double v : ex.dyn) lines += dyn_line(v);
  lines += ex.accept ? "Accept\n" : "Reject\n";
  EXPECT_EQ(text, lines);
  std::vector<bool> in_block(43, false);
  for (int q = 0; q < b.g(); ++q) in_block[b.blk[q]] = true;
  for (int k = 0; k < 43; ++k) {
    if (!in_block[k] || !ex.accept) {
      EXPECT_EQ(ps.para[k], before[k]) << "element " << k;
    }
  }
  if (ex.accept) {
    for (int q = 0; q < b.g(); ++q) EXPECT_REL_NEAR(ps.para[b.blk[q]], ex.block[q], 1e-13);
  }
  *accepted += res;
}

// Move 7's block: the variance rate (kept >= 0) with the two target intercepts.
Block rate_block() { return Block{{42, 7, 28}, {1.0, 0.0, 0.0}, {1}, {0.0}}; }

TEST(constrained_block_move, UnconstrainedBlockIsARandomWalkAlongTheDirection) {
  // No rows: the step is a plain normal draw with sd 1/s (the truncation at +-1e9 never acts),
  // both normalisers are 1, and the ratio is exp(target(y) - target(x)).
  PathData pd(true);
  ParamSet ps;
  dense_factor(ps);
  for (int k = 7; k < 14; ++k) ps.prior2[k] = 0.02;  // tight priors: both outcomes occur
  const Block b{{7, 8, 9, 10, 11, 12, 13}, {}, {}, {}};
  const double s = 5.0;
  int accepted = 0;
  const int calls = 60;
  for (int call = 0; call < calls; ++call) {
    Rng rng(1000 + call);
    Rng clone(rng);
    const std::vector<double> e = replay_direction(ps, b, clone.r);
    const double lambda = gsl_ran_gaussian(clone.r, 1.0) / s;
    std::vector<double> beta(7), y(7);
    for (int q = 0; q < 7; ++q) {
      beta[q] = ps.para[b.blk[q]];
      y[q] = beta[q] + lambda * e[q];
    }
    gsl_rng_uniform(clone.r);  // selection among one trial
    const double u = gsl_rng_uniform(clone.r);
    std::vector<double> dyn;
    const double ty = target_at(pd, ps, b, y.data(), &dyn);
    const double tx = target_at(pd, ps, b, beta.data(), &dyn);
    const bool accept = std::exp(ty - tx) > u;

    const std::vector<double> before = ps.para;
    std::string text;
    int res;
    {
      mrbt::ConsoleCapture con;
      res = run_move(pd, ps, s, b, con, rng.r, 1);
      text = con.text();
    }
    ASSERT_TRUE(same_state(rng, clone));
    ASSERT_EQ(res, accept ? 1 : 0);
    EXPECT_EQ(text, dyn_line(dyn[0]) + dyn_line(dyn[1]) + (accept ? "Accept\n" : "Reject\n"));
    for (int k = 0; k < 43; ++k) {
      if (accept && k >= 7 && k < 14)
        EXPECT_REL_NEAR(ps.para[k], y[k - 7], 1e-13);
      else
        EXPECT_EQ(ps.para[k], before[k]);
    }
    accepted += res;
  }
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, calls);
}

TEST(constrained_block_move, ConstrainedMovesMatchTheReplay) {
  PathData pd(true);
  ParamSet ps;
  dense_factor(ps);
  ps.para[42] = 0.03;  // close to its bound: the truncation and both normalisers matter
  ps.prior1[42] = 0.1;
  ps.prior2[42] = 0.01;
  ps.prior2[7] = ps.prior2[28] = 0.05;
  const Block b = rate_block();
  // Two subject-style rows on the first group, one of them with code -1 and a bound.
  const Block b1{{0, 1, 2, 3, 4, 5, 6},
                 {1.0, 1.0, 0.5, -1.0, 0.0, 0.2, 0.3, 0.0, 0.0, 0.1, 0.0, 0.0, 0.0, 0.0},
                 {1, -1},
                 {0.0, 1.0}};
  for (int K : {1, 2, 3}) {
    SCOPED_TRACE("K = " + std::to_string(K));
    int accepted = 0, calls = 0;
    Session session;
    for (int call = 0; call < 40; ++call) {
      Rng rng(77 + 13 * call + K);
      check_against_replay(pd, ps, 5.0, b, rng, K, &accepted, session);
      check_against_replay(pd, ps, 0.5, b1, rng, K, &accepted, session);
      calls += 2;
      ASSERT_FALSE(HasFailure());
    }
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, calls);
    EXPECT_GE(ps.para[42], 0.0);
  }
}

TEST(constrained_block_move, SameGeneratorStateGivesTheSameMoveAndLines) {
  PathData pd(true);
  ParamSet ps;
  const Block b = rate_block();
  for (int K : {1, 3}) {
    for (int seed = 1; seed <= 10; ++seed) {
      Rng a(seed);
      Rng c(a);
      std::vector<double> pa = ps.para, pc = ps.para;
      std::string ta, tc;
      int ra, rc;
      {
        mrbt::ConsoleCapture con;
        ra = run_move(pd, ps, 5.0, b, con, a.r, K, pa.data());
        ta = con.text();
      }
      {
        mrbt::ConsoleCapture con;
        rc = run_move(pd, ps, 5.0, b, con, c.r, K, pc.data());
        tc = con.text();
      }
      EXPECT_EQ(ra, rc);
      EXPECT_EQ(ta, tc);
      EXPECT_EQ(std::memcmp(pa.data(), pc.data(), pa.size() * sizeof(double)), 0);
      EXPECT_TRUE(same_state(a, c));
    }
  }
}

TEST(constrained_block_move, FlatTargetAcceptsAndRewritesOnlyTheBlock) {
  // Flat prior, no observed segments, no rows: the ratio is exactly 1 and every move is accepted.
  PathData pd(false);
  ParamSet ps;
  for (double& t : ps.ptype) t = 0.0;
  const Block b{{35, 36, 37, 38, 39, 40, 41}, {}, {}, {}};
  Rng rng(5);
  for (int call = 0; call < 50; ++call) {
    const std::vector<double> before = ps.para;
    std::string text;
    {
      mrbt::ConsoleCapture con;
      ASSERT_EQ(run_move(pd, ps, 5.0, b, con, rng.r, 1), 1);
      text = con.text();
    }
    EXPECT_EQ(text, "DYN_sum1:-0.000000\nDYN_sum1:-0.000000\nAccept\n");
    int moved = 0;
    for (int k = 0; k < 43; ++k) {
      if (k >= 35 && k <= 41)
        moved += ps.para[k] != before[k];
      else
        EXPECT_EQ(ps.para[k], before[k]);
    }
    EXPECT_EQ(moved, 7);
  }
}

TEST(constrained_block_move, RatioThatIsNotANumberRejects) {
  PathData pd(true);
  ParamSet ps;
  ps.para[5] = std::nan("");  // outside the block, but its normal prior term makes both targets NaN
  const Block b{{7, 8, 9, 10, 11, 12, 13}, {}, {}, {}};
  Rng rng(9);
  for (int call = 0; call < 20; ++call) {
    const std::vector<double> before = ps.para;
    std::string text;
    {
      mrbt::ConsoleCapture con;
      EXPECT_EQ(run_move(pd, ps, 5.0, b, con, rng.r, 1), 0);
      text = con.text();
    }
    EXPECT_EQ(text.substr(text.size() - 7), "Reject\n");
    EXPECT_EQ(std::memcmp(before.data(), ps.para.data(), 43 * sizeof(double)), 0);
  }
}

// The move tells its caller when the current point's target is not a number (and rejects);
// a number clears the flag again.
TEST(constrained_block_move, ReportsACurrentTargetThatIsNotANumber) {
  PathData pd(true);
  ParamSet ps;
  const Block b{{7, 8, 9, 10, 11, 12, 13}, {}, {}, {}};
  Rng rng(9);
  mrbt::SilentHost host;
  paramst::Mover m(host, rng.r);
  m.move(pd, ps, b.move_block(5.0), ps.para.data(), 1);
  EXPECT_FALSE(m.scratch.current_target_nan);
  ps.para[5] = std::nan("");
  EXPECT_EQ(m.move(pd, ps, b.move_block(5.0), ps.para.data(), 1), 0);
  EXPECT_TRUE(m.scratch.current_target_nan);
  ps.para[5] = 0.0;
  m.move(pd, ps, b.move_block(5.0), ps.para.data(), 1);
  EXPECT_FALSE(m.scratch.current_target_nan);
}

TEST(constrained_block_move, RowWithoutDirectionIsReportedAtEveryInterval) {
  // An all-zero row has a zero product with every direction: each interval (current point, each
  // trial, the selected point, each reference point: 2K + 1 of them) prints the diagnostics and
  // the move goes on unconstrained.
  PathData pd(false);
  ParamSet ps;
  const Block b{{42, 7, 28}, {0.0, 0.0, 0.0}, {1}, {0.0}};
  for (int K : {1, 2, 4}) {
    Rng rng(31 + K);
    std::string text;
    {
      mrbt::ConsoleCapture con;
      run_move(pd, ps, 5.0, b, con, rng.r, K);
      text = con.text();
    }
    const std::string head = "range_sol2 error: denominator 0!\n42 7 28 \nX:\n";
    int count = 0;
    for (std::size_t p = text.find(head); p != std::string::npos; p = text.find(head, p + 1)) ++count;
    EXPECT_EQ(count, 2 * K + 1);
    EXPECT_NE(text.find("0.000000 0.000000 0.000000 \n"), std::string::npos);
  }
}

TEST(constrained_block_move, EmptyIntervalEndsTheMoveWithTheTruncationError) {
  // beta[0] >= 0 and beta[0] <= 0 at beta[0] = 0: the shrunk interval is empty.
  PathData pd(false);
  ParamSet ps;
  ps.para[42] = 0.0;
  const Block b{{42, 7, 28}, {1.0, 1.0, 0.0, 0.0, 0.0, 0.0}, {1, -1}, {0.0, 0.0}};
  Rng rng(3);
  mrbt::ConsoleCapture con;
  try {
    run_move(pd, ps, 5.0, b, con, rng.r, 1);
    FAIL() << "no error";
  } catch (const mrb::Error& err) {
    EXPECT_STREQ(err.what(), "Error: as>bl\n");
    EXPECT_EQ(err.id(), "mrbridge:trunom");
  }
  EXPECT_EQ(con.text().rfind("as=", 0), 0u);
  EXPECT_EQ(ps.para[42], 0.0);
}

}  // namespace
