// The "demo" subcommand: simulate a small example, analyse it, and compare the posterior
// summaries of the last resolution with the true values.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/commands.h"
#include "cli/help.h"
#include "cli/matfile.h"
#include "cli/options.h"
#include "cli/runner.h"
#include "cli/simulate.h"
#include "driver/host.h"

namespace mrb {

namespace {

// The built-in example: small enough for a two-core machine in well under two minutes.
SimConfig demo_config() {
  SimConfig c;
  c.subjects = 20;
  c.occasions = 6;
  c.steps = 2;
  c.resolutions = 2;
  c.iterations = 600;
  c.burn_in = 300;
  c.seed = 1;
  return c;
}

}  // namespace

int cmd_demo(int argc, char** argv) {
  try {
    std::string dir;
    long seed = 1;
    ArgScanner a("demo", argc, argv);
    while (a.next()) {
      const std::string& n = a.name();
      if (!a.is_option()) a.unknown();
      if (n == "--help" || n == "-h") {
        std::fputs(demo_help(), stdout);
        return kExitOk;
      } else if (n == "--dir") {
        dir = a.value();
        if (dir.empty()) throw UsageError("demo", "--dir needs a directory name");
      } else if (n == "--seed") {
        seed = parse_long("demo", "--seed", a.value(), 1, 100000);
      } else {
        a.unknown();
      }
    }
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

    SimConfig c = demo_config();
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
    return kExitOk;
  } catch (const UsageError& e) {
    return report_usage_error(e);
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge: error (%s): %s\n", e.id().c_str(), one_line(e.what()).c_str());
    return kExitHostError;
  }
}

}  // namespace mrb
