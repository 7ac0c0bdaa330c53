// A small valid problem for the run's two input cell arrays, with setters to break or change any
// piece, and CellViews onto it as a host would hand them over.
//
// Default problem (ExampleInputs(), nsub = 3):
//   run scalars  niter 3, nburn 1 (nsave 2), nsub 3, d 1, maxocc 4 (cell 4 = 3), npara 43,
//                p_within 0.5, nres 2, ny 3, use_bound 0, cell 10 = 0, reg 0.5, p_block 0.5,
//                nrep 1, nX 7, nU 2.
//   occasions    nseg = {3, 2, 3, 3, 2, 3, ...}; grid indices per subject
//                  subject 0: 0 2 4 6, subject 1: 0 3 5 (slot 3 padded with 0),
//                  subject 2: 0 1 3 6, further subjects repeat these three;
//                so npt0 = 7 and every subject has imputed points except between 0 and 1 of
//                subject 2.
//   steps, inputs  dt = 0.5 everywhere; U = 1 for both inputs (rows of nU = 2).
//   para0        rates 0.5, targets 1.0 (component 1) and 2.0 (component 2), exponents 0.5,
//                all covariate coefficients 0, diffusion variance rate 0.2: feasible for every
//                block constraint (rates and exponents positive for every subject).
//   prior        normal (type 1) with mean 0 and variance 10 for the drift coefficients;
//                type 2 with a = 1, b = 1 for the diffusion rate.
//   measurement  Lamb0 = (1, 0.8, 1.2), loadpat = (0, 1, 1), mu0 = (0, 0.1, -0.1),
//                mu_free = (0, 1, 1), SIG0 = 0.3, sig_free = 1, mu_prior = means 0, variances 10,
//                lam_mean 1, lam_var 10, sig_prior shapes 2, scales 1.
//   paths        Y0(i, k) = 1 + 0.1*k + 0.05*i; eta0 = Y0 at the occasions (0 in unused slots);
//                Yobs = mu0 + Lamb0*eta0 + a small fixed wiggle (0 in unused slots).
//   covariates   X(i, 0) = i % 2, X(i, 1) = (i + 1) % 2, X(i, c) = 0.1*c + 0.01*i for c >= 2.
//   unused cells 3, 4, 8, 22 empty; 5 and 7 npara zeros (as older callers pass them).
// Every data cell is a real double array with its natural shape (e.g. prior npara x 3, obsidx
// nsub x maxocc). Views point into this object: they stay valid while it lives and is not
// changed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "driver/inputs.h"

namespace mrbt {

// Cell numbers of the run scalars.
enum ScalarCell {
  kNiter = 0, kNburn = 1, kNsub = 2, kD = 3, kLastSlot = 4, kNpara = 5, kPWithin = 6, kNres = 7,
  kNy = 8, kUseBound = 9, kUnusedScalar = 10, kReg = 11, kPBlock = 12, kNrep = 13, kNX = 14, kNU = 15,
};

// Cell numbers of the data arrays.
enum DataCell {
  kY0 = 0, kPara0 = 1, kDt0 = 2, kPrior = 6, kLamb0 = 9, kLoadpat = 10, kMu0 = 11, kMuFree = 12,
  kSig0 = 13, kSigFree = 14, kYobs = 15, kMuPrior = 16, kLamMean = 17, kLamVar = 18,
  kSigPrior = 19, kEta0 = 20, kNseg = 21, kX = 23, kObsidx = 24, kU = 25,
};

class ExampleInputs {
 public:
  // One element of a cell array: values in column-major order with their shape and class.
  struct Cell {
    std::vector<double> values;
    std::size_t rows = 0, cols = 0;
    mrb::ArrayView::Kind kind = mrb::ArrayView::RealDouble;
    std::string class_name = "double";
  };

  // The default problem above with nsub subjects (nsub >= 0).
  explicit ExampleInputs(int nsub = 3);

  // Run scalars: a 1 x 1 double.
  ExampleInputs& set_scalar(int cell, double value);
  // Any content of a scalar cell (e.g. an empty array or a 1 x 2 vector).
  ExampleInputs& set_scalar_cell(int cell, std::vector<double> values, std::size_t rows, std::size_t cols);
  // Data cells: a column vector, or values with an explicit shape.
  ExampleInputs& set_data(int cell, std::vector<double> values);
  ExampleInputs& set_data(int cell, std::vector<double> values, std::size_t rows, std::size_t cols);
  // Changes the class a cell shows (e.g. OtherNumeric "int32", Complex "double", Other "char");
  // for a non-double class the view exposes no double data, only the first value as scalar.
  ExampleInputs& set_scalar_class(int cell, mrb::ArrayView::Kind kind, const std::string& class_name);
  ExampleInputs& set_data_class(int cell, mrb::ArrayView::Kind kind, const std::string& class_name);
  // Keeps only the first n cells of an array (for short cell arrays).
  ExampleInputs& truncate_scalars(std::size_t n);
  ExampleInputs& truncate_data(std::size_t n);
  // Makes an argument something other than a cell array, shown with the given class name.
  ExampleInputs& set_scalars_not_cell(const std::string& class_name);
  ExampleInputs& set_data_not_cell(const std::string& class_name);

  const std::vector<Cell>& scalars() const { return scalars_; }
  const std::vector<Cell>& data() const { return data_; }
  Cell& scalar_cell(int cell) { return scalars_.at(cell); }
  Cell& data_cell(int cell) { return data_.at(cell); }
  double scalar(int cell) const { return scalars_.at(cell).values.at(0); }

  // Views as the host hands them to the run.
  mrb::CellView scalars_view() const;
  mrb::CellView data_view() const;

 private:
  std::vector<Cell> scalars_, data_;
  bool scalars_cell_ = true, data_cell_ = true;
  std::string scalars_class_ = "cell", data_class_ = "cell";
};

// The one-subject default problem with d state components, every array in its d-wide layout
// (first values and eta repeated per component, loadings and their pattern and priors with
// d columns, the columns after the first 0).
ExampleInputs with_components(int d);

}  // namespace mrbt
