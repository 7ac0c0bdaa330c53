// export DIR [--format csv|netcdf] [--resolution r] [--input FILE.mat]: the stored draws with their names, for R's
// posterior package and ArviZ.
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/dir_args.h"
#include "posterior/export.h"

namespace mrb {

// export D [--format csv|netcdf] [--resolution r]
int cmd_export(int argc, char** argv) {
  ExportOptions o;
  std::vector<std::string> args;
  try {
    CommandLine cl("export", "mrbridge export DIR [--format csv|netcdf] [--resolution r] [--input FILE.mat]",
                   "Writes the stored draws of every chain in DIR (a run directory, or a chains\n"
                   "directory with chain-k subdirectories) with the parameters' names, one file per\n"
                   "resolution: DIR/draws-<r>.csv (r = 1, 2, ...; .chain, .iteration, .draw and every\n"
                   "parameter at full precision), or DIR/draws-<r>.nc, an ArviZ InferenceData file.\n"
                   "When the run's input file (recorded in DIR, or --input) has a names file\n"
                   "FILE.names.json beside it (written by 'mrbridge import'), its names name the\n"
                   "columns and variables (mu[albumin], rate1.age).",
                   "Reading them:\n"
                   "  R       d <- posterior::as_draws_df(read.csv(\"DIR/draws-1.csv\", check.names = FALSE))\n"
                   "          (without check.names = FALSE R turns mu[1] into mu.1.)\n"
                   "  Python  xarray.open_dataset(\"DIR/draws-1.nc\", group=\"posterior\")\n"
                   "          arviz.from_netcdf(\"DIR/draws-1.nc\")\n"
                   "A chain directory's own full-precision draws-<r>.csv is used in place of its text\n"
                   "files when it agrees with them. Exit status: 0 written; 3 unreadable output files or\n"
                   "a file that cannot be written; 64 usage error (also a DIR that does not exist or\n"
                   "holds no run).\n");
    cl.positionals("DIR", "run directory or chains directory", &args);
    cl.value("--format", "csv|netcdf", "the file format", [&](const std::string& v) {
      if (v != "csv" && v != "netcdf") throw UsageError("export", "--format needs csv or netcdf, got '" + v + "'");
      o.format = v;
    }, "csv");
    cl.value("--resolution", "r", "only resolution r (1 = the first) [every resolution]",
             [&](const std::string& v) { o.resolution = parse_long("export", "--resolution", v, 1, 1000000); });
    cl.value("--input", "FILE.mat", "the run's input file, for its names file [the one recorded in DIR]",
             [&](const std::string& v) { o.input = v; });
    if (!cl.parse(argc, argv)) return kExitOk;
    o.dir = directory_argument("export", args);
  } catch (const UsageError& e) {
    return report_usage_error(e);
  }
  try {
    export_draws(o);
    return kExitOk;
  } catch (const UsageError& e) {
    return report_usage_error(e);
  } catch (const Error& e) {
    std::fprintf(stderr, "mrbridge export: %s\n", e.what());
    return e.exit_status();
  }
}

}  // namespace mrb
