// The "demo" subcommand: simulate a small example, analyse it, and compare the posterior
// summaries of the last resolution with the true values.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "posterior/diagnostics.h"
#include "cli/help.h"
#include "mat/matfile.h"
#include "cli/options.h"
#include "posterior/results.h"
#include "jobs/runner.h"
#include "mat/simulate.h"
#include "posterior/summary.h"
#include "posterior/verdict.h"
#include "base/host.h"

namespace mrb {

namespace {

// The built-in example: each chain about 15 seconds on one core of a current machine, so that
// its four chains run within two minutes on two cores.
SimConfig demo_config(int iterations) {
  SimConfig c;
  c.subjects = 40;
  c.occasions = 8;
  c.steps = 2;
  c.resolutions = 2;
  c.iterations = iterations;
  c.burn_in = iterations / 2;
  c.seed = 1;
  c.informative_design = true;
  return c;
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

int cmd_demo(int argc, char** argv) {
  try {
    std::string dir;
    long seed = 1;
    int iterations = 2000;
    int chains = 4;
    std::string sampler = "efficient";
    CommandLine cl("demo", "mrbridge demo [--dir DIR] [--seed N] [--chains K] [--iterations I] [--sampler S]",
                   "Simulates the built-in example (as 'mrbridge simulate --subjects 40 --occasions 8\n"
                   "--steps 2 --resolutions 2 --iterations 2000 --burn-in 1000 --seed 1' would), writes it\n"
                   "to DIR/input.mat, runs K chains of the analysis in parallel in DIR/chain-k (as 'run\n"
                   "--chains K --sampler S' does; chain k's console stream is DIR/chain-k/console.log)\n"
                   "with a progress display on standard error, and prints, from the last resolution's\n"
                   "draws of all chains, the posterior mean and 5%-95% interval beside the true value of\n"
                   "the diffusion rate, the six drift intercepts, the free intercepts and loadings, and\n"
                   "the error variances; then a verdict in plain words (converged when every R-hat <\n"
                   "1.01 and bulk ESS >= 400, else what is not and what to do), and it writes\n"
                   "DIR/report.html. The data use the informative design ('mrbridge simulate --help'),\n"
                   "so each pull's rate, target and exponent is identified.",
                   demo_footer());
    cl.value("--dir", "DIR",
             "directory of the analysis, created if missing [a fresh directory\n"
             "mrbridge-demo-XXXXXX in the current directory]",
             [&](const std::string& v) {
               if (v.empty()) throw UsageError("demo", "--dir needs a directory name");
               dir = v;
             });
    cl.value("--seed", "N", "seed of the analysis, 1 to 100000",
             [&](const std::string& v) { seed = parse_long("demo", "--seed", v, 1, 100000); }, "1");
    cl.value("--chains", "K", "independent chains, run in parallel",
             [&](const std::string& v) { chains = static_cast<int>(parse_long("demo", "--chains", v, 2, 64)); },
             "4");
    cl.value("--iterations", "I", "iterations per resolution, half of them burn-in",
             [&](const std::string& v) { iterations = static_cast<int>(parse_long("demo", "--iterations", v, 2, 1000000)); },
             "2000");
    cl.value("--sampler", "S",
             "sampler of every chain: efficient (adaptive block moves and joint moves of the\n"
             "parameters with the latent paths, docs/efficient-sampler.md) or standard",
             [&](const std::string& v) {
               if (v != "standard" && v != "efficient")
                 throw UsageError("demo", "--sampler needs 'standard' or 'efficient', got '" + v + "'");
               sampler = v;
             },
             "efficient");
    if (!cl.parse(argc, argv)) return kExitOk;
    if (dir.empty()) {
      char templ[] = "mrbridge-demo-XXXXXX";
      if (!mkdtemp(templ))
        throw UsageError("demo", std::string("cannot create a directory in the current one: ") +
                                     std::strerror(errno));
      dir = templ;
    } else {
      std::string why = make_directories(dir);
      if (!why.empty()) throw UsageError("demo", "--dir " + dir + ": " + why);
    }
    dir = absolute_path(dir);

    // A demo run again in its directory replaces what the demo wrote there before (and only that).
    {
      std::error_code ec;
      for (const char* f : {"input.mat", "chains.json", "report.html"}) std::filesystem::remove(dir + "/" + f, ec);
      for (int k = 1; k <= 64; ++k) std::filesystem::remove_all(dir + "/chain-" + std::to_string(k), ec);
    }
    SimConfig c = demo_config(iterations);
    Simulation sim = simulate(c);
    std::string input = dir + "/input.mat";
    write_simulation("demo", input, sim, MatFormat::V7);
    std::printf("mrbridge demo in %s\n", dir.c_str());
    std::printf("  data: %d subjects, %d occasions, %d grid steps per interval (simulated, seed %lu)\n",
                c.subjects, c.occasions, c.steps, c.seed);
    std::printf("  analysis: %d chains in parallel, %s sampler, each %d resolutions of %d iterations\n"
                "            (%d burn-in), base seed %ld\n",
                chains, sampler.c_str(), c.resolutions, c.iterations, c.burn_in, seed);
    std::printf("  console streams: %s/chain-k/console.log\n", dir.c_str());
    std::fflush(stdout);

    // The same road as 'mrbridge run DIR/input.mat --chains K': the chains run in parallel,
    // each as its own process in DIR/chain-k.
    std::vector<std::string> words = {input, "--chains", std::to_string(chains), "--seed",
                                      std::to_string(seed), "--sampler", sampler, "--dir", dir};
    std::vector<char*> av;
    for (std::string& w : words) av.push_back(w.data());
    const int status = cmd_run_chains(static_cast<int>(av.size()), av.data());
    if (status != kExitOk) return status;
    const SummarySource src = load_summary_source(dir, input);
    const int last = c.resolutions - 1;
    print_table(src, sim, last);
    std::printf("\n%s", verdict_text(judge_convergence(summarise_resolution(src, last))).c_str());
    std::printf("\nOutput files and the console streams are in %s/chain-k\n", dir.c_str());
    // Finish with the HTML report of the run, observations from the demo's own input.
    std::printf("\nReport: ");
    std::fflush(stdout);
    std::string report_dir = dir, report_flag = "--input";
    char* report_args[] = {report_dir.data(), report_flag.data(), input.data(), nullptr};
    return cmd_report(3, report_args);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  } catch (const Error& e) {
    return report_host_error(e);
  }
}

}  // namespace mrb
