// The run's two input cell arrays as the host hands them over, and their checked, parsed form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mrb {

// One element of an input cell array, as seen through the host.
struct ArrayView {
  enum Kind { RealDouble, OtherNumeric, Complex, Other };
  Kind kind = Other;
  std::string class_name;        // for messages: "double", "int32", "char", "cell", ...
  const double* data = nullptr;  // the real double data when kind == RealDouble
  std::size_t numel = 0;
  std::size_t rows = 0, cols = 0;
  double scalar = 0.0;           // first element as a double (numeric kinds with numel >= 1)
};

struct CellView {
  bool is_cell = false;
  std::string class_name;  // of the whole argument, for messages
  std::vector<ArrayView> elems;
};

}  // namespace mrb

namespace mrb {

// The checked run inputs: the 16 run scalars (counts truncated toward zero) and the data cells
// the run reads. Data pointers address the host's arrays, which the run never writes; cells the
// run does not read (3, 4, 5, 7, 8, 22) are null.
struct RunInputs {
  int niter = 0, nburn = 0, nsub = 0, d = 0, maxocc = 0, npara = 0;
  double p_within = 0.0;
  int nres = 0, ny = 0, use_bound = 0;
  double reg = 0.0, p_block = 0.0;
  int nrep = 0, nX = 0, nU = 0;
  int nsave = 0;  // niter - nburn
  int npt0 = 0;   // grid points per subject at the first resolution
  const double* cell[26] = {};
};

// Upper bound on the estimated workspace of a run, in bytes (16 GiB). Runs beyond it would not
// finish in any useful time and would only exhaust the host's memory; the runner bounds what it
// reads from an input file by the same number.
constexpr std::uint64_t kWorkspaceLimitBytes = std::uint64_t(16) << 30;

// Checks both cell arrays and every requirement the run relies on, then returns their parsed
// form. A failure throws Error with an identifier "mrbridge:input:..." and a message naming the
// cell, what it needs and what it got; nothing is allocated from the host or written.
RunInputs read_inputs(const CellView& scalars, const CellView& data);

}  // namespace mrb
