// The "demo" subcommand: simulate a small example, analyse it, and compare the posterior
// summaries of the last resolution with the true values.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/help.h"
#include "cli/matfile.h"
#include "cli/options.h"
#include "cli/results.h"
#include "cli/runner.h"
#include "cli/simulate.h"
#include "base/host.h"

namespace mrb {

namespace {

// The built-in example: about 20 seconds on one core of a current machine, so that building
// and running it stays within two minutes on two cores.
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

// The posterior table of the last resolution: one row per parameter of interest.
void print_table(const std::string& dir, const Simulation& sim, int last) {
  const char* files[4] = {"Epara", "Emu", "ELamb", "ESIG"};
  Table t[4];
  for (int k = 0; k < 4; ++k)
    t[k] = read_table(join_path(dir, std::string(files[k]) + std::to_string(last) + ".txt"));
  const MatArray& para = truth_field(sim, "para");
  const MatArray& mu = truth_field(sim, "mu");
  const MatArray& lamb = truth_field(sim, "Lamb");
  const MatArray& sig = truth_field(sim, "SIG");
  auto column = [&](const Table& tab, std::size_t c, const char* file) {
    if (c >= tab.cols)
      fail("mrbridge:demo", std::string(file) + std::to_string(last) + ".txt has " +
                                std::to_string(tab.cols) + " columns, fewer than the example needs");
    return tab.column(c);
  };

  std::vector<Row> rows;
  rows.push_back({para_name(42), para.values[42], column(t[0], 42, files[0])});
  for (int b : {0, 7, 14, 21, 28, 35}) rows.push_back({para_name(b), para.values[b], column(t[0], b, files[0])});
  // Items 2 and 3 have free intercepts and loadings (item 1's are fixed at 0 and 1); the free
  // loadings are ELamb's columns in item order.
  for (int m : {1, 2}) rows.push_back({mu_name(m), mu.values[m], column(t[1], m, files[1])});
  for (int k : {0, 1}) rows.push_back({lambda_item_name(k + 1, 0, 1), lamb.values[k + 1], column(t[2], k, files[2])});
  for (int m : {0, 1, 2}) rows.push_back({sig_name(m), sig.values[m], column(t[3], m, files[3])});

  std::printf("\nPosterior of resolution %d (%zu stored draws) beside the true values:\n\n",
              last + 1, t[0].rows);
  std::printf("%-24s %9s %9s %9s %9s  %s\n", "parameter", "true", "mean", "5%", "95%", "in 5%-95%");
  for (Row& r : rows) {
    DrawSummary d = summarise_draws(Chains{r.draws});
    bool inside = r.truth >= d.q05 && r.truth <= d.q95;
    std::printf("%-24s %9.4f %9.4f %9.4f %9.4f  %s\n", r.name.c_str(), r.truth, d.mean, d.q05,
                d.q95, inside ? "yes" : "no");
  }
  std::printf("\nOutput files and the console stream are in %s\n", dir.c_str());
}

}  // namespace

int cmd_demo(int argc, char** argv) {
  try {
    std::string dir;
    long seed = 1;
    int iterations = 2000;
    CommandLine cl("demo", "mrbridge demo [--dir DIR] [--seed N] [--iterations I]",
                   "Simulates the built-in example (as 'mrbridge simulate --subjects 40 --occasions 8\n"
                   "--steps 2 --resolutions 2 --iterations 2000 --burn-in 1000 --seed 1' would), writes it\n"
                   "to DIR/input.mat, runs the analysis in DIR with its console stream in DIR/console.log\n"
                   "and a progress display on standard error, and prints, from the last resolution's\n"
                   "output files, the posterior mean and 5%-95% interval beside the true value of the\n"
                   "diffusion rate, the six drift intercepts, the free intercepts and loadings, and the\n"
                   "error variances; then it writes DIR/report.html. The data use the informative design\n"
                   "('mrbridge simulate --help'), so each pull's rate, target and exponent is identified.",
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
    cl.value("--iterations", "I", "iterations per resolution, half of them burn-in",
             [&](const std::string& v) { iterations = static_cast<int>(parse_long("demo", "--iterations", v, 2, 1000000)); },
             "2000");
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

    SimConfig c = demo_config(iterations);
    Simulation sim = simulate(c);
    std::string input = dir + "/input.mat";
    write_simulation("demo", input, sim, MatFormat::V7);
    std::printf("mrbridge demo in %s\n", dir.c_str());
    std::printf("  data: %d subjects, %d occasions, %d grid steps per interval (simulated, seed %lu)\n",
                c.subjects, c.occasions, c.steps, c.seed);
    std::printf("  analysis: %d resolutions of %d iterations (%d burn-in), seed %ld\n",
                c.resolutions, c.iterations, c.burn_in, seed);
    std::printf("  console stream: %s/console.log\n\n", dir.c_str());
    std::fflush(stdout);

    // The same road as 'mrbridge run DIR/input.mat': read the file back, run in DIR.
    std::unique_ptr<MatInputs> in = read_mat_inputs("demo", input);
    if (chdir(dir.c_str()) != 0)
      throw UsageError("demo", "cannot enter " + dir + ": " + std::strerror(errno));
    RunSetup setup;
    setup.console_path = dir + "/console.log";
    setup.progress_display = true;
    setup.seed = seed;
    int status = execute_run(in->scalars, in->data, setup);
    if (status != kExitOk) return status;
    print_table(dir, sim, c.resolutions - 1);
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
