// The demo: the built-in example simulated into DIR/input.mat, its chains run as 'run --chains'
// runs them, and the last resolution's posterior beside the true values, with a verdict.
#include "jobs/demo.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "base/usage.h"
#include "driver/sampler.h"
#include "jobs/chains.h"
#include "mat/matfile.h"
#include "mat/simulate.h"
#include "posterior/diagnostics.h"
#include "posterior/results.h"
#include "posterior/summary.h"
#include "posterior/verdict.h"

namespace mrb {

namespace {

// The built-in example, sized by measurement so that its four chains, started from the prior,
// end converged within two minutes on two cores (README.md's timing table). One resolution:
// the data are simulated on its grid, so it is the exact model of the data; a second, finer
// resolution would double the cost of every iteration and need longer chains.
SimConfig demo_config(int iterations) {
  SimConfig c;
  c.subjects = 40;
  c.occasions = 8;
  c.steps = 2;
  c.resolutions = 1;
  c.iterations = iterations;
  c.burn_in = iterations / 2;
  c.seed = 1;
  c.informative_design = true;
  return c;
}

// The options of 'run' that every chain gets: those of 'run --chains K' without --sampler
// (the efficient sampler with the vector pass and the binary path store), or with --sampler
// standard; each chain starts from its own draw of the prior.
std::vector<std::string> demo_chain_args(const std::string& sampler) {
  std::vector<std::string> a = {"--sampler", sampler};
  if (sampler == "efficient") a.insert(a.end(), {"--vector-pass", "--path-store", "binary"});
  a.insert(a.end(), {"--init", "prior"});
  return a;
}

const MatArray& truth_field(const Simulation& s, const char* name) {
  for (const auto& f : s.truth)
    if (f.first == name) return f.second;
  fail("mrbridge:demo", std::string("the simulation has no true value '") + name + "'");
}

struct Row {
  std::string name;
  double truth;
  std::vector<double> draws;
};

// The posterior table of the last resolution, all chains pooled: one row per parameter of
// interest, beside its true value.
void print_table(const SummarySource& src, const Simulation& sim, int last) {
  const MatArray& para = truth_field(sim, "para");
  const MatArray& mu = truth_field(sim, "mu");
  const MatArray& lamb = truth_field(sim, "Lamb");
  const MatArray& sig = truth_field(sim, "SIG");
  std::vector<Row> rows;
  std::vector<Chains> draws;
  auto add = [&](const std::string& name, double truth, Block b, std::size_t col) {
    rows.push_back({name, truth, {}});
    draws.push_back(column_draws(src, last, b, col));
  };
  add(para_name(42), para.values[42], Block::Para, 42);
  for (int b : {0, 7, 14, 21, 28, 35}) add(para_name(b), para.values[b], Block::Para, static_cast<std::size_t>(b));
  // Items 2 and 3 have free intercepts and loadings (item 1's are fixed at 0 and 1); the free
  // loadings are ELamb's columns in item order.
  for (int m : {1, 2}) add(mu_name(m), mu.values[m], Block::Mu, static_cast<std::size_t>(m));
  for (int k : {0, 1}) add(lambda_item_name(k + 1, 0, 1), lamb.values[k + 1], Block::Lamb, static_cast<std::size_t>(k));
  for (int m : {0, 1, 2}) add(sig_name(m), sig.values[m], Block::Sig, static_cast<std::size_t>(m));

  const std::size_t per_chain = draws.empty() || draws[0].empty() ? 0 : draws[0][0].size();
  std::printf("\nPosterior of resolution %d (%zu chains of %zu stored draws) beside the true values:\n\n",
              last + 1, src.runs.size(), per_chain);
  std::printf("%-24s %9s %9s %9s %9s  %s\n", "parameter", "true", "mean", "5%", "95%", "in 5%-95%");
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Row& r = rows[k];
    DrawSummary d = summarise_draws(draws[k]);
    bool inside = r.truth >= d.q05 && r.truth <= d.q95;
    std::printf("%-24s %9.4f %9.4f %9.4f %9.4f  %s\n", r.name.c_str(), r.truth, d.mean, d.q05,
                d.q95, inside ? "yes" : "no");
  }
}

}  // namespace

int run_demo(const DemoOptions& o, DemoRun* run) {
  const long seed = o.seed;
  const int iterations = o.iterations;
  const int chains = o.chains;
  const std::string& sampler = o.sampler;
  // What the output names is the directory as the user named it (or the fresh one, relative
  // to the current directory); the chains get its absolute path.
  std::string named = o.dir;
  if (named.empty()) {
    char templ[] = "mrbridge-demo-XXXXXX";
    if (!mkdtemp(templ))
      throw UsageError("demo", std::string("cannot create a directory in the current one: ") +
                                   std::strerror(errno));
    named = templ;
  } else {
    std::string why = make_directories(named);
    if (!why.empty()) throw UsageError("demo", "--dir " + named + ": " + why);
  }
  const std::string dir = absolute_path(named);

  // A demo run again in its directory replaces what the demo wrote there before (and only that).
  {
    std::error_code ec;
    for (const char* f : {"input.mat", "chains.json", "report.html"}) std::filesystem::remove(dir + "/" + f, ec);
    for (int k = 1; k <= 64; ++k) std::filesystem::remove_all(dir + "/chain-" + std::to_string(k), ec);
  }
  SimConfig c = demo_config(iterations);
  Simulation sim = simulate(c);
  const std::string input = dir + "/input.mat";
  write_simulation("demo", input, sim, MatFormat::V7);
  std::printf("mrbridge demo in %s\n", named.c_str());
  std::printf("  data: %d subjects, %d occasions, %d grid steps per interval (simulated, seed %lu)\n",
              c.subjects, c.occasions, c.steps, c.seed);
  std::printf("  analysis: %d chains in parallel, %s sampler, %d resolution%s of %d iterations\n"
              "            (%d burn-in), each chain from its own draw of the prior, base seed %ld\n",
              chains, sampler.c_str(), c.resolutions, c.resolutions == 1 ? "" : "s", c.iterations,
              c.burn_in, seed);
  std::printf("  console streams: %s/chain-k/console.log\n", named.c_str());
  std::fflush(stdout);

  // The same road as 'mrbridge run DIR/input.mat --chains K' (with --sampler standard when
  // asked): the chains run in parallel, each as its own process in DIR/chain-k.
  ChainsRunOptions chains_run;
  chains_run.input = input;
  chains_run.dir = dir;
  chains_run.chains = chains;
  chains_run.seed = seed;
  sampler_from_name(sampler, &chains_run.sampler);
  chains_run.init = "prior";
  chains_run.chain_args = demo_chain_args(sampler);
  const int status = run_chains(chains_run);
  if (status != kExitOk) return status;
  const SummarySource src = load_summary_source(dir, input);
  const int last = c.resolutions - 1;
  print_table(src, sim, last);
  std::printf("\n%s", verdict_text(judge_convergence(summarise_resolution(src, last))).c_str());
  std::printf("\nOutput files and the console streams are in %s/chain-k\n", named.c_str());
  run->dir = named;
  run->input = join_path(named, "input.mat");
  return kExitOk;
}

}  // namespace mrb
