// The "run" subcommand: one analysis of the two cell arrays of a .mat file, a fresh run in a
// directory that holds no other run's files, or the continuation of a run from its checkpoint.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "cli/build_id.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/matfile.h"
#include "cli/options.h"
#include "cli/results.h"
#include "cli/rundir.h"
#include "cli/runner.h"
#include "cli/sha256.h"
#include "base/host.h"
#include "base/pool.h"

namespace mrb {

namespace {

// The options of `run` beyond the input file.
struct RunArgs {
  std::string input, dir, log, resume;
  bool have_input = false, overwrite = false, have_seed = false;
  RunSetup setup;
};

}  // namespace

int cmd_run(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) break;
    if (!std::strcmp(argv[i], "--chains") || !std::strncmp(argv[i], "--chains=", 9))
      return cmd_run_chains(argc, argv);
  }
  try {
    RunArgs r;
    RunSetup& setup = r.setup;
    ArgScanner a("run", argc, argv);
    while (a.next()) {
      const std::string& n = a.name();
      if (!a.is_option()) {
        if (r.have_input) throw UsageError("run", "only one input file may be given (got '" + r.input +
                                                      "' and '" + n + "')");
        r.input = n;
        r.have_input = true;
      } else if (n == "--help" || n == "-h") {
        std::fputs(run_help(), stdout);
        return kExitOk;
      } else if (n == "--seed") {
        setup.seed = parse_long("run", "--seed", a.value(), 1, 100000);
        r.have_seed = true;
      } else if (n == "--threads") {
        const long t = parse_long("run", "--threads", a.value(), 0, 1024);
        setup.threads = t == 0 ? WorkerPool::online_processors() : static_cast<int>(t);
      } else if (n == "--dir") {
        r.dir = a.value();
        if (r.dir.empty()) throw UsageError("run", "--dir needs a directory name");
      } else if (n == "--log") {
        r.log = a.value();
        if (r.log.empty()) throw UsageError("run", "--log needs a file name");
      } else if (n == "--progress-fd") {
        int fd = static_cast<int>(parse_long("run", "--progress-fd", a.value(), 0, INT_MAX));
        if (fcntl(fd, F_GETFL) == -1)
          throw UsageError("run", "--progress-fd " + std::to_string(fd) + ": that descriptor is not open");
        setup.progress_fd = fd;
      } else if (n == "--overwrite") {
        a.no_value();
        r.overwrite = true;
      } else if (n == "--resume") {
        r.resume = a.value();
        if (r.resume.empty()) throw UsageError("run", "--resume needs the directory of the run");
      } else if (n == "--checkpoint-every") {
        setup.checkpoint_every = static_cast<int>(parse_long("run", "--checkpoint-every", a.value(), 0, INT_MAX));
      } else {
        a.unknown();
      }
    }
    const bool resume = !r.resume.empty();
    if (resume) {
      if (r.have_seed) throw UsageError("run", "--resume continues the run with its own seed: --seed cannot be given");
      if (!r.log.empty())
        throw UsageError("run", "--resume continues the console stream where the run had it: --log cannot be given");
      if (r.overwrite) throw UsageError("run", "--resume and --overwrite exclude each other");
      if (!r.dir.empty() && absolute_path(r.dir) != absolute_path(r.resume))
        throw UsageError("run", "--resume names the run's directory: --dir cannot name another");
      r.dir = r.resume;
    } else if (!r.have_input) {
      throw UsageError("run", "no input file given");
    }
    const std::string dir = r.dir.empty() ? "." : r.dir;
    setup.dir_shown = dir;
    setup.info.build_id = executable_build_id();

    if (resume) {
      if (!is_directory(dir)) throw UsageError("run", "--resume " + dir + ": not a directory");
      std::string why = lock_run_directory(dir);
      if (!why.empty()) throw UsageError("run", "--resume " + dir + ": " + why);
      ResumePlan plan;
      std::unique_ptr<MatInputs> in;
      try {
        plan = plan_resume(dir, r.have_input ? absolute_path(r.input) : "", setup.info.build_id);
        in = read_mat_inputs("run", plan.input_path);
        (void)read_inputs(in->scalars, in->data);
        prepare_resume(dir, plan);
      } catch (const Error& e) {
        if (e.id().compare(0, 15, "mrbridge:resume") == 0 || e.id().compare(0, 19, "mrbridge:checkpoint") == 0)
          throw UsageError("run", e.what());
        return report_host_error(e);
      }
      setup.seed = plan.seed;
      setup.console_path = plan.console_log;
      setup.progress_display = !plan.console_log.empty();
      setup.info.input_path = plan.input_path;
      setup.info.input_sha256 = plan.input_sha256;
      setup.resume = plan.have_checkpoint ? &plan.checkpoint : nullptr;
      if (chdir(dir.c_str()) != 0)
        throw UsageError("run", "--resume " + dir + ": cannot enter it: " + std::strerror(errno));
      if (setup.progress_fd >= 0) std::signal(SIGPIPE, SIG_IGN);
      return execute_run(in->scalars, in->data, setup);
    }

    // Paths given on the command line are taken relative to where the runner was started.
    if (!r.log.empty()) setup.console_path = absolute_path(r.log);
    setup.progress_display = !r.log.empty();
    std::unique_ptr<MatInputs> in = read_mat_inputs("run", r.input);

    // Bad cells end the call before anything is created on disk.
    try {
      (void)read_inputs(in->scalars, in->data);
      setup.info.input_path = absolute_path(r.input);
      setup.info.input_sha256 = sha256_file(r.input);
    } catch (const Error& e) {
      return report_host_error(e);
    }

    if (!r.dir.empty()) {
      std::string why = make_directories(r.dir);
      if (!why.empty()) throw UsageError("run", "--dir " + r.dir + ": " + why);
    }
    // One run per directory: another run's files would mix with this one's.
    std::string why = lock_run_directory(dir);
    if (!why.empty()) throw UsageError("run", (r.dir.empty() ? "the working directory" : "--dir " + r.dir) + ": " + why);
    const std::vector<std::string> old = run_files(dir);
    if (!old.empty()) {
      if (!r.overwrite)
        throw UsageError("run", (r.dir.empty() ? std::string("the working directory") : "--dir " + r.dir) +
                                    " already holds a run's output (" + join_path(dir, old.front()) +
                                    "); give --overwrite to replace it or --resume " + dir + " to continue it");
      why = remove_run_files(dir);
      if (!why.empty()) throw UsageError("run", "--overwrite: " + why);
    }
    if (!r.dir.empty() && chdir(r.dir.c_str()) != 0)
      throw UsageError("run", "--dir " + r.dir + ": cannot enter it: " + std::strerror(errno));
    // A progress reader that goes away must not end the run.
    if (setup.progress_fd >= 0) std::signal(SIGPIPE, SIG_IGN);
    return execute_run(in->scalars, in->data, setup);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
}

}  // namespace mrb
