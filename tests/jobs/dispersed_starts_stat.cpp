// The value of dispersed starts: on a posterior with two mirror-image modes, chains started at one
// point report R-hat < 1.01 without having seen the second mode, and the same run from the prior
// (--init prior, the same seeds) flags it.
//
// The fixture is a property of the posterior, not of a seed. The informative design (20
// subjects x 6 occasions, one resolution) with every loading free and their prior means 0, the
// first latent value of every path fixed at 0, the drift intercepts of the rates and exponents
// and the diffusion rate held by priors of sd 0.001 at their true values: the likelihood and
// the priors are then unchanged by (loadings, path, targets) -> -(loadings, path, targets), so
// the posterior has two modes of exactly equal mass, lambda[1] about +0.98 and about -0.98,
// each of sd about 0.12 (measured: 4 chains x 1000 draws in one mode). Between them every
// loading must pass through 0 while the whole path turns over; no move of either sampler does
// that, and no chain of the measurements below ever crossed. Within a mode everything mixes fast
// (bulk ESS of every judged row over 1000 in 4 x 1000 draws), so one-point chains agree with
// each other and R-hat has nothing to see: the spread of lambda[1] along the posterior (its
// marginal sd, 0.98 between the modes) is about 8 times the distance a chain moves in the run
// (its within-mode sd, 0.12), and the chains never leave their half.
//
// The prior starts draw the loadings with either sign; a chain then settles in one mode or the
// other (6 of 16 chains of one measured run in the negative mode). R-hat flags the run when its
// chains are not all in one mode: with 8 chains and a share p of about 0.4 in one mode, they all
// agree with probability p^8 + (1-p)^8 < 0.02 for every p in [0.3, 0.7], so a fixed seed flags
// it with probability above 0.98 by the posterior alone. A flagged run's R-hat on lambda[1] is
// then about sqrt(1 + (0.98 / 0.12)^2 * 4 p (1 - p)) >= 1.5: the threshold 1.01 is far away.
// Measured with 4 chains, 1000 draws, seeds 1-4: one-point max R-hat 1.002-1.003, prior-started
// 1.53-1.74.
//
// What must hold, for each of three base seeds (each chain's seed follows from it):
//  - the one-point run (--init input) has max R-hat < 1.01 over the judged rows (the verdict's
//    worst R-hat), and every chain's lambda[1] stays positive: it has not seen the second mode;
//  - the prior-started run has R-hat >= 1.01 on lambda[1], chains in both modes, and the
//    between-chain sd of lambda[1]'s chain means is at least 5 times the one-point run's (the
//    two modes give about 0.98 * 2 sqrt(p(1 - p)) >= 0.9; the one-point chain means differ by
//    their Monte Carlo error, about 0.12 / sqrt(1000 / 4) < 0.01, so 5 times is a very loose bound).
// Cost: 6 runs of 8 chains x 2000 iterations of a small input, about 30 s on 4 cores.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "mat/simulate.h"
#include "posterior/summary.h"
#include "posterior/verdict.h"
#include "support/test_support.h"

