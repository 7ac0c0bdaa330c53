// MATLAB .mat files for the runner, through libmatio: input cells into CellViews, and writing.
#include "cli/matfile.h"

#include <matio.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/options.h"
#include "cli/results.h"
#include "base/host.h"

namespace mrb {

namespace {

// libmatio reports problems of a damaged file through its log; the runner words its own
// message, so the library's lines are kept (the last one is quoted) instead of printed.
std::string g_matio_last;
// Each message replaces the one before, so callers clear g_matio_last ahead of a libmatio call
// whose failure they want to explain.
void matio_log(int level, char* message) {
  (void)level;
  g_matio_last = message ? message : "";
}
// Called at the start of both reading and writing; the static flag keeps the log hook from being
// installed again.
void quiet_matio() {
  static bool done = false;
  if (!done) {
    Mat_LogInitFunc("mrbridge", matio_log);
    done = true;
  }
}

// Multiplies all dimensions, so 2x3x4 gives 24 and a zero in any dimension gives 0. A null
// variable or one without dimensions also counts as 0.
std::size_t numel_of(const matvar_t* v) {
  if (!v || v->rank <= 0 || !v->dims) return 0;
  std::size_t n = 1;
  for (int k = 0; k < v->rank; ++k) n *= v->dims[k];
  return n;
}

std::string class_name_of(const matvar_t* v) {
  if (!v) return "missing";
  // Tested before the class because libmatio marks logical arrays by a flag beside an integer
  // class; the switch would call them uint8.
  if (v->isLogical) return "logical";
  switch (v->class_type) {
    case MAT_C_EMPTY: return "empty";
    case MAT_C_CELL: return "cell";
    case MAT_C_STRUCT: return "struct";
    case MAT_C_OBJECT: return "object";
    case MAT_C_CHAR: return "char";
    case MAT_C_SPARSE: return "sparse";
    case MAT_C_DOUBLE: return "double";
    case MAT_C_SINGLE: return "single";
    case MAT_C_INT8: return "int8";
    case MAT_C_UINT8: return "uint8";
    case MAT_C_INT16: return "int16";
    case MAT_C_UINT16: return "uint16";
    case MAT_C_INT32: return "int32";
    case MAT_C_UINT32: return "uint32";
    case MAT_C_INT64: return "int64";
    case MAT_C_UINT64: return "uint64";
    case MAT_C_FUNCTION: return "function_handle";
    case MAT_C_OPAQUE: return "opaque";
  }
  return "unknown";
}

// Relies on the order of libmatio's enumerators, where double, single and the integer classes form
// one unbroken range. Char, sparse, cell and struct lie below it, function handles above.
bool is_numeric_class(enum matio_classes c) {
  return c >= MAT_C_DOUBLE && c <= MAT_C_UINT64;
}

// Element k of raw data stored as data_type, as a double; false for a non-numeric type.
bool element_as_double(const void* data, enum matio_types type, std::size_t k, double* out) {
  if (!data) return false;
  switch (type) {
    case MAT_T_DOUBLE: *out = static_cast<const double*>(data)[k]; return true;
    case MAT_T_SINGLE: *out = static_cast<const float*>(data)[k]; return true;
    case MAT_T_INT8: *out = static_cast<const int8_t*>(data)[k]; return true;
    case MAT_T_UINT8: *out = static_cast<const uint8_t*>(data)[k]; return true;
    case MAT_T_INT16: *out = static_cast<const int16_t*>(data)[k]; return true;
    case MAT_T_UINT16: *out = static_cast<const uint16_t*>(data)[k]; return true;
    case MAT_T_INT32: *out = static_cast<const int32_t*>(data)[k]; return true;
    case MAT_T_UINT32: *out = static_cast<const uint32_t*>(data)[k]; return true;
    // A double holds whole numbers exactly up to 2^53, so larger 64-bit values are rounded here:
    // 2^53 + 1 becomes 2^53.
    case MAT_T_INT64: *out = static_cast<double>(static_cast<const int64_t*>(data)[k]); return true;
    case MAT_T_UINT64: *out = static_cast<double>(static_cast<const uint64_t*>(data)[k]); return true;
    default: return false;
  }
}

std::string dims_text(const matvar_t* v) {
  if (!v || v->rank <= 0) return "0x0";
  std::string s;
  for (int k = 0; k < v->rank; ++k) {
    if (k) s += "x";
    s += std::to_string(v->dims[k]);
  }
  return s;
}

// Describes one cell element as the run sees it. Double data in another storage type are
// converted into store (kept alive by the caller).
ArrayView describe(const matvar_t* e, std::vector<std::vector<double>>& store) {
  ArrayView a;
  a.class_name = class_name_of(e);
  if (!e) return a;
  a.numel = numel_of(e);
  a.rows = e->rank >= 1 ? e->dims[0] : 0;
  // Folds all dimensions after the first into the columns: a 3x4x5 array has numel 60, rows 3 and
  // cols 20. The test on rows avoids dividing by zero.
  a.cols = a.rows ? a.numel / a.rows : 0;
  // With no rows the quotient above says nothing about the width, so it is multiplied out: 0x5
  // keeps cols 5 and can be told from 0x0.
  if (e->rank >= 2 && a.rows == 0) {
    a.cols = 1;
    for (int k = 1; k < e->rank; ++k) a.cols *= e->dims[k];
  }
  // A logical array with an integer class passes this test and is sorted out further down by its
  // isLogical flag.
  if (!is_numeric_class(e->class_type)) {
    a.kind = ArrayView::Other;
    return a;
  }
  // For complex data libmatio's data pointer leads to a pair of pointers, real and imaginary, not
  // to numbers. This branch must therefore come before any direct read of e->data. The first real
  // part alone is kept, as the scalar.
  if (e->isComplex) {
    a.kind = ArrayView::Complex;
    const mat_complex_split_t* z = static_cast<const mat_complex_split_t*>(e->data);
    double x;
    if (a.numel >= 1 && z && element_as_double(z->Re, e->data_type, 0, &x)) a.scalar = x;
    return a;
  }
  double x = 0.0;
  // Filled in before the class is judged, so an int32 or logical cell also carries its first value
  // although it is reported as OtherNumeric.
  if (a.numel >= 1 && element_as_double(e->data, e->data_type, 0, &x)) a.scalar = x;
  if (e->class_type != MAT_C_DOUBLE || e->isLogical) {
    a.kind = ArrayView::OtherNumeric;
    return a;
  }
  a.kind = ArrayView::RealDouble;
  if (a.numel == 0) return a;
  // The view borrows libmatio's own buffer here, so it is valid as long as the variable has not
  // been freed.
  if (e->data_type == MAT_T_DOUBLE && e->data) {
    a.data = static_cast<const double*>(e->data);
    return a;
  }
  // Reached when the class is double but the numbers are stored in another type, for instance 1,
  // 2, 3 kept as uint8. Every element is widened in turn.
  std::vector<double> conv(a.numel);
  for (std::size_t k = 0; k < a.numel; ++k)
    if (!element_as_double(e->data, e->data_type, k, &conv[k])) {
      a.kind = ArrayView::Other;  // double class without readable numbers
      return a;
    }
  // Moving a vector hands over its heap buffer. When store grows later, its inner vectors are
  // moved as well, so data pointers given out earlier stay valid.
  store.push_back(std::move(conv));
  a.data = store.back().data();
  return a;
}

}  // namespace

// Frees the variables whose buffers the views may point into, so no view's data may be used after
// the MatInputs is gone. Freeing a cell variable releases its elements too.
MatInputs::~MatInputs() {
  for (void*& v : vars_) {
    if (v) Mat_VarFree(static_cast<matvar_t*>(v));
    v = nullptr;
  }
}

// Loads both variables and describes every cell, or throws a UsageError that names the file and
// what was expected. The result owns the libmatio variables and the converted numbers behind the
// views, so the caller must keep it while using them.
std::unique_ptr<MatInputs> read_mat_inputs(const std::string& command, const std::string& path) {
  quiet_matio();
  // Opening the file by plain means first gives an errno to quote, such as for a missing file or
  // denied permission.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) throw UsageError(command, "cannot open input file '" + path + "': " + std::strerror(errno));
  std::fclose(probe);
  // On Linux fopen in read mode succeeds on a directory, so the probe above does not catch this
  // case.
  if (is_directory(path)) throw UsageError(command, "input file '" + path + "' is a directory");

  g_matio_last.clear();
  mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (!mat)
    throw UsageError(command, "input file '" + path +
                                  "' is not a MATLAB .mat file that can be read (v5, v7 or v7.3)" +
                                  (g_matio_last.empty() ? "" : ": " + g_matio_last));

  std::unique_ptr<MatInputs> in(new MatInputs);
  struct Want {
    const char* name;
    std::size_t cells;
    const char* what;
    CellView* view;
  } wants[2] = {{"scalars", 16, "run scalars", &in->scalars}, {"data", 26, "data arrays", &in->data}};

  std::string problem;
  // Stops at the first problem and records it instead of throwing, so that the file is closed in
  // one place before the error leaves.
  for (int w = 0; w < 2 && problem.empty(); ++w) {
    const Want& want = wants[w];
    std::string need = "a cell array of " + std::to_string(want.cells) + " " + want.what;
    g_matio_last.clear();
    matvar_t* v = Mat_VarRead(mat, want.name);
    if (!v) {
      // Tell a missing variable from one that is present but cannot be read.
      matvar_t* info = Mat_VarReadInfo(mat, want.name);
      if (info) {
        Mat_VarFree(info);
        problem = "variable '" + std::string(want.name) + "' in '" + path + "' cannot be read" +
                  (g_matio_last.empty() ? "" : " (" + g_matio_last + ")") + "; it must be " + need;
      } else {
        problem = "input file '" + path + "' has no variable '" + want.name + "'; it needs " + need;
      }
      break;
    }
    // Ownership passes to the result at once. When a problem is thrown later, the destructor of in
    // frees whatever was read up to then.
    in->vars_[w] = v;
    want.view->class_name = class_name_of(v);
    want.view->is_cell = v->class_type == MAT_C_CELL;
    std::size_t n = numel_of(v);
    if (!want.view->is_cell) {
      problem = "variable '" + std::string(want.name) + "' in '" + path + "' must be " + need +
                ", but it is a " + dims_text(v) + " " + class_name_of(v) + " array";
      break;
    }
    // Counts cells whatever the shape, so a 4x4 array meets the need for 16. Extra cells are
    // accepted and described like the others.
    if (n < want.cells) {
      problem = "variable '" + std::string(want.name) + "' in '" + path + "' must be " + need +
                ", but it has only " + std::to_string(n) + (n == 1 ? " cell" : " cells");
      break;
    }
    want.view->elems.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      matvar_t* e = Mat_VarGetCell(v, static_cast<int>(k));
      // An unset cell may come back as a null pointer; describe then returns a view of class
      // "missing" with nothing else filled in.
      want.view->elems.push_back(describe(e, in->converted_));
    }
  }
  // The views are used after this point, which works because the variables hold their data in
  // memory independently of the open file.
  Mat_Close(mat);
  if (!problem.empty()) throw UsageError(command, problem);
  return in;
}

