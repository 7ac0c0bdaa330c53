// What the report takes from the run's input file: the grid, the measurements and the initial
// loadings through the runner's .mat reader and its input checks, and the 'truth' of a file
// written by `mrbridge simulate`.
#include "posterior/report.h"

#include <matio.h>

#include <cmath>
#include <memory>

#include "base/sha256.h"
#include "driver/inputs.h"
#include "mat/matfile.h"

namespace mrb {

namespace {

// The real double field `name` of the struct variable `truth` in a .mat file; false when absent.
bool truth_field(matvar_t* truth, const char* name, std::vector<double>* out, std::size_t* rows = nullptr,
                 std::size_t* cols = nullptr) {
  matvar_t* f = Mat_VarGetStructFieldByName(truth, name, 0);
  // Takes the first struct element only and accepts nothing but a real two-dimensional double
  // array with data. On refusal the output arguments keep whatever they held, so callers must look
  // at the return value.
  if (!f || f->class_type != MAT_C_DOUBLE || f->isComplex || f->rank != 2 || !f->data) return false;
  const std::size_t n = f->dims[0] * f->dims[1];
  const double* v = static_cast<const double*>(f->data);
  out->assign(v, v + n);
  if (rows) *rows = f->dims[0];
  if (cols) *cols = f->dims[1];
  return true;
}

// Opens the file a second time, through matio directly, and leaves obs without a truth when the
// file or the variable cannot be read.
void read_truth(const std::string& path, ObservedData* obs) {
  mat_t* m = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (!m) return;
  matvar_t* t = Mat_VarRead(m, "truth");
  if (t && t->class_type == MAT_C_STRUCT) {
    // The four fields count only together: && stops at the first one missing, so some truth
    // vectors may be filled while has_truth is false. Check has_truth before using them.
    obs->has_truth = truth_field(t, "para", &obs->truth_para) && truth_field(t, "mu", &obs->truth_mu) &&
                     truth_field(t, "Lamb", &obs->truth_lamb) && truth_field(t, "SIG", &obs->truth_sig);
    // eta is optional and does not affect has_truth; its own row and column counts, zero when
    // absent, tell whether it is there.
    if (!truth_field(t, "eta", &obs->truth_eta, &obs->truth_eta_rows, &obs->truth_eta_cols)) {
      obs->truth_eta.clear();
      obs->truth_eta_rows = obs->truth_eta_cols = 0;
    }
  }
  if (t) Mat_VarFree(t);
  Mat_Close(m);
}

}  // namespace

// Failures derived from std::exception do not leave this function: they end up in why_not. An
// empty expect_sha256 skips the comparison with the recorded hash.
ObservedData read_observed_data(const std::string& mat_path, const std::string& expect_sha256) {
  ObservedData obs;
  obs.path = mat_path;
  try {
    if (!expect_sha256.empty() && sha256_file(mat_path) != expect_sha256) {
      obs.why_not = "the input file " + mat_path + " has changed since the run (its SHA-256 differs from chains.json)";
      return obs;
    }
    std::unique_ptr<MatInputs> in = read_mat_inputs("report", mat_path);
    RunInputs ri = read_inputs(in->scalars, in->data);
    obs.nsub = ri.nsub;
    obs.d = ri.d;
    obs.maxocc = ri.maxocc;
    obs.ny = ri.ny;
    const double* nseg = ri.cell[21];
    const double* idx = ri.cell[24];
    const double* dt = ri.cell[2];
    for (int i = 0; i < ri.nsub; ++i) {
      const int ns = static_cast<int>(nseg[i]);
      obs.nseg.push_back(ns);
      std::vector<int> o;
      // idx is stored by column, one row per subject: with 3 subjects, subject 1 at occasion 2 is
      // element 1 + 2 * 3 = 7. There are ns + 1 occasions for ns segments.
      for (int v = 0; v <= ns; ++v) o.push_back(static_cast<int>(idx[i + static_cast<std::size_t>(v) * ri.nsub]));
      std::vector<double> steps;
      // dt is laid out the other way, npt0 - 1 consecutive steps per subject, and is read only up
      // to the last occasion's grid index.
      for (int k = 0; k < o.back(); ++k) steps.push_back(dt[static_cast<std::size_t>(i) * (ri.npt0 - 1) + k]);
      obs.obsidx.push_back(o);
      obs.dt.push_back(steps);
    }
    const std::size_t nobs = static_cast<std::size_t>(ri.nsub) * ri.maxocc * ri.ny;
    obs.Yobs.assign(ri.cell[15], ri.cell[15] + nobs);
    obs.Lamb.assign(ri.cell[9], ri.cell[9] + static_cast<std::size_t>(ri.ny) * ri.d);
    obs.loadpat.assign(ri.cell[10], ri.cell[10] + static_cast<std::size_t>(ri.ny) * ri.d);
    obs.available = true;
    read_truth(mat_path, &obs);
  } catch (const std::exception& e) {
    obs.why_not = "the input file " + mat_path + " cannot be used: " + e.what();
  }
  return obs;
}

// Splits each step into 2^r equal parts and accumulates them from time 0. Steps {1, 2} with r = 1
// give 0, 0.5, 1, 2, 3: always 2^r times the number of steps, plus one.
std::vector<double> grid_times(const ObservedData& obs, int i, int r) {
  std::vector<double> t = {0.0};
  const double f = std::ldexp(1.0, -r);
  for (double step : obs.dt[static_cast<std::size_t>(i)])
    for (int h = 0; h < (1 << r); ++h) t.push_back(t.back() + step * f);
  return t;
}

}  // namespace mrb
