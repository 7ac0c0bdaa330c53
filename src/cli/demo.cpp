// The "demo" subcommand: simulate a small example, analyse it, and compare the posterior
// summaries with the true values (the work in jobs/demo.cpp); the HTML report ends it.
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/options.h"
#include "jobs/demo.h"
#include "jobs/runner.h"

namespace mrb {

int cmd_demo(int argc, char** argv) {
  try {
    DemoOptions o;
    CommandLine cl("demo", "mrbridge demo [--dir DIR] [--seed N] [--chains K] [--iterations I] [--sampler S]",
                   "Simulates the built-in example (as 'mrbridge simulate --subjects 40 --occasions 8\n"
                   "--steps 2 --resolutions 1 --iterations 8000 --burn-in 4000 --seed 1' would), writes\n"
                   "it to DIR/input.mat, runs K chains of the analysis in parallel in DIR/chain-k, each\n"
                   "from its own draw of the prior (as 'run --chains K' does, with --sampler standard\n"
                   "when asked; chain k's console stream is DIR/chain-k/console.log) with a progress\n"
                   "display on standard error, and prints, from the draws of all chains, the posterior\n"
                   "mean and 5%-95% interval beside the true value of the diffusion rate, the six drift\n"
                   "intercepts, the free intercepts and loadings, and the error variances; then a\n"
                   "verdict in plain words (converged when every R-hat < 1.01 and bulk ESS >= 400,\n"
                   "else what is not and what to do), and it writes DIR/report.html. The data use the\n"
                   "informative design ('mrbridge simulate --help'), so each pull's rate, target and\n"
                   "exponent is identified; at the default size the chains end converged.",
                   demo_footer());
    cl.value("--dir", "DIR",
             "directory of the analysis, created if missing [a fresh directory\n"
             "mrbridge-demo-XXXXXX in the current directory]",
             [&](const std::string& v) {
               if (v.empty()) throw UsageError("demo", "--dir needs a directory name");
               o.dir = v;
             });
    cl.value("--seed", "N", "seed of the analysis, 1 to 100000",
             [&](const std::string& v) { o.seed = parse_long("demo", "--seed", v, 1, 100000); }, "1");
    cl.value("--chains", "K", "independent chains, run in parallel",
             [&](const std::string& v) { o.chains = static_cast<int>(parse_long("demo", "--chains", v, 2, 64)); },
             "4");
    cl.value("--iterations", "I", "iterations of each chain, half of them burn-in",
             [&](const std::string& v) { o.iterations = static_cast<int>(parse_long("demo", "--iterations", v, 2, 1000000)); },
             "8000");
    cl.value("--sampler", "S",
             "sampler of every chain: efficient (adaptive block moves and joint moves of the\n"
             "parameters with the latent paths, docs/efficient-sampler.md; the runner's default\n"
             "configuration, with the vector pass and the binary path store) or standard",
             [&](const std::string& v) {
               if (v != "standard" && v != "efficient")
                 throw UsageError("demo", "--sampler needs 'standard' or 'efficient', got '" + v + "'");
               o.sampler = v;
             },
             "efficient");
    if (!cl.parse(argc, argv)) return kExitOk;
    DemoRun run;
    const int status = run_demo(o, &run);
    if (status != kExitOk) return status;
    // Finish with the HTML report of the run, observations from the demo's own input.
    std::printf("\nReport: ");
    std::fflush(stdout);
    std::string report_dir = run.dir, report_flag = "--input", input = run.input;
    char* report_args[] = {report_dir.data(), report_flag.data(), input.data(), nullptr};
    return cmd_report(3, report_args);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  } catch (const Error& e) {
    return report_host_error(e);
  }
}

}  // namespace mrb