MatWriter::MatWriter(const std::string& command, const std::string& path, MatFormat format)
    : path_(path), format_(format) {
  quiet_matio();
  g_matio_last.clear();
  // V7 shares the MAT5 container with the uncompressed format; the two differ in the compression
  // chosen when a variable is written.
  mat_t* m = Mat_CreateVer(path.c_str(), nullptr, format == MatFormat::V73 ? MAT_FT_MAT73 : MAT_FT_MAT5);
  if (!m) {
    // Say why when the file system does (missing directory, no permission).
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::string why = f ? (g_matio_last.empty() ? "libmatio could not create it" : g_matio_last)
                        : std::strerror(errno);
    if (f) std::fclose(f);
    throw UsageError(command, "cannot create '" + path + "': " + why);
  }
  // Set last: if the constructor throws, the destructor does not run and there is no handle to
  // release.
  mat_ = m;
}

// Closes a file that close() was not called on, and drops the result since a destructor should not
// throw. Callers who need to know that the file is complete must call close() themselves.
MatWriter::~MatWriter() {
  if (mat_) Mat_Close(static_cast<mat_t*>(mat_));
  mat_ = nullptr;
}

void MatWriter::close() {
  if (!mat_) return;
  int rc = Mat_Close(static_cast<mat_t*>(mat_));
  // Cleared before the result is checked, so that neither the destructor nor a second close()
  // closes the handle again when fail is reached.
  mat_ = nullptr;
  if (rc != 0) fail("mrbridge:mat:write", "could not finish writing '" + path_ + "'");
}

