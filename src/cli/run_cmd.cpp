// The "run" subcommand: one analysis of the two cell arrays of a .mat file.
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
#include "cli/runner.h"
#include "base/host.h"
#include "base/pool.h"
#include "driver/efficient.h"

namespace mrb {

int cmd_run(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) break;
    if (!std::strcmp(argv[i], "--chains") || !std::strncmp(argv[i], "--chains=", 9))
      return cmd_run_chains(argc, argv);
  }
  try {
    std::string input, dir, log;
    RunSetup setup;
    bool have_input = false;
    ArgScanner a("run", argc, argv);
    while (a.next()) {
      const std::string& n = a.name();
      if (!a.is_option()) {
        if (have_input) throw UsageError("run", "only one input file may be given (got '" + input +
                                                    "' and '" + n + "')");
        input = n;
        have_input = true;
      } else if (n == "--help" || n == "-h") {
        std::fputs(run_help(), stdout);
        return kExitOk;
      } else if (n == "--seed") {
        setup.seed = parse_long("run", "--seed", a.value(), 1, 100000);
      } else if (n == "--threads") {
        const long t = parse_long("run", "--threads", a.value(), 0, 1024);
        setup.threads = t == 0 ? WorkerPool::online_processors() : static_cast<int>(t);
      } else if (n == "--sampler") {
        const std::string v = a.value();
        if (!sampler_from_name(v, &setup.sampler))
          throw UsageError("run", "--sampler needs 'standard' or 'efficient', got '" + v + "'");
      } else if (n == "--dir") {
        dir = a.value();
        if (dir.empty()) throw UsageError("run", "--dir needs a directory name");
      } else if (n == "--log") {
        log = a.value();
        if (log.empty()) throw UsageError("run", "--log needs a file name");
      } else if (n == "--progress-fd") {
        int fd = static_cast<int>(parse_long("run", "--progress-fd", a.value(), 0, INT_MAX));
        if (fcntl(fd, F_GETFL) == -1)
          throw UsageError("run", "--progress-fd " + std::to_string(fd) + ": that descriptor is not open");
        setup.progress_fd = fd;
      } else {
        a.unknown();
      }
    }
    if (!have_input) throw UsageError("run", "no input file given");

    // Paths given on the command line are taken relative to where the runner was started.
    if (!log.empty()) setup.console_path = absolute_path(log);
    setup.progress_display = !log.empty();
    std::unique_ptr<MatInputs> in = read_mat_inputs("run", input);

    // Bad cells end the call before anything is created on disk.
    try {
      const RunInputs checked = read_inputs(in->scalars, in->data);
      if (setup.sampler == Sampler::Efficient) check_efficient_inputs(checked);
    } catch (const Error& e) {
      return report_host_error(e);
    }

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
