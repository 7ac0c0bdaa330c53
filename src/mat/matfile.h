// MATLAB .mat files for the runner: reading the two input cell arrays into CellViews, and
// writing numeric cells and structs (through libmatio: v5, compressed v7 and HDF5-based v7.3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/inputs.h"

namespace mrb {

// The variables "scalars" (at least 16 cells) and "data" (at least 26 cells) of an input file,
// seen as the run sees them. The views point into arrays owned by this object, which must
// outlive the run.
class MatInputs {
 public:
  MatInputs() = default;
  ~MatInputs();
  MatInputs(const MatInputs&) = delete;
  MatInputs& operator=(const MatInputs&) = delete;

  CellView scalars;
  CellView data;

 private:
  friend struct MatInputsAccess;  // the reader in matfile.cpp
  void* vars_[2] = {nullptr, nullptr};              // the two variables as read (matvar_t*)
  std::vector<std::vector<double>> converted_;      // double data converted, or handed over
};

// Reads path's "scalars" and "data". The file's structure is checked first (every declared size
// against the file's size and kWorkspaceLimitBytes), so a damaged or hostile file is refused
// before anything is allocated for it; a v7.3 file is read in a child process. An unreadable file, a missing variable, a variable that is
// not a cell array or has too few cells throws UsageError(command, message) naming the file,
// the variable and what it needs. Every element of the cells is described (kind, class name,
// size, first element); whether the elements suit the run is for read_inputs to say.
std::unique_ptr<MatInputs> read_mat_inputs(const std::string& command, const std::string& path);

// A real double matrix to be written: rows x cols values, column-major.
struct MatArray {
  std::size_t rows = 0, cols = 0;
  std::vector<double> values;
  MatArray() = default;
  MatArray(std::size_t r, std::size_t c) : rows(r), cols(c), values(r * c, 0.0) {}
  MatArray(std::size_t r, std::size_t c, std::vector<double> v) : rows(r), cols(c), values(std::move(v)) {}
  static MatArray scalar(double x) { return MatArray(1, 1, {x}); }
  static MatArray column(std::vector<double> v) {
    std::size_t n = v.size();
    return MatArray(n, 1, std::move(v));
  }
  double& at(std::size_t r, std::size_t c) { return values[r + c * rows]; }
};

// Views of cell arrays held in MatArrays (one double element per array), for the run's own
// checks in this process; they point into cells, which must outlive the view.
void cell_view_of(const std::vector<MatArray>& cells, CellView* view);

enum class MatFormat { V5, V7, V73 };  // uncompressed v5; zlib-compressed v7; HDF5 v7.3

// A .mat file being written. The constructor throws UsageError(command, ...) when the file
// cannot be created; a failed write throws Error("mrbridge:mat:write", ...).
class MatWriter {
 public:
  MatWriter(const std::string& command, const std::string& path, MatFormat format);
  ~MatWriter();
  MatWriter(const MatWriter&) = delete;
  MatWriter& operator=(const MatWriter&) = delete;

  // A 1 x n cell array whose elements are the given matrices.
  void write_cell(const std::string& name, const std::vector<MatArray>& elems);
  // A 1 x 1 struct with the given fields, in order.
  void write_struct(const std::string& name,
                    const std::vector<std::pair<std::string, MatArray>>& fields);
  // Closes the file; throws Error if closing fails. Called by the destructor if not before.
  void close();

 private:
  void* mat_ = nullptr;  // mat_t*
  std::string path_;
  MatFormat format_;
};

}  // namespace mrb
