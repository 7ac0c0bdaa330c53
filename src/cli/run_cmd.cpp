// The "run" subcommand: the option table that it shares with `run --chains`, and the checks of
// how the options go together; the run itself, or its continuation, is jobs/single_run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/host.h"
#include "base/paths.h"
#include "base/pool.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/options.h"
#include "cli/run_options.h"
#include "jobs/single_run.h"

namespace mrb {

// Declares the options of the run command and turns a parsed command line into a new run, a
// resumed run or a set of chains. Callbacks store each value in a RunCommandOptions, note whether
// some were given, and collect in chain_args what every chain must be told. Defaults are settled
// afterwards by resolve_run_defaults, since they depend on which options were absent. cmd_run
// sends --chains elsewhere before parsing; otherwise it checks the combination and fills the
// options of the job.
void add_run_options(CommandLine& cl, RunCommandOptions* o, bool chains_help) {
  // A copy, which the callbacks capture by value: they run during parse, after this function has
  // returned. The pointer o is captured too, so the options object must outlive the CommandLine.
  const std::string cmd = cl.command();
  cl.positionals("INPUT.mat", "the input file: cell arrays 'scalars' (16 cells) and 'data' (26 cells)", &o->inputs);
  // By the formula in the chains text, N = 1 gives chain 2 the seed 7920, and chain 14 gets 2948
  // because 13 * 7919 = 102947 wraps at 100000. The range starts at 1, which leaves 0 free to mean
  // that no seed was given.
  cl.value("--seed", "N",
           chains_help ? "base seed, 1 to 100000 (default: drawn at random and recorded); chain k\n"
                         "gets s_k = 1 + ((N - 1 + (k - 1) * 7919) mod 100000), so chain 1 gets N"
                       : "seed of the run's generators, 1 to 100000; without it one is drawn from\n"
                         "the system's random source (and shown on the console stream). The same\n"
                         "seed and input give byte-identical console stream and files.",
           [o, cmd](const std::string& v) { o->seed = parse_long(cmd, "--seed", v, 1, 100000); });
  // Not added to chain_args, because each chain gets a directory of its own.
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
           "and the cross-resolution move's sums) and, with the efficient sampler, the\n"
           "subjects' path updates, 0 for every processor [1]; the\n"
           "files and the console stream are the same for every T",
           [o, cmd](const std::string& v) {
             // The count is resolved for this process, but the text as typed is passed on. With 0
             // each chain process therefore looks up the processors itself.
             const long t = parse_long(cmd, "--threads", v, 0, 1024);
             o->threads = t == 0 ? WorkerPool::online_processors() : static_cast<int>(t);
             o->chain_args.push_back("--threads");
             o->chain_args.push_back(v);
           });
  cl.value("--sampler", "S",
           "efficient (the default, with the vector pass and the binary path store:\n"
           "the fastest exact configuration measured, many times the standard sampler's\n"
           "effective samples per CPU-second) or standard (the plug-in's own stream,\n"
           "byte for byte). The efficient sampler: adaptive block proposals during\n"
           "burn-in, frozen at nburn, and joint moves of parameters with the latent\n"
           "paths; adapt<r>.txt records each move's acceptance and scales (one state\n"
           "component only; docs/efficient-sampler.md)",
           [o, cmd](const std::string& v) {
             if (!sampler_from_name(v, &o->sampler))
               throw UsageError(cmd, "--sampler needs 'standard' or 'efficient', got '" + v + "'");
             // Tells an explicit --sampler efficient from the default, which matters because the
             // default also brings the vector pass and the binary store.
             o->sampler_given = true;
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
            // Before resolve_run_defaults runs, a true value here means that the user asked for
            // it; the --resume checks depend on that.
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
             // Set for 'text' as well, so that an explicit request for the text store is not
             // overridden by the binary default.
             o->path_store_given = true;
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
  cl.flag("--no-vector-pass", "turn off the vector pass of the runner's default configuration",
          [o]() {
            // Records the choice without touching vector_pass; resolve_run_defaults consults it
            // when no sampler was named.
            o->no_vector_pass = true;
            o->chain_args.push_back("--no-vector-pass");
          });
  cl.value("--init", "WHAT",
           "where the run starts: 'input' (the cells' own values), 'prior' (drawn from the\n"
           "analysis' prior inside the constraints, on a stream of the run's seed; paths\n"
           "from the standardised measurements with noise) or a FILE of values by name\n"
           "(JSON such as an earlier run's init.json, or CSV name,value; docs/runner.md).\n"
           "The start is written to DIR/init.json [input; with --chains: prior]",
           [o, cmd](const std::string& v) {
             if (v.empty()) throw UsageError(cmd, "--init needs 'prior', 'input' or a file name");
             // Not added to chain_args here: the default depends on the kind of run and a file
             // name has to be made absolute first. add_resolved_chain_args does both later.
             o->init = v;
           });
  cl.value("--init-scale", "S",
           "with --init prior: draw at S times the prior's spread (0 < S <= 10) [1]",
           [o, cmd](const std::string& v) {
             char* end = nullptr;
             const double s = std::strtod(v.c_str(), &end);
             // The end pointer rejects trailing text such as "1.5x", and the empty value needs its
             // own test because strtod stops at its terminator too. Writing the range as a negated
             // condition also refuses nan, for which every comparison is false.
             if (v.empty() || *end != '\0' || !(s > 0.0 && s <= 10.0))
               throw UsageError(cmd, "--init-scale needs a number above 0 and at most 10, got '" + v + "'");
             o->init_scale = s;
             o->init_scale_given = true;
           });
  cl.value("--chains", "K",
           "run K independent chains (1 to 10000) as separate processes, each in\n"
           "DIR/chain-k ('mrbridge run INPUT.mat --chains K --help' tells more)",
           [o, cmd](const std::string& v) { o->chains = parse_long(cmd, "--chains", v, 1, 10000); });
  // The smallest accepted value is 1, so a nonzero jobs tells cmd_run that the option was given.
  cl.value("--jobs", "J", "with --chains: chains running at once (default: the number of processors)",
           [o, cmd](const std::string& v) { o->jobs = parse_long(cmd, "--jobs", v, 1, 10000); });
  cl.flag("--overwrite",
          chains_help ? "not for chains runs: give a new --dir (or --resume DIR)"
                      : "remove the files of an earlier run in DIR first; without it a directory\n"
                        "that holds a run's output (Epara0.txt, run.json, ...) is refused",
          [o] { o->overwrite = true; });
  cl.value("--checkpoint-every", "N",
           "save the run's whole state in DIR/checkpoint.bin every N iterations and\n"
           "at the end of each resolution [100]; 0: never (the run cannot be resumed)",
           [o, cmd](const std::string& v) {
             // The upper bound INT_MAX makes the narrowing to int lossless. Zero is a valid choice
             // here, so it cannot serve as a sign that the option is missing.
             o->checkpoint_every = static_cast<int>(parse_long(cmd, "--checkpoint-every", v, 0, INT_MAX));
             o->chain_args.push_back("--checkpoint-every");
             o->chain_args.push_back(v);
           });
  cl.value("--resume", "DIR",
           chains_help ? "continue the chains of DIR that did not finish (stopped, killed or\n"
                         "failed), each from its last checkpoint ('mrbridge run --resume DIR/chain-k');\n"
                         "chains that never started start now; the input file must be unchanged"
                       : "continue the stopped, killed or failed run in DIR from its last\n"
                         "checkpoint, with its seed, options (sampler, path store, vector pass,\n"
                         "draws file), input file (checked by SHA-256; INPUT.mat may name it if it\n"
                         "moved) and console stream: its files and console stream end\n"
                         "byte for byte as without the interruption. Only the build that started\n"
                         "the run continues it",
           [o, cmd](const std::string& v) {
             if (v.empty()) throw UsageError(cmd, "--resume needs the directory of the run");
             o->resume = v;
           });
  // Machine-readable progress lines for the process that runs the chains.
  cl.hidden("--progress-fd", "FD", [o, cmd](const std::string& v) {
    const int fd = static_cast<int>(parse_long(cmd, "--progress-fd", v, 0, INT_MAX));
    // Asking for the descriptor's flags changes nothing and fails when it is not open, so a wrong
    // number is reported now and not at the first progress line.
    if (fcntl(fd, F_GETFL) == -1)
      throw UsageError(cmd, "--progress-fd " + std::to_string(fd) + ": that descriptor is not open");
    o->progress_fd = fd;
  });
}

// Fills in what the user left open; call it once after parsing and before the options are used.
// Naming a sampler, even the efficient one, switches the bundled defaults off: a plain run gets
// efficient, vector pass and binary store, while --sampler efficient alone leaves the last two as
// they were.
void resolve_run_defaults(RunCommandOptions* o, bool chains) {
  if (!o->sampler_given) {
    o->sampler = Sampler::Efficient;
    // With --no-vector-pass as the sole option the run is still efficient with the binary store,
    // just without the vector pass.
    if (!o->no_vector_pass) o->vector_pass = true;
    if (!o->path_store_given) o->path_store_binary = true;
  }
  // Must precede the check below. With --init-scale alone, a chains run has become 'prior' by then
  // and passes, while a single run has become 'input' and is refused.
  if (o->init.empty()) o->init = chains ? "prior" : "input";
  if (o->init_scale_given && o->init != "prior")
    throw UsageError("run", "--init-scale narrows the draw of --init prior; it does not go with --init " + o->init);
}

// Writes the settled defaults out as explicit options, so that every chain runs with the choices
// made here. It expects resolve_run_defaults to have run, and it appends, so a second call would
// repeat the options.
void add_resolved_chain_args(RunCommandOptions* o) {
  if (!o->sampler_given) {
    // Once a chain is told its sampler, its own resolve_run_defaults no longer adds the vector
    // pass or the binary store. Both must therefore be spelled out as well.
    o->chain_args.insert(o->chain_args.end(), {"--sampler", sampler_name(o->sampler)});
    // The user's own --vector-pass is already in the list from its callback; this keeps it from
    // appearing twice.
    const bool given = std::find(o->chain_args.begin(), o->chain_args.end(), "--vector-pass") != o->chain_args.end();
    if (o->vector_pass && !given) o->chain_args.push_back("--vector-pass");
    if (!o->path_store_given) o->chain_args.insert(o->chain_args.end(), {"--path-store", o->path_store_binary ? "binary" : "text"});
  }
  o->chain_args.push_back("--init");
  // Always passed, since a single run would otherwise start from 'input' where the chains default
  // is 'prior'. The two keywords go through unchanged; a file name is made absolute so that it
  // does not depend on the directory a chain works in.
  o->chain_args.push_back(o->init == "prior" || o->init == "input" ? o->init : absolute_path(o->init));
  if (o->init_scale_given) {
    char buf[32];
    // Seventeen significant digits bring back exactly the same double when parsed: 0.1 is written
    // as 0.10000000000000001. The longest such text fits well within 32 characters.
    std::snprintf(buf, sizeof buf, "%.17g", o->init_scale);
    o->chain_args.push_back("--init-scale");
    o->chain_args.push_back(buf);
  }
}

// The returned object holds callbacks that write through o, so o must stay alive and in place
// until parsing is over.
CommandLine run_command_line(RunCommandOptions* o) {
  CommandLine cl("run",
                 "mrbridge run INPUT.mat [--seed N] [--dir DIR] [--log FILE] [--threads T]\n"
                 "             [--sampler S] [--overwrite] [--checkpoint-every N]\n"
                 "mrbridge run --resume DIR [INPUT.mat] [--threads T]\n"
                 "mrbridge run INPUT.mat --chains K [--jobs J] [--seed N] [--threads T]\n"
                 "                       [--sampler S] --dir DIR",
                 "Runs one analysis of the cell arrays 'scalars' (16 cells) and 'data' (26 cells) of\n"
                 "INPUT.mat (MATLAB v5, v7 or v7.3).",
                 run_footer());
  add_run_options(cl, o, false);
  return cl;
}

// Accepts the same options as run_command_line, as both use add_run_options; the usage text and
// some of the option help differ.
CommandLine run_chains_command_line(RunCommandOptions* o) {
  CommandLine cl("run",
                 "mrbridge run INPUT.mat --chains K [--jobs J] [--seed N] --dir DIR\n"
                 "mrbridge run --chains K --resume DIR [--jobs J]",
                 "Runs K independent chains of the analysis of INPUT.mat, each as its own process\n"
                 "'mrbridge run INPUT.mat --seed s_k --dir DIR/chain-k --log DIR/chain-k/console.log',\n"
                 "at most J at once, with one combined progress display on standard error.",
                 "DIR/chains.json records the input file, its SHA-256, the version, the seeds and each\n"
                 "chain's status, exit code and run time. The exit status is 0 when every chain finished,\n"
                 "4 when any failed (the others finished), 128 + signal when stopped by SIGINT or\n"
                 "SIGTERM (forwarded to every chain), 64 for usage errors.\n");
  add_run_options(cl, o, true);
  return cl;
}

int cmd_run(int argc, char** argv) {
  // Looks for --chains before any parsing, because the chains form has its own help text and
  // option checks. It is found anywhere on the line, so "--chains 4 --help" shows the help for
  // chains.
  for (int i = 0; i < argc; ++i) {
    // Words after "--" are not options, so a file that happens to be called --chains does not
    // select the chains form.
    if (!std::strcmp(argv[i], "--")) break;
    // Comparing nine characters covers the joined form, as in --chains=4.
    if (!std::strcmp(argv[i], "--chains") || !std::strncmp(argv[i], "--chains=", 9))
      return cmd_run_chains(argc, argv);
  }
  try {
    // Declared before the CommandLine that keeps a pointer to it.
    RunCommandOptions o;
    CommandLine cl = run_command_line(&o);
    if (!cl.parse(argc, argv)) return kExitOk;
    if (o.jobs) throw UsageError("run", "--jobs needs --chains");
    const bool resume = !o.resume.empty();
    // These checks have to run before resolve_run_defaults, which fills init and may set
    // vector_pass; afterwards every resumed run would look as if those options had been given.
    // When several options clash, the first test that fits decides the message.
    if (resume) {
      if (!o.init.empty() || o.init_scale_given)
        throw UsageError("run", "--resume continues the run from its own start: --init and --init-scale cannot be given");
      ResumeOptions r;
      if (o.inputs.size() > 1)
        throw UsageError("run", "only one input file may be given (got '" + o.inputs[0] + "' and '" + o.inputs[1] + "')");
      // The input file is optional on resume; without one r.input is left at its default.
      if (!o.inputs.empty()) r.input = o.inputs[0];
      // Works as a test for "given" because the option accepts nothing below 1.
      if (o.seed) throw UsageError("run", "--resume continues the run with its own seed: --seed cannot be given");
      if (!o.log.empty())
        throw UsageError("run", "--resume continues the console stream where the run had it: --log cannot be given");
      if (o.overwrite) throw UsageError("run", "--resume and --overwrite exclude each other");
      if (o.checkpoint_every_given())
        throw UsageError("run", "--resume keeps the run's checkpoint interval: --checkpoint-every cannot be given");
      if (o.sampler_given || o.vector_pass || o.path_store_given || o.draws_csv || o.no_vector_pass)
        throw UsageError("run", "--resume continues the run with its own settings: --sampler, --vector-pass, "
                                "--path-store and --draws-csv cannot be given");
      // Compares absolute forms, so a relative --dir and an absolute --resume may name the same
      // directory.
      if (!o.dir.empty() && absolute_path(o.dir) != absolute_path(o.resume))
        throw UsageError("run", "--resume names the run's directory: --dir cannot name another");
      r.dir = o.resume;
      // Progress reporting and the thread count can be chosen anew on resume. By the option's own
      // description, the thread count does not change the files or the console stream.
      r.progress_fd = o.progress_fd;
      r.threads = o.threads;
      return resume_in_directory(r);
    }
    // From here on the options hold final values, which are copied into the job's options below.
    resolve_run_defaults(&o, false);
    SingleRunOptions r;
    r.init = o.init;
    r.init_scale = o.init_scale;
    // Unlike a resumed run, a new one needs an input file, so the list goes through
    // single_positional.
    r.input = single_positional("run", o.inputs, "input file");
    r.dir = o.dir;
    r.log = o.log;
    r.seed = o.seed;
    r.progress_fd = o.progress_fd;
    r.threads = o.threads;
    r.overwrite = o.overwrite;
    r.checkpoint_every = o.checkpoint_every;
    r.sampler = o.sampler;
    r.vector_pass = o.vector_pass;
    r.path_store_binary = o.path_store_binary;
    r.draws_csv = o.draws_csv;
    return run_in_directory(r);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
}

}  // namespace mrb
