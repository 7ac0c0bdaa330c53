// loo D [D2 ...] [--draws M] [--particles P] [--threads T] [--seed S] [--input FILE.mat]:
// leave-one-subject-out predictive accuracy of runs and their comparison.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/pool.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "posterior/loo.h"

namespace mrb {

int cmd_loo(int argc, char** argv) {
  LooOptions o;
  std::vector<std::string> args;
  try {
    CommandLine cl("loo", "mrbridge loo DIR [DIR2 ...] [--draws M] [--particles P] [--threads T] [--seed S] [--input FILE.mat]",
                   "Leave-one-subject-out predictive accuracy of the run in DIR (a run directory, or a\n"
                   "chains directory with chain-k subdirectories) by Pareto smoothed importance sampling\n"
                   "(PSIS-LOO), and WAIC. For each chosen draw and subject a particle filter estimates\n"
                   "log p(y_i | theta) with the latent path integrated out; the matrix is written to\n"
                   "DIR/log_lik.csv (with DIR/log_lik_draws.csv, DIR/log_lik_mc_sd.csv, DIR/log_lik.json)\n"
                   "and used again by a later call with the same --draws, --particles, --seed and --input\n"
                   "on an unchanged run. Prints elpd_loo, p_loo and looic with their SEs, the Monte Carlo SE,\n"
                   "the Pareto k table and the subjects with k > 0.7; writes DIR/loo.csv (per subject) and\n"
                   "DIR/loo_totals.csv. With two or more directories (the same subjects in each) the runs\n"
                   "are compared as R's loo_compare: elpd_diff against the best and its SE over subjects.",
                   "Reading the files in R:\n"
                   "  ll <- as.matrix(read.csv(\"DIR/log_lik.csv\")); d <- read.csv(\"DIR/log_lik_draws.csv\")\n"
                   "  loo::loo(ll, r_eff = loo::relative_eff(exp(ll), chain_id = d$chain))\n"
                   "Exit status: 0 done; 3 a run or file that cannot be read or written, models with\n"
                   "different subjects; 64 usage error (also a DIR that does not exist).\n");
    cl.positionals("DIR", "run or chains directories", &args);
    cl.value("--draws", "M", "draws used in all, the same number from every chain, spread over its stored draws [every stored draw]",
             [&](const std::string& v) { o.draws = parse_long("loo", "--draws", v, 1, 100000000); });
    cl.value("--particles", "P", "particles per filter [chosen so that each estimate's MC sd stays below 0.3]",
             [&](const std::string& v) { o.particles = static_cast<int>(parse_long("loo", "--particles", v, 1, 10000000)); });
    cl.value("--threads", "T",
             "subjects filtered on T threads (0: every processor this process may use); the results do not depend on it",
             [&](const std::string& v) {
               const long t = parse_long("loo", "--threads", v, 0, 1024);
               o.threads = t == 0 ? WorkerPool::online_processors() : static_cast<int>(t);
             }, "1");
    cl.value("--seed", "S", "the filters' seed",
             [&](const std::string& v) { o.seed = static_cast<std::uint64_t>(parse_long("loo", "--seed", v, 1, 2147483647)); }, "1");
    cl.value("--input", "FILE.mat", "the runs' input file [the one recorded in each DIR]",
             [&](const std::string& v) { o.input = v; });
    if (!cl.parse(argc, argv)) return kExitOk;
    if (args.empty()) throw UsageError("loo", "no directory given");
    for (const std::string& a : args) {
      if (!std::filesystem::is_directory(a)) throw UsageError("loo", "'" + a + "' is not a directory");
      for (const std::string& b : o.dirs)
        if (std::filesystem::equivalent(a, b)) throw UsageError("loo", "directory '" + a + "' is given twice");
      o.dirs.push_back(a);
    }
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
  try {
    run_loo(o);
    return kExitOk;
  } catch (const UsageError& e) {
    return report_usage_error(e);
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge loo: %s\n", e.what());
    return e.exit_status();
  }
}

}  // namespace mrb
