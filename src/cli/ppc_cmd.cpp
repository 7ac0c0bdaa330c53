// ppc D [--draws M] [--input FILE.mat] [--seed S] [--threads T] and ppc --prior FILE.mat
// [--draws M] [--dir OUT]: posterior and prior predictive checks.
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/pool.h"
#include "base/usage.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/dir_args.h"
#include "posterior/ppc.h"

namespace mrb {

// Turns the arguments of the predictive checks into a PpcOptions and hands it to run_ppc. The
// option callbacks fill the options while parse runs; the checks after it then enforce one of two
// modes, a posterior check on a run directory or a prior check on an input file. Command-line
// errors are handled in the first try block, errors of the work itself in the second.
int cmd_ppc(int argc, char** argv) {
  PpcOptions o;
  std::vector<std::string> args;
  // Kept apart from o.input so that --input given along with --prior can still be noticed below,
  // in whichever order the two appear.
  std::string prior_input;
  // Records that --dir was given at all, which the text in o.out_dir could not show for an empty
  // value.
  bool dir_given = false;
  try {
    CommandLine cl(
        "ppc",
        "mrbridge ppc DIR [--draws M] [--input FILE.mat] [--seed S] [--threads T]\n"
        "       mrbridge ppc --prior FILE.mat [--draws M] [--dir OUT] [--seed S] [--threads T]",
        "Predictive checks. With DIR (a run directory, or a chains directory with chain-k\n"
        "subdirectories): for M stored draws of the last resolution, spread evenly over the\n"
        "chains, replicates the measurements at the observed cells twice: 'conditional' from\n"
        "the draw's imputed latent path, and 'forward' from a new path simulated by\n"
        "Euler-Maruyama from each subject's first occasion with the draw's parameters. Per\n"
        "item the statistics mean, sd, lag1_autocorrelation, diff_mean, diff_sd, diff_mean_abs,\n"
        "min and max, with posterior predictive p-values P(T(y_rep) >= T(y)), ties counted half.\n"
        "Writes DIR/ppc.csv, DIR/ppc_cells.csv and DIR/ppc_density.csv; 'mrbridge report DIR'\n"
        "then shows them. With --prior FILE.mat: M data sets simulated from the analysis' prior\n"
        "on the file's design, the same files and OUT/ppc.html. Missing measurements stay\n"
        "missing in every replicate.",
        "The same seed gives the same files byte for byte for any --threads. Exit status: 0\n"
        "written; 3 unreadable output files or a file that cannot be written; 64 usage error\n"
        "(no run in DIR, an unknown or unfit input file, a bad option).\n");
    cl.positionals("DIR", "run directory or chains directory", &args);
    cl.value("--prior", "FILE.mat", "prior predictive check of this input file", [&](const std::string& v) {
      o.prior = true;
      prior_input = v;
    });
    cl.value("--draws", "M", "draws used (all when fewer are stored)",
             [&](const std::string& v) { o.draws = parse_long("ppc", "--draws", v, 1, 100000); }, "200");
    cl.value("--input", "FILE.mat", "the run's input file [the one recorded in DIR]",
             [&](const std::string& v) { o.input = v; });
    cl.value("--dir", "OUT", "--prior: the directory of the files [the working directory]", [&](const std::string& v) {
      o.out_dir = v;
      dir_given = true;
    });
    // The upper bound is 2^32 - 1, so the parsed value needs a long wider than 32 bits.
    cl.value("--seed", "S", "seed of the replicates' generators, 1 to 4294967295",
             [&](const std::string& v) { o.seed = static_cast<unsigned long>(parse_long("ppc", "--seed", v, 1, 4294967295L)); },
             "1");
    cl.value("--threads", "T", "threads over the draws (0: every processor this process may use)",
             [&](const std::string& v) {
               const long t = parse_long("ppc", "--threads", v, 0, 1024);
               // Zero is replaced by the processor count here, so the value set by this option is
               // a real number of threads.
               o.threads = t == 0 ? WorkerPool::online_processors() : static_cast<int>(t);
             }, "1");
    // A false result means there is nothing left to run, and the command ends with success.
    if (!cl.parse(argc, argv)) return kExitOk;
    // The modes are checked after parsing because options may come in any order; a callback could
    // not yet know whether --prior follows.
    if (o.prior) {
      if (!args.empty()) throw UsageError("ppc", "--prior takes no DIR (got '" + args[0] + "'); the files go to --dir OUT");
      if (!o.input.empty()) throw UsageError("ppc", "--input is for a run directory; with --prior the input is --prior's file");
      // From here on both modes find their input file in the same member.
      o.input = prior_input;
    } else {
      if (dir_given) throw UsageError("ppc", "--dir is for --prior; a posterior check writes into DIR");
      o.dir = directory_argument("ppc", args);
    }
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
  try {
    run_ppc(o);
    return kExitOk;
  } catch (const UsageError& e) {
    return report_usage_error(e);
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge ppc: %s\n", e.what());
    return e.exit_status();
  }
}

}  // namespace mrb
