// Starting values that a run takes instead of its input cells' own: read from a file (JSON, as
// init.json is written, or CSV), or drawn from the analysis' prior restricted to the block moves'
// constraint set; checked, laid onto copies of the cells, and written back as init.json.
//
// The parameters are named as every table names them (model/names.h): para's "rate1.intercept"
// ... "sigma2" (and "para[44]" ... beyond), "mu[m]", "lambda[m]" (or "lambda[m,j]" for d > 1)
// and "SIG[m]". The latent paths, when given, are data{1}'s values per subject ("path") and
// data{21}'s per subject ("occasions").
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "driver/inputs.h"

namespace mrb {

struct StartValues {
  std::string from;         // "prior", or the file the values were read from
  long seed = 0;            // prior: the seed whose stream drew them
  double init_scale = 1.0;  // prior: the draw's spread relative to the prior's
  std::vector<std::pair<std::string, double>> params;  // by name, in the order given
  std::vector<std::vector<double>> path;       // per subject npt0*d values; empty: the cells'
  std::vector<std::vector<double>> occasions;  // per subject maxocc*d values; empty: the cells'
};

// The data cells with some arrays replaced by owned copies; `view` addresses them (and the
// caller's arrays for the cells left alone), so the caller's arrays must outlive it.
struct StartedCells {
  CellView view;
  std::vector<std::vector<double>> owned;  // one per replaced cell
};

// The seed of the generator that draws a run's prior start from the run's seed s: GSL's MT19937
// seeded with s + 2^31, a stream apart from the run's own generators, which it leaves untouched.
unsigned long start_stream_seed(long seed);

// Most tries of the rejection draw for each constrained group of para.
constexpr int kStartTries = 10000;

// Reads a file of starting values: JSON (an object with "parameters": {name: number}, and
// optionally "path" and "occasions", arrays of one array of numbers per subject) or, when the
// name ends in ".csv", lines "name,value" (a first line "name,value" is a header). Throws
// Error("mrbridge:init:file", "--init FILE: <what is wrong>") for a file that cannot be read, is
// not of this form, gives a value that is not a number, or a name twice.
StartValues read_start_file(const std::string& path);

// Draws a start from the prior of the inputs (para by its data{7} prior, SIG, the free loadings
// and the free intercepts by theirs; a flat or improper prior keeps the cell's value), each
// normal draw at init_scale times the prior's standard deviation (positive ones on the log scale
// about the prior's mode), each constrained group of para redrawn until every subject's
// predictor is at least 0 (at most kStartTries times: Error "mrbridge:init:prior" otherwise), and
// paths from the standardised measurements interpolated onto the grid, with noise at each
// occasion but the first. in must come from read_inputs.
StartValues draw_prior_start(const RunInputs& in, long seed, double init_scale);

// Lays v onto copies of the data cells (in from read_inputs on data) and checks it first: every
// name known, each path of the right count, para inside every block's constraint set, SIG > 0,
// all finite. Throws Error("mrbridge:init:value", "<what> <message>") naming the parameter, the
// subject and the bound; what names the source ("--init FILE:").
void apply_start_values(const RunInputs& in, const CellView& data, const StartValues& v, const std::string& what,
                        StartedCells* out);

// init.json: the values the run starts from as the cells hold them after apply_start_values
// (every parameter by name, the paths of every subject), with where they came from; numbers
// with 17 significant digits, so that reading the file back gives the same doubles.
std::string start_values_json(const RunInputs& in, const CellView& data, const StartValues& v);

}  // namespace mrb
