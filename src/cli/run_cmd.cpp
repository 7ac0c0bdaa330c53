// The "run" subcommand: one analysis of the two cell arrays of a .mat file, and the option
// table that it shares with `run --chains`.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/help.h"
#include "cli/matfile.h"
#include "cli/options.h"
#include "cli/run_options.h"
#include "cli/runner.h"
#include "base/host.h"
#include "base/pool.h"

namespace mrb {

void add_run_options(CommandLine& cl, RunCommandOptions* o, bool chains_help) {
  const std::string cmd = cl.command();
  cl.positionals("INPUT.mat", "the input file: cell arrays 'scalars' (16 cells) and 'data' (26 cells)", &o->inputs);
  cl.value("--seed", "N",
           chains_help ? "base seed, 1 to 100000 (default: drawn at random and recorded); chain k\n"
                         "gets s_k = 1 + ((N - 1 + (k - 1) * 7919) mod 100000), so chain 1 gets N"
                       : "seed of the run's generators, 1 to 100000; without it one is drawn from\n"
                         "the system's random source (and shown on the console stream). The same\n"
                         "seed and input give byte-identical console stream and files.",
           [o, cmd](const std::string& v) { o->seed = parse_long(cmd, "--seed", v, 1, 100000); });
  cl.value("--dir", "DIR",
           chains_help ? "run directory (created if missing; must not hold an earlier chains run)"
                       : "working directory of the run, created with its parents if missing; the\n"
                         "output files and the path store EY/ go there",
           [o, cmd](const std::string& v) {
             if (v.empty()) throw UsageError(cmd, "--dir needs a directory name");
             o->dir = v;
           });
  cl.value("--log", "FILE",
           "the console stream goes to FILE instead of standard output, and standard\n"
           "error shows the progress: resolution, iteration, iterations per second,\n"
           "time left, acceptance rates of the seven parameter blocks and of the path\n"
           "updates (with --chains: set for each chain, DIR/chain-k/console.log)",
           [o, cmd](const std::string& v) {
             if (v.empty()) throw UsageError(cmd, "--log needs a file name");
             o->log = v;
           });
  cl.value("--threads", "T",
           "threads for the subjects' Euler sums (the block moves' likelihood passes\n"
           "and the cross-resolution move's sums), 0 for every processor [1]; the\n"
           "files and the console stream are the same for every T",
           [o, cmd](const std::string& v) {
             const long t = parse_long(cmd, "--threads", v, 0, 1024);
             o->threads = t == 0 ? WorkerPool::online_processors() : static_cast<int>(t);
             o->chain_args.push_back("--threads");
             o->chain_args.push_back(v);
           });
  cl.value("--sampler", "S",
           "standard (the default) or efficient: adaptive block proposals during\n"
           "burn-in, frozen at nburn, and joint moves of parameters with the latent\n"
           "paths; adapt<r>.txt records each move's acceptance and scales (one state\n"
           "component only; docs/efficient-sampler.md)",
           [o, cmd](const std::string& v) {
             if (!sampler_from_name(v, &o->sampler))
               throw UsageError(cmd, "--sampler needs 'standard' or 'efficient', got '" + v + "'");
             o->chain_args.push_back("--sampler");
             o->chain_args.push_back(v);
           });
  cl.flag("--vector-pass",
          "the block moves' Euler pass in its vector form (exp and log on whole\n"
          "vectors, libmvec): faster, agrees with the standard pass to about 1e-15\n"
          "relative, so the digits differ from the standard run's; reproducible for\n"
          "the same build on CPUs with the same vector features (recorded in\n"
          "cpu.txt in the run's directory)",
          [o]() {
            o->vector_pass = true;
            o->chain_args.push_back("--vector-pass");
          });
  cl.value("--path-store", "KIND",
           "'text' (the standard store, one file EY/EY_<r>_<s>.txt per stored draw,\n"
           "6 decimals) or 'binary' (one file EY/EY_<r>.bin per resolution, every\n"
           "stored path in full precision; the cross-resolution move reads it back,\n"
           "so the run differs from the standard one from its first such move) [text]",
           [o, cmd](const std::string& v) {
             if (v == "text")
               o->path_store_binary = false;
             else if (v == "binary")
               o->path_store_binary = true;
             else
               throw UsageError(cmd, "--path-store needs 'text' or 'binary', got '" + v + "'");
             o->chain_args.push_back("--path-store");
             o->chain_args.push_back(v);
           });
  cl.flag("--draws-csv",
          "also write the stored draws in full precision, draws-<r>.csv with a header\n"
          "of parameter names, next to the standard 3-decimal files; summary and\n"
          "report then use them",
          [o]() {
            o->draws_csv = true;
            o->chain_args.push_back("--draws-csv");
          });
  cl.value("--chains", "K",
           "run K independent chains (1 to 10000) as separate processes, each in\n"
           "DIR/chain-k ('mrbridge run INPUT.mat --chains K --help' tells more)",
           [o, cmd](const std::string& v) { o->chains = parse_long(cmd, "--chains", v, 1, 10000); });
  cl.value("--jobs", "J", "with --chains: chains running at once (default: the number of processors)",
           [o, cmd](const std::string& v) { o->jobs = parse_long(cmd, "--jobs", v, 1, 10000); });
  // Machine-readable progress lines for the process that runs the chains.
  cl.hidden("--progress-fd", "FD", [o, cmd](const std::string& v) {
    const int fd = static_cast<int>(parse_long(cmd, "--progress-fd", v, 0, INT_MAX));
    if (fcntl(fd, F_GETFL) == -1)
      throw UsageError(cmd, "--progress-fd " + std::to_string(fd) + ": that descriptor is not open");
    o->progress_fd = fd;
  });
}

CommandLine run_command_line(RunCommandOptions* o) {
  CommandLine cl("run",
                 "mrbridge run INPUT.mat [--seed N] [--dir DIR] [--log FILE] [--threads T]\n"
                 "                       [--sampler S]\n"
                 "mrbridge run INPUT.mat --chains K [--jobs J] [--seed N] [--threads T]\n"
                 "                       [--sampler S] --dir DIR",
                 "Runs one analysis of the cell arrays 'scalars' (16 cells) and 'data' (26 cells) of\n"
                 "INPUT.mat (MATLAB v5, v7 or v7.3).",
                 run_footer());
  add_run_options(cl, o, false);
  return cl;
}

CommandLine run_chains_command_line(RunCommandOptions* o) {
  CommandLine cl("run", "mrbridge run INPUT.mat --chains K [--jobs J] [--seed N] --dir DIR",
                 "Runs K independent chains of the analysis of INPUT.mat, each as its own process\n"
                 "'mrbridge run INPUT.mat --seed s_k --dir DIR/chain-k --log DIR/chain-k/console.log',\n"
                 "at most J at once, with one combined progress display on standard error.",
                 "DIR/chains.json records the input file, its SHA-256, the version, the seeds and each\n"
                 "chain's status, exit code and run time. The exit status is 0 when every chain finished,\n"
                 "1 when any failed, 128 + signal when stopped by SIGINT or SIGTERM (forwarded to every\n"
                 "chain), 64 for usage errors.\n");
  add_run_options(cl, o, true);
  return cl;
}

int cmd_run(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) break;
    if (!std::strcmp(argv[i], "--chains") || !std::strncmp(argv[i], "--chains=", 9))
      return cmd_run_chains(argc, argv);
  }
  try {
    RunCommandOptions o;
    CommandLine cl = run_command_line(&o);
    if (!cl.parse(argc, argv)) return kExitOk;
    const std::string input = single_positional("run", o.inputs, "input file");
    if (o.jobs) throw UsageError("run", "--jobs needs --chains");
    RunSetup setup;
    setup.seed = o.seed;
    setup.progress_fd = o.progress_fd;
    setup.threads = o.threads;
    setup.sampler = o.sampler;
    setup.vector_pass = o.vector_pass;
    setup.path_store_binary = o.path_store_binary;
    setup.draws_csv = o.draws_csv;

    // Paths given on the command line are taken relative to where the runner was started.
    if (!o.log.empty()) setup.console_path = absolute_path(o.log);
    setup.progress_display = !o.log.empty();
    std::unique_ptr<MatInputs> in = read_mat_inputs("run", input);

    // Bad cells end the call before anything is created on disk.
    try {
      check_sampler_inputs(setup.sampler, read_inputs(in->scalars, in->data));
    } catch (const Error& e) {
      return report_host_error(e);
    }

    const std::string& dir = o.dir;
    if (!dir.empty()) {
      std::string why = make_directories(dir);
      if (!why.empty()) throw UsageError("run", "--dir " + dir + ": " + why);
      if (chdir(dir.c_str()) != 0)
        throw UsageError("run", "--dir " + dir + ": cannot enter it: " + std::strerror(errno));
    }
    // A progress reader that goes away must not end the run.
    if (setup.progress_fd >= 0) std::signal(SIGPIPE, SIG_IGN);
    return execute_run(in->scalars, in->data, setup);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
}

}  // namespace mrb
