// summary DIR [--input FILE.mat] [--resolution r]: the posterior summary tables of a run directory.
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/dir_args.h"
#include "posterior/summary.h"

namespace mrb {

// summary DIR [--input FILE.mat] [--resolution r]
int cmd_summary(int argc, char** argv) {
  // Fields that no option sets keep the defaults of SummaryOptions. The option callbacks below
  // write into o and the positionals into args, so both are declared outside the block that
  // parses.
  SummaryOptions o;
  std::vector<std::string> args;
  // Parsing has its own block, so that a mistake on the command line ends the command before
  // write_summary has read or written anything in the directory.
  try {
    CommandLine cl("summary", "mrbridge summary DIR [--input FILE.mat] [--resolution r]",
                   "Posterior summaries and convergence diagnostics of the output files in DIR (one run\n"
                   "directory, or a chains directory with chain-k subdirectories): the table of\n"
                   "resolution r, the resolutions side by side with the change between the last two, and\n"
                   "the run's status. Writes the table of resolution r to DIR/summary.csv. The run's\n"
                   "input file (recorded in DIR/chains.json or DIR/run.json, or --input) tells which\n"
                   "covariates are zero for every subject (their coefficients are marked \"prior only\"\n"
                   "and not judged); its names file FILE.names.json, written by 'mrbridge import',\n"
                   "names the rows (mu[albumin], rate1.age).",
                   "Resolutions are counted from 1, as in every table and in the progress display.\n"
                   "Exit status: 0 done; 1 done, but a run was killed (its record says running\n"
                   "while no process holds its directory's lock); 3 unreadable or inconsistent output files; 64 usage error\n"
                   "(also a DIR that does not exist or holds no run, or a resolution that is not in it).\n");
    cl.positionals("DIR", "run directory or chains directory", &args);
    cl.value("--input", "FILE.mat", "the run's input file [the one recorded in DIR]",
             [&](const std::string& v) { o.input = v; });
    // The number is kept as typed, counted from 1, and values outside 1 to 1000000 are refused
    // here. Whether the run has that resolution can only be told once the directory is read.
    cl.value("--resolution", "r", "the resolution whose table is shown (1 = the first) [the last]",
             [&](const std::string& v) { o.resolution = parse_long("summary", "--resolution", v, 1, 1000000); });
    // A false result ends the command with success before DIR is looked at, so it need not have
    // been given.
    if (!cl.parse(argc, argv)) return kExitOk;
    o.dir = directory_argument("summary", args);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
  try {
    return write_summary(o);
  } catch (const UsageError& e) {
    // A well-formed command line can still be a usage error, such as a resolution the run does not
    // have. It gets the same report as a parsing mistake.
    return report_usage_error(e);
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge summary: %s\n", e.what());
    // The error carries its own exit status, so no table of error codes is kept here.
    return e.exit_status();
  }
}

}  // namespace mrb
