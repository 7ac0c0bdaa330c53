// mrbridge import: the option table, the import of a long table, the files written.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/usage.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "jobs/runner.h"
#include "mat/import.h"

namespace mrb {

namespace {

// "a,b,c" -> {"a", "b", "c"}; an empty name is refused.
std::vector<std::string> column_list(const std::string& option, const std::string& v) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = v.find(',', start);
    names.push_back(v.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (names.back().empty()) throw UsageError("import", option + " needs column names separated by commas, got '" + v + "'");
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

double positive_number(const std::string& option, const std::string& v) {
  char* end = nullptr;
  errno = 0;
  const double x = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(x) || !(x > 0.0))
    throw UsageError("import", option + " needs a positive number, got '" + v + "'");
  return x;
}

const char* import_footer() {
  return
      "TABLE is a long table, one row per subject and occasion, with a header row: CSV (.csv,\n"
      "RFC 4180 quoting; .tsv for tab-separated), SPSS (.sav, .zsav), Stata (.dta) or SAS\n"
      "(.sas7bdat). Missing values are NA, NaN or empty fields (the format's own missing values\n"
      "in the other formats); rows are counted from 1 after the header in every message.\n"
      "\n"
      "Each subject's occasions are sorted by time (rows may come in any order); its first\n"
      "occasion is its time 0. Two occasions of a subject at the same time, a covariate that\n"
      "changes within a subject, a column not in the header and a value that is not a number\n"
      "are refused, naming the subject, the column and the rows. Missing items are written as\n"
      "NaN. The first item's intercept and loading are held at its mean and standard deviation,\n"
      "so the latent scale is standardised; starting paths come from the standardised\n"
      "measurements, starting parameters are the prior means (docs/import.md).\n"
      "\n"
      "\n"
      "Run scalars: niter, nburn and nres from --iterations, --burn-in and --resolutions (without\n"
      "--burn-in: 500, or I/2 when I is 500 or less); d 1, npara 43, p_within 0.9,\n"
      "use_bound 1 (observed points move with the path), reg 0, p_block 0.5, nrep 1, nX 7, nU 2.\n"
      "\n"
      "Besides FILE.mat the import writes FILE.names.json: the subjects' ids as in the table, the\n"
      "names of the items, covariates and inputs, the time unit and each subject's origin.\n";
}

}  // namespace

int cmd_import(int argc, char** argv) {
  try {
    ImportOptions o;
    std::string out;
    MatFormat format = MatFormat::V7;
    bool steps_given = false, burn_given = false;
    std::vector<std::string> tables;
    const std::string cmd = "import";
    CommandLine cl(cmd,
                   "mrbridge import TABLE --subject COL --time COL --items COL,COL,... --out FILE.mat\n"
                   "                [--covariates COL,...] [--inputs COL,COL] [--steps N | --max-step H]\n"
                   "                [--time-scale S] [--time-unit NAME] [--iterations I] [--burn-in B]\n"
                   "                [--resolutions R] [--format 5|7|7.3] [--fixed-intercepts COL,...]",
                   "Imports a long table into a ready-to-run input file with the variables 'scalars'\n"
                   "(16 cells) and 'data' (26 cells), and writes the table's names beside it.\n"
                   "Defaults are in brackets.",
                   import_footer());
    cl.positionals("TABLE", "the table (.csv, .tsv, .sav, .zsav, .dta, .sas7bdat)", &tables);
    cl.value("--out", "FILE.mat", "file to write (required); FILE.names.json is written beside it",
             [&](const std::string& v) { out = v; });
    cl.value("--subject", "COL", "column of the subject ids (required)", [&](const std::string& v) { o.subject = v; });
    cl.value("--time", "COL", "column of the occasions' times (required)", [&](const std::string& v) { o.time = v; });
    cl.value("--items", "COL,...", "columns of the measured items, at least one (required)",
             [&](const std::string& v) { o.items = column_list("--items", v); });
    cl.value("--covariates", "COL,...", "columns of the subjects' covariates, at most 7 (unused slots 0)",
             [&](const std::string& v) { o.covariates = column_list("--covariates", v); });
    cl.value("--inputs", "COL,COL", "columns of the two pulls' inputs, per occasion and held over the\n"
             "interval that starts there [both 1]",
             [&](const std::string& v) { o.inputs = column_list("--inputs", v); });
    cl.value("--fixed-intercepts", "COL,...", "items (not the first) whose intercept is held at its starting\n"
             "value, the item's observed mean, instead of drawn",
             [&](const std::string& v) { o.fixed_intercepts = column_list("--fixed-intercepts", v); });
    cl.value("--steps", "N", "Euler steps per observation interval at the first resolution",
             [&](const std::string& v) {
               o.steps = static_cast<int>(parse_long(cmd, "--steps", v, 1, 10000));
               steps_given = true;
             }, "4");
    cl.value("--max-step", "H", "instead of --steps: ceil(interval / H) steps per interval (H in the\n"
             "scaled time unit)", [&](const std::string& v) { o.max_step = positive_number("--max-step", v); });
    cl.value("--time-scale", "S", "times are divided by S (e.g. 365.25 for days to years)",
             [&](const std::string& v) { o.time_scale = positive_number("--time-scale", v); }, "1");
    cl.value("--time-unit", "NAME", "name of the scaled time unit, kept in the names file",
             [&](const std::string& v) { o.time_unit = v; });
    cl.value("--iterations", "I", "iterations per resolution", [&](const std::string& v) {
      o.iterations = static_cast<int>(parse_long(cmd, "--iterations", v, 1, 100000000));
    }, "1000");
    cl.value("--burn-in", "B", "burn-in iterations per resolution, below I", [&](const std::string& v) {
      o.burn_in = static_cast<int>(parse_long(cmd, "--burn-in", v, 0, 100000000));
      burn_given = true;
    }, "500");
    cl.value("--resolutions", "R", "resolutions of the analysis (each halves the grid steps)", [&](const std::string& v) {
      o.resolutions = static_cast<int>(parse_long(cmd, "--resolutions", v, 1, 12));
    }, "2");
    cl.value("--format", "F", "5 (uncompressed), 7 (compressed) or 7.3 (HDF5)", [&](const std::string& f) {
      if (f == "5") format = MatFormat::V5;
      else if (f == "7") format = MatFormat::V7;
      else if (f == "7.3") format = MatFormat::V73;
      else throw UsageError(cmd, "--format needs 5, 7 or 7.3, got '" + f + "'");
    }, "7");
    if (!cl.parse(argc, argv)) return kExitOk;
    o.table = single_positional(cmd, tables, "table");
    if (out.empty()) throw UsageError(cmd, "option --out FILE.mat is required");
    if (steps_given && o.max_step > 0.0) throw UsageError(cmd, "--steps and --max-step cannot be combined");
    // Without --burn-in, half of a shorter run is burn-in.
    if (!burn_given && o.burn_in >= o.iterations) o.burn_in = o.iterations / 2;
    const Imported im = import_table(o);
    write_import(im, out, format);
    std::size_t most = 0;
    for (const ImportedSubject& s : im.subjects) most = std::max(most, s.rows.size());
    std::printf("wrote %s and %s: %zu subjects, up to %zu occasions each, %zu items (%zu values missing), "
                "%zu covariates, %lld grid steps\n",
                out.c_str(), sidecar_path(out).c_str(), im.subjects.size(), most, o.items.size(), im.missing,
                o.covariates.size(), im.grid_steps);
    return kExitOk;
  } catch (const UsageError& e) {
    return report_usage_error(e);
  } catch (const Error& e) {
    return report_host_error(e);
  }
}

}  // namespace mrb