namespace {

std::string q(const std::string& s) { return "'" + s + "'"; }

constexpr int kChains = 8;

// The mirror fixture (see the top of the file), written to path.
void write_mirror_fixture(const std::string& path) {
  mrb::SimConfig c;
  c.subjects = 20;
  c.occasions = 6;
  c.steps = 2;
  c.resolutions = 1;
  c.iterations = 2000;
  c.burn_in = 1000;
  c.seed = 1;
  mrb::Simulation s = mrb::simulate(c);
  const std::size_t nsub = static_cast<std::size_t>(c.subjects), npara = 43;
  const std::size_t npt0 = s.data[0].values.size() / nsub;
  const std::size_t maxocc = s.data[20].values.size() / nsub;
  for (double& v : s.data[10].values) v = 1.0;  // data{11}: every loading free
  for (double& v : s.data[17].values) v = 0.0;  // data{18}: loading prior means 0
  // data{7}: the rates' and exponents' intercepts and the diffusion rate held near their truth
  // (normal, sd 0.001), and started there (data{2}); the targets keep their N(0, 4) priors.
  const std::pair<std::size_t, double> held[] = {{0, mrb::SimTruth::rate1},     {14, mrb::SimTruth::exponent1},
                                                 {21, mrb::SimTruth::rate2},    {35, mrb::SimTruth::exponent2},
                                                 {42, mrb::SimTruth::diffusion}};
  for (const auto& h : held) {
    s.data[6].values[h.first] = h.second;
    s.data[6].values[h.first + npara] = 1e-6;
    s.data[6].values[h.first + 2 * npara] = 1.0;
    s.data[1].values[h.first] = h.second;
  }
  // Every path's first latent value, which no update moves, at 0: the mirror of the path is 0 too.
  for (std::size_t i = 0; i < nsub; ++i) {
    s.data[0].values[i * npt0] = 0.0;
    s.data[20].values[i * maxocc] = 0.0;
  }
  mrb::write_simulation("simulate", path, s, mrb::MatFormat::V7);
}

double mean_of(const std::vector<double>& x) {
  double m = 0;
  for (double v : x) m += v;
  return m / static_cast<double>(x.size());
}

double sd_of(const std::vector<double>& x) {
  const double m = mean_of(x);
  double ss = 0;
  for (double v : x) ss += (v - m) * (v - m);
  return std::sqrt(ss / static_cast<double>(x.size() - 1));
}

struct RunView {
  mrb::ConvergenceVerdict verdict;
  double rhat_lambda1 = 0;
  std::vector<double> chain_means;  // lambda[1] per chain
  double chain_min = 0;             // smallest draw of lambda[1] over every chain
};

RunView look(const std::string& dir, const std::string& input) {
  RunView v;
  const mrb::SummarySource src = mrb::load_summary_source(dir, input);
  const mrb::ParamTable t = mrb::summarise_resolution(src, 0);
  v.verdict = mrb::judge_convergence(t);
  for (const mrb::ParamRow& r : t.rows)
    if (r.name == "lambda[1]") v.rhat_lambda1 = r.d.rhat;
  const mrb::Chains ch = mrb::column_draws(src, 0, mrb::Block::Lamb, 0);
  v.chain_min = INFINITY;
  for (const auto& c : ch) {
    v.chain_means.push_back(mean_of(c));
    for (double x : c) v.chain_min = std::min(v.chain_min, x);
  }
  return v;
}

TEST(DispersedStarts, OnePointChainsLookConvergedOnAMirrorPosteriorAndPriorStartsFlagIt) {
  const std::string base = mrbt::make_temp_dir("dispersed");
  const std::string in = base + "/mirror.mat";
  write_mirror_fixture(in);
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RunView view[2];
    const char* inits[2] = {"input", "prior"};
    for (int k = 0; k < 2; ++k) {
      const std::string dir = base + "/" + inits[k] + "-" + std::to_string(seed);
      const mrbt::CommandResult r = mrbt::run_command(q(mrbt::runner_path()) + " run " + q(in) + " --chains " +
                                                      std::to_string(kChains) + " --jobs 4 --init " + inits[k] +
                                                      " --seed " + std::to_string(seed) + " --dir " + q(dir));
      ASSERT_EQ(r.exit_status, 0) << r.err;
      view[k] = look(dir, in);
      ASSERT_EQ(view[k].chain_means.size(), static_cast<std::size_t>(kChains));
    }
    const RunView& one = view[0];
    const RunView& prior = view[1];
    // One point: every judged row below 1.01, and no chain ever in the negative mode.
    EXPECT_LT(one.verdict.worst_rhat, mrb::kVerdictRhat) << one.verdict.worst_rhat_name;
    EXPECT_GT(one.chain_min, 0.0);
    // From the prior: flagged on the quantity that tells the modes apart, chains in both.
    EXPECT_GE(prior.rhat_lambda1, mrb::kVerdictRhat);
    EXPECT_FALSE(prior.verdict.converged);
    int negative = 0;
    for (double m : prior.chain_means) negative += m < 0.0;
    EXPECT_GT(negative, 0);
    EXPECT_LT(negative, kChains);
    // The one-point run has not mixed: its chains' spread is a small part of the posterior's.
    EXPECT_GE(sd_of(prior.chain_means), 5.0 * sd_of(one.chain_means))
        << "prior " << sd_of(prior.chain_means) << ", one point " << sd_of(one.chain_means);
    std::printf("seed %d: one point max R-hat %.4f (%s), chain-mean sd %.4f; prior R-hat(lambda[1]) %.4f, "
                "%d of %d chains negative, chain-mean sd %.4f\n",
                seed, one.verdict.worst_rhat, one.verdict.worst_rhat_name.c_str(), sd_of(one.chain_means),
                prior.rhat_lambda1, negative, kChains, sd_of(prior.chain_means));
  }
  std::error_code ec;
  std::filesystem::remove_all(base, ec);
}

}  // namespace