namespace {

// The array must hold rows * cols values in column order, because libmatio reads that many doubles
// from the pointer. An empty array passes null. Cell elements have no name, struct fields do.
matvar_t* make_double(const char* name, const MatArray& a) {
  std::size_t dims[2] = {a.rows, a.cols};
  // matio copies the data (no MAT_F_DONT_COPY_DATA), so the caller's vector may go away.
  return Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                       const_cast<double*>(a.values.empty() ? nullptr : a.values.data()), 0);
}

}  // namespace

// Builds every element first, then wraps them in a 1 x n cell that takes them over. Until that
// wrap succeeds, each failure path has to free the elements itself.
void MatWriter::write_cell(const std::string& name, const std::vector<MatArray>& elems) {
  std::size_t n = elems.size();
  // The extra slot keeps cells.data() a real pointer when elems is empty; dims below still says n.
  std::vector<matvar_t*> cells(n + 1, nullptr);  // matio reads the pointer array only
  for (std::size_t k = 0; k < n; ++k) {
    cells[k] = make_double(nullptr, elems[k]);
    if (!cells[k]) {
      // Elements from k on are still null, so the ones before k are all there is to free.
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
  // Zlib is used for V7 alone; the other formats are written uncompressed.
  int rc = Mat_VarWrite(static_cast<mat_t*>(mat_), cell,
                        format_ == MatFormat::V7 ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE);
  // Done before the result is checked, so a failed write does not leak the variable.
  Mat_VarFree(cell);  // frees the elements too
  if (rc != 0) fail("mrbridge:mat:write", "could not write variable '" + name + "' to '" + path_ + "'");
}

// Creates a 1x1 struct with all field names, then fills the fields one at a time. A field belongs
// to the struct once it is set, so freeing s covers it.
void MatWriter::write_struct(const std::string& name,
                             const std::vector<std::pair<std::string, MatArray>>& fields) {
  // These pointers borrow the strings inside fields, which outlive the call that reads them.
  std::vector<const char*> names;
  for (const auto& f : fields) names.push_back(f.first.c_str());
  std::size_t dims[2] = {1, 1};
  matvar_t* s = Mat_VarCreateStruct(name.c_str(), 2, dims, names.data(),
                                    static_cast<unsigned>(names.size()));
  if (!s) fail("mrbridge:mat:write", "could not build struct '" + name + "'");
  for (std::size_t k = 0; k < fields.size(); ++k) {
    matvar_t* f = make_double(fields[k].first.c_str(), fields[k].second);
    if (!f) {
      // The new field does not exist at this point; the struct and the fields set before it are
      // released together.
      Mat_VarFree(s);
      fail("mrbridge:mat:write", "could not build field '" + fields[k].first + "' of '" + name + "'");
    }
    // Returns the field's previous content (none for a fresh struct).
    matvar_t* old = Mat_VarSetStructFieldByName(s, fields[k].first.c_str(), 0, f);
    if (old) Mat_VarFree(old);
  }
  int rc = Mat_VarWrite(static_cast<mat_t*>(mat_), s,
                        format_ == MatFormat::V7 ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE);
  Mat_VarFree(s);
  if (rc != 0) fail("mrbridge:mat:write", "could not write variable '" + name + "' to '" + path_ + "'");
}

}  // namespace mrb
