// Self-describing draws (`mrbridge export D [--format csv|netcdf] [--resolution r]`): every
// chain's stored draws of one resolution with the parameters' names, as
//   D/draws-<r>.csv  a header row of names, then one row per draw: .chain, .iteration, .draw and
//                    every parameter at full precision (%.17g), the form that
//                    posterior::as_draws_df(read.csv(f)) reads in one call;
//   D/draws-<r>.nc   an ArviZ InferenceData file (netCDF-4, groups "posterior" and
//                    "sample_stats", dimensions chain and draw) that
//                    xarray.open_dataset(f, group="posterior") opens.
// r counts resolutions from 1 (draws-1.* holds Epara0.txt's resolution), as every table does.
// A chain directory's own draws-<r>.csv (full precision, written by the runner) is preferred to
// its text files (Epara<r>.txt has 5 decimals, ELamb/Emu/ESIG 3) when it agrees with them.
#pragma once

#include <string>
#include <vector>

#include "posterior/summary.h"

namespace mrb {

// The draws of one resolution of every chain, ready to write.
struct DrawsTable {
  int resolution = 0;               // 0-based, as in the output file names
  std::vector<std::string> names;   // parameter names, summary-table order (para, mu, lambda, SIG)
  std::vector<int> chain_index;     // k of each chain (1-based)
  std::size_t draws = 0;            // per chain (every chain cut to the shortest)
  // values[c][i * names.size() + p]: chain c, draw i, parameter p.
  std::vector<std::vector<double>> values;
  std::vector<std::string> notes;   // e.g. which full-precision files were used or ignored
};

// Collects resolution r (0-based) of src. Throws Error("mrbridge:export:read", ...) when r is
// not in src.
DrawsTable collect_draws(const SummarySource& src, int r);

// The CSV text of a table (header, then rows; .chain and .iteration count from 1, .draw runs
// 1 ... chains*draws chain after chain).
std::string draws_csv(const DrawsTable& t);
// Writes path through a temporary file and rename. Throws Error("mrbridge:export:write", ...).
void write_draws_csv(const std::string& path, const DrawsTable& t);
// Writes the ArviZ netCDF file. Throws Error("mrbridge:export:write", ...) naming the file and
// the netCDF library's reason.
void write_draws_netcdf(const std::string& path, const DrawsTable& t, const SummarySource& src);

// For the runner, at the end of resolution r (0-based) of the run in dir: writes
// dir/draws-<r+1>.csv from that resolution's output files and returns its path.
std::string write_resolution_csv(const std::string& dir, int r);

// What `mrbridge export DIR [--format csv|netcdf] [--resolution r]` does.
struct ExportOptions {
  std::string dir;             // a run directory or a chains directory (checked by the command)
  std::string format = "csv";  // "csv" or "netcdf" (checked by the command)
  long resolution = 0;         // counted from 1; 0: every resolution
  std::string input;           // the run's input file; "": the one recorded in the directory
};
// Writes dir/draws-<r>.csv or .nc of each chosen resolution and prints each file's path on
// standard output as it is written; the notes of reading the files go to standard error.
// Throws UsageError when dir does not hold the resolution, Error when the output files cannot
// be read or a file cannot be written.
void export_draws(const ExportOptions& o);

// File name of resolution r (0-based) in a directory: "draws-<r+1>.csv" / ".nc".
std::string draws_file_name(int r, const std::string& extension);

}  // namespace mrb
