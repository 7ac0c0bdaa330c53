// Writing MATLAB .mat files through libmatio: cell arrays of double matrices and structs of
// double fields, as the simulator and the import write their inputs (v5, v7 compressed, v7.3).
#include <matio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/error.h"
#include "base/usage.h"
#include "mat/matfile.h"
#include "mat/matio_log.h"

namespace mrb {

// Presents matrices in memory as a cell view, and writes them to .mat files through libmatio. The
// view copies no values: it points into the given arrays, which must outlive it and keep their
// storage. A MatWriter opens its file on construction, takes any number of write_cell and
// write_struct calls, and ends with close(), which reports a failed finish. Each write builds a
// temporary matio variable, writes it and frees it on success and failure alike.
void cell_view_of(const std::vector<MatArray>& cells, CellView* view) {
  view->is_cell = true;
  view->class_name = "cell";
  view->elems.clear();
  for (const MatArray& a : cells) {
    ArrayView v;
    v.kind = ArrayView::RealDouble;
    v.class_name = "double";
    v.data = a.values.empty() ? nullptr : a.values.data();
    v.numel = a.values.size();
    v.rows = a.rows;
    v.cols = a.cols;
    v.scalar = a.values.empty() ? 0.0 : a.values[0];
    view->elems.push_back(v);
  }
}

MatWriter::MatWriter(const std::string& command, const std::string& path, MatFormat format)
    : path_(path), format_(format) {
  matio_log::quiet();
  matio_log::clear();
  // V5 and V7 create the same kind of file here; they differ only in the compression chosen at
  // each write.
  mat_t* m = Mat_CreateVer(path.c_str(), nullptr, format == MatFormat::V73 ? MAT_FT_MAT73 : MAT_FT_MAT5);
  if (!m) {
    // Say why when the file system does (missing directory, no permission).
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string why = f ? (matio_log::last().empty() ? "libmatio could not create it" : matio_log::last())
                        : std::strerror(errno);
    if (f) std::fclose(f);
    throw UsageError(command, "cannot create '" + path + "': " + why);
  }
  mat_ = m;
}

// Covers the exits where close() was not reached, such as an exception from a write. A failed
// close is ignored because a destructor must not throw.
MatWriter::~MatWriter() {
  if (mat_) Mat_Close(static_cast<mat_t*>(mat_));
  mat_ = nullptr;
}

void MatWriter::close() {
  if (!mat_) return;
  int rc = Mat_Close(static_cast<mat_t*>(mat_));
  // Cleared before fail() throws, so the destructor does not close the handle a second time.
  // Calling close() again does nothing.
  mat_ = nullptr;
  if (rc != 0) fail("mrbridge:mat:write", "could not finish writing '" + path_ + "'");
}

namespace {

matvar_t* make_double(const char* name, const MatArray& a) {
  // matio takes the number of values from these dimensions, so values must hold rows times cols
  // doubles, in MATLAB's column order.
  std::size_t dims[2] = {a.rows, a.cols};
  // matio copies the data (no MAT_F_DONT_COPY_DATA), so the caller's vector may go away.
  return Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                       const_cast<double*>(a.values.empty() ? nullptr : a.values.data()), 0);
}

}  // namespace

void MatWriter::write_cell(const std::string& name, const std::vector<MatArray>& elems) {
  std::size_t n = elems.size();
  // The extra entry keeps data() non-null even for an empty list, which is written as a 1 by 0
  // cell.
  std::vector<matvar_t*> cells(n + 1, nullptr);  // matio reads the pointer array only
  for (std::size_t k = 0; k < n; ++k) {
    cells[k] = make_double(nullptr, elems[k]);
    if (!cells[k]) {
      // Until the cell array exists nothing else owns the elements, so those built so far are
      // freed one by one.
      for (std::size_t j = 0; j < k; ++j) Mat_VarFree(cells[j]);
      fail("mrbridge:mat:write", "could not build cell " + std::to_string(k) + " of '" + name + "'");
    }
  }
  std::size_t dims[2] = {1, n};
  matvar_t* cell = Mat_VarCreate(name.c_str(), MAT_C_CELL, MAT_T_CELL, 2, dims, cells.data(), 0);
  if (!cell) {
    for (std::size_t k = 0; k < n; ++k) Mat_VarFree(cells[k]);
    fail("mrbridge:mat:write", "could not build cell array '" + name + "'");
  }
  // The result is kept and the variable freed before the check, so a failed write leaks nothing.
  int rc = Mat_VarWrite(static_cast<mat_t*>(mat_), cell,
                        format_ == MatFormat::V7 ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE);
  Mat_VarFree(cell);  // frees the elements too
  if (rc != 0) fail("mrbridge:mat:write", "could not write variable '" + name + "' to '" + path_ + "'");
}

void MatWriter::write_struct(const std::string& name,
                             const std::vector<std::pair<std::string, MatArray>>& fields) {
  // These pointers borrow from fields, which outlives the call that uses them.
  std::vector<const char*> names;
  for (const auto& f : fields) names.push_back(f.first.c_str());
  std::size_t dims[2] = {1, 1};
  matvar_t* s = Mat_VarCreateStruct(name.c_str(), 2, dims, names.data(),
                                    static_cast<unsigned>(names.size()));
  if (!s) fail("mrbridge:mat:write", "could not build struct '" + name + "'");
  for (std::size_t k = 0; k < fields.size(); ++k) {
    matvar_t* f = make_double(fields[k].first.c_str(), fields[k].second);
    if (!f) {
      Mat_VarFree(s);
      fail("mrbridge:mat:write", "could not build field '" + fields[k].first + "' of '" + name + "'");
    }
    // Returns the field's previous content (none for a fresh struct).
    matvar_t* old = Mat_VarSetStructFieldByName(s, fields[k].first.c_str(), 0, f);
    // Once set, the field belongs to the struct, so freeing s later frees it as well; only a
    // displaced value has to be freed here.
    if (old) Mat_VarFree(old);
  }
  int rc = Mat_VarWrite(static_cast<mat_t*>(mat_), s,
                        format_ == MatFormat::V7 ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE);
  Mat_VarFree(s);
  if (rc != 0) fail("mrbridge:mat:write", "could not write variable '" + name + "' to '" + path_ + "'");
}

}  // namespace mrb
