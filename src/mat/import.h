// The import of a long table (one row per subject and occasion) into the run's two input cell
// arrays, with the names of subjects, items and covariates kept in a sidecar file.
#pragma once

#include <string>
#include <vector>

#include "mat/import_table.h"
#include "mat/matfile.h"

namespace mrb {

struct ImportOptions {
  std::string table;                    // path of the table
  std::string subject, time;            // column names
  std::vector<std::string> items;       // at least 1
  std::vector<std::string> covariates;  // at most 7
  std::vector<std::string> inputs;      // none, or exactly 2
  std::vector<std::string> fixed_intercepts;  // items whose intercept is held at its start
  int steps = 4;                        // Euler steps per interval (when max_step is 0)
  double max_step = 0.0;                // > 0: ceil(dt / max_step) steps per interval
  double time_scale = 1.0;              // times are divided by it
  std::string time_unit;                // name of the scaled unit, for the sidecar ("" none)
  int iterations = 1000, burn_in = 500, resolutions = 2;
};

// Covariate slots of the model, and its two inputs.
constexpr int kImportCovariateSlots = 7;
constexpr int kImportInputs = 2;

// What the table says, subject by subject, with the occasions sorted by time.
struct ImportedSubject {
  std::string id;               // as written in the table
  std::vector<std::size_t> rows;  // table rows of the occasions, in time order
  std::vector<double> times;      // table times, in time order
};

struct Imported {
  ImportOptions options;
  std::string table_format;
  std::vector<ImportedSubject> subjects;  // in the order of first appearance in the table
  std::vector<MatArray> scalars;          // the 16 run scalars
  std::vector<MatArray> data;             // the 26 data arrays
  // Per item: mean, standard deviation and direction (+1/-1 against the first item) of its
  // observed values, which set the measurement model's start and prior.
  std::vector<double> item_mean, item_sd, item_sign;
  std::size_t missing = 0;  // missing item values at the occasions
  long long grid_steps = 0;  // first-resolution steps of all subjects
};

// Checks the options (UsageError("import", ...)) and builds the cells from the table. Every
// problem of the table is refused here, naming the column, row and subject.
Imported import_table(const ImportOptions& o);

// Writes "scalars" and "data" to out and the sidecar beside it (sidecar_path(out)).
void write_import(const Imported& im, const std::string& out, MatFormat format);

// The sidecar's path for an input file: "in.mat" -> "in.names.json" (a name without .mat gets
// ".names.json" appended).
std::string sidecar_path(const std::string& mat_path);

// The sidecar's content (docs/import.md), as read_names_sidecar gives it back.
struct NamesSidecar {
  std::string table, table_format;
  std::vector<std::string> subjects, items, covariates, inputs;
  std::vector<double> origins;          // per subject, the table time of its first occasion
  std::vector<int> occasions;           // per subject
  std::string time_column, time_unit;   // time_unit "" when not named
  double time_scale = 1.0;
  int steps = 0;                        // 0 when max_step set the grid
  double max_step = 0.0;
  std::string subject_column;
  std::vector<std::string> fixed_intercepts;  // empty when the file leaves the key out
  int iterations = 0, burn_in = 0, resolutions = 0;
};

// The sidecar text for an import.
std::string names_sidecar_json(const Imported& im);
// Reads a sidecar; throws Error("mrbridge:names", ...) naming the file and what is wrong.
NamesSidecar read_names_sidecar(const std::string& path);

}  // namespace mrb
