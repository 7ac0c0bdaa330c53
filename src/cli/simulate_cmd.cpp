// mrbridge simulate: the option table, the simulation, the file written.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/host.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/options.h"
#include "jobs/runner.h"
#include "mat/simulate.h"

namespace mrb {

// Turns the command line into a SimConfig, simulates a data set from it and writes the result as a
// MAT file. The option handlers store into the local variables they capture, so nothing is settled
// until cl.parse has returned. Checks that span several options, and the choices that depend on an
// option being absent, therefore follow the parse and come before simulate. A usage error and a
// host error each go to their own report function, whose return value becomes the exit status.
int cmd_simulate(int argc, char** argv) {
  try {
    SimConfig c;
    std::string out;
    MatFormat format = MatFormat::V7;
    bool burn_given = false, pooled = false, informative = false;
    const std::string cmd = "simulate";
    // Builds a handler in three steps: the first call fixes the option name and range, the second
    // the field to fill, and the innermost function parses the text. The handlers hold cmd by
    // reference, so cmd must outlive cl. The cast to int loses nothing, because the largest upper
    // bound passed here is 100000000.
    auto whole = [&cmd](const char* name, long lo, long hi) {
      return [&cmd, name, lo, hi](int* target) {
        return [&cmd, name, lo, hi, target](const std::string& v) {
          *target = static_cast<int>(parse_long(cmd, name, v, lo, hi));
        };
      };
    };
    CommandLine cl(cmd,
                   "mrbridge simulate --out FILE.mat [--subjects N] [--occasions K] [--steps M]\n"
                   "                  [--resolutions R] [--iterations I] [--burn-in B] [--seed S]\n"
                   "                  [--format 5|7|7.3] [--pooled-design] [--truth-from-prior]\n"
                   "                  [--missing P]",
                   "Simulates a data set from the model and writes a ready-to-run input file with the\n"
                   "variables 'scalars' (16 cells), 'data' (26 cells) and 'truth' (the true values).\n"
                   "Defaults are in brackets.",
                   simulate_footer());
    cl.value("--out", "FILE.mat", "file to write (required)", [&](const std::string& v) { out = v; });
    cl.value("--subjects", "N", "subjects", whole("--subjects", 1, 100000)(&c.subjects), "20");
    cl.value("--occasions", "K", "observation occasions per subject, at least 2",
             whole("--occasions", 2, 10000)(&c.occasions), "6");
    cl.value("--steps", "M", "grid steps per observation interval at the first resolution",
             whole("--steps", 1, 10000)(&c.steps), "4");
    cl.value("--resolutions", "R", "resolutions of the analysis (each halves the grid steps)",
             whole("--resolutions", 1, 12)(&c.resolutions), "2");
    cl.value("--iterations", "I", "iterations per resolution", whole("--iterations", 1, 100000000)(&c.iterations),
             "1000");
    // Has its own handler because it must also set burn_given, which whole cannot do. The range
    // does not involve the iterations, as --iterations may come later on the command line. When
    // the option is absent and the listed default of 500 meets --iterations 300, the step after
    // the parse lowers the burn-in to 150.
    cl.value("--burn-in", "B", "burn-in iterations per resolution, below I", [&](const std::string& v) {
      c.burn_in = static_cast<int>(parse_long(cmd, "--burn-in", v, 0, 100000000));
      burn_given = true;
    }, "500");
    cl.value("--seed", "S", "seed of the simulation's own generator, 1 to 4294967295", [&](const std::string& v) {
      c.seed = static_cast<unsigned long>(parse_long(cmd, "--seed", v, 1, 4294967295L));
    }, "1");
    // The text is compared exactly, so 7.0 is refused although it equals 7 as a number.
    cl.value("--format", "F", "5 (uncompressed), 7 (compressed) or 7.3 (HDF5)", [&](const std::string& f) {
      if (f == "5") format = MatFormat::V5;
      else if (f == "7") format = MatFormat::V7;
      else if (f == "7.3") format = MatFormat::V73;
      else throw UsageError(cmd, "--format needs 5, 7 or 7.3, got '" + f + "'");
    }, "7");
    cl.value("--missing", "P",
             "remove each measurement with probability P, 0 to below 1 (NaN: missing);\n"
             "drawn after everything else, so the rest of the data set is the same; an\n"
             "item left without a value after each subject's first occasion keeps one,\n"
             "picked at random",
             [&](const std::string& v) {
               char* end = nullptr;
               const double p = std::strtod(v.c_str(), &end);
               // An empty string needs its own test, because strtod then consumes nothing and
               // leaves end on the terminator, as after a full match. Trailing text such as the x
               // in 0.1x is caught by *end. The range is written as a negation so that "nan",
               // which strtod accepts, fails it too.
               if (v.empty() || end == nullptr || *end != '\0' || !(p >= 0.0 && p < 1.0))
                 throw UsageError(cmd, "--missing needs a probability from 0 to below 1, got '" + v + "'");
               c.missing = p;
             },
             "0");
    cl.flag("--pooled-design",
            "inputs U = 1 in every step and standard normal covariates: the two pulls\n"
            "act together and are known mainly through their sum (see below)",
            [&] { pooled = true; });
    cl.flag("--informative-design",
            "the default design, named (inputs that switch the two pulls on in alternate\n"
            "intervals, covariates 0, the true first latent value given to the analysis)",
            [&] { informative = true; });
    cl.flag("--truth-from-prior",
            "a calibration data set instead of the fixed truth below (see the end of\n"
            "this text; uses the informative design)",
            [&] { c.truth_from_prior = true; });
    // A false return ends the command with success before the required --out is looked at.
    if (!cl.parse(argc, argv)) return kExitOk;
    // --informative-design and --truth-from-prior may be given together, since both mean the
    // informative design; each conflicts only with the pooled one. When all three are given, the
    // message names --informative-design.
    if (pooled && (informative || c.truth_from_prior))
      throw UsageError(cmd, std::string("--pooled-design cannot be combined with ") +
                                (informative ? "--informative-design" : "--truth-from-prior"));
    // The design follows from pooled alone; the informative flag serves only the conflict check
    // above.
    c.informative_design = !pooled;
    if (out.empty()) throw UsageError("simulate", "option --out FILE.mat is required");
    // Without --burn-in, half of a shorter run is burn-in.
    if (!burn_given && c.burn_in >= c.iterations) c.burn_in = c.iterations / 2;
    Simulation s = simulate(c);
    write_simulation("simulate", out, s, format);
    // Shows the settings after the burn-in adjustment, so the numbers can differ from the listed
    // defaults.
    std::printf("wrote %s: %d subjects, %d occasions, %d steps per interval, %d resolutions, "
                "%d iterations (%d burn-in)\n",
                out.c_str(), c.subjects, c.occasions, c.steps, c.resolutions, c.iterations, c.burn_in);
    return kExitOk;
  } catch (const UsageError& e) {
    return report_usage_error(e);
  } catch (const Error& e) {
    return report_host_error(e);
  }
}

}  // namespace mrb
