// report DIR [--input FILE.mat] [--resolution r] [--params a,b,c]: the HTML report of a run
// directory.
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/dir_args.h"
#include "posterior/report.h"

namespace mrb {

// report DIR [--input FILE.mat] [--resolution r] [--params a,b,c]
int cmd_report(int argc, char** argv) {
  // One try block covers both parsing and writing, so a bad option and an unknown parameter name
  // found later are shown the same way.
  try {
    WriteReportOptions o;
    std::vector<std::string> args;
    CommandLine cl("report", "mrbridge report DIR [--input FILE.mat] [--resolution r] [--params a,b,c]",
                   "Writes DIR/report.html: one self-contained page (no scripts, no network) with a\n"
                   "verdict on convergence and the run's status at the top, a forest plot of every\n"
                   "parameter's posterior interval per resolution, the posterior summary of resolution r,\n"
                   "all resolutions side by side with the change between the last two, trace plots, rank\n"
                   "plots (with 2 or more chains) and marginal densities of the chosen parameters, each\n"
                   "subject's latent path band with the observations, and acceptance rates. The\n"
                   "observations come from the input file recorded in DIR/chains.json or DIR/run.json,\n"
                   "or from --input FILE.mat; when that file holds a 'truth' (written by 'mrbridge\n"
                   "simulate') the true values are marked.",
                   "Resolutions, subjects and items are counted from 1. Exit status: 0 written; 3\n"
                   "unreadable output files or the page cannot be written; 64 usage error (also a DIR\n"
                   "that does not exist or holds no run, a resolution or a parameter name that is not\n"
                   "in it).\n");
    // The directory is collected as a list and checked by directory_argument after parsing.
    cl.positionals("DIR", "run directory or chains directory", &args);
    cl.value("--input", "FILE.mat", "the run's input file (observations, and the truth of a simulation)",
             [&](const std::string& v) { o.input = v; });
    // Counted from 1, so 0 is refused by the range check instead of standing for the last
    // resolution.
    cl.value("--resolution", "r", "the resolution of the summary table, traces and paths (1 = the first) [the last]",
             [&](const std::string& v) { o.resolution = parse_long("report", "--resolution", v, 1, 1000000); });
    cl.value("--params", "a,b,c",
             "parameters whose traces, ranks and densities are drawn, by the names of the\n"
             "summary table (e.g. sigma2,rate1.intercept,mu[2]) [sigma2, the six drift\n"
             "intercepts, the free intercepts and loadings, the error variances]",
             [&](const std::string& v) {
               // Starting from an empty list makes a repeated --params replace the earlier names
               // instead of adding to them.
               o.page.params.clear();
               std::string cur;
               // The added comma closes the last name, so no separate step is needed after the
               // loop: "sigma2,mu[2]" is scanned as "sigma2,mu[2],".
               for (char c : v + ",") {
                 if (c == ',') {
                   // Skips empty entries, so "a,,b" and "a,b," both give a and b.
                   if (!cur.empty()) o.page.params.push_back(cur);
                   cur.clear();
                 } else if (c != ' ') {
                   // Spaces are dropped wherever they stand, so "sigma2, mu[2]" gives the names
                   // sigma2 and mu[2].
                   cur.push_back(c);
                 }
               }
               // Reached for an empty value and for one made of commas and spaces alone.
               if (o.page.params.empty()) throw UsageError("report", "--params needs at least one parameter name");
             });
    if (!cl.parse(argc, argv)) return kExitOk;
    o.dir = directory_argument("report", args);
    // Runs after all options are in, since the callbacks write straight into o.
    write_report(o);
    return kExitOk;
  } catch (const UsageError& e) {
    return report_usage_error(e);
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge report: %s\n", e.what());
    return e.exit_status();
  }
}

}  // namespace mrb
