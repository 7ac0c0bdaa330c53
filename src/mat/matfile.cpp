// MATLAB .mat input files for the runner, through libmatio: input cells into CellViews.
//
// Input files are checked before libmatio sees them (mat/matcheck.h). A v5/v7 file whose every
// declared size is backed by its bytes is then read here. An HDF5-based v7.3 file is read by
// libhdf5, which does not survive every damaged file (a flipped bit can make it read through a
// wild pointer); it is therefore read in a child process under a memory limit and a time limit,
// which hands the cells back through a pipe. A child that crashes, runs out of memory or takes
// too long only makes the file refused.
#include "mat/matfile.h"

#include <matio.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

// Under the address sanitizer, its death callback (where a test harness hooks in) is switched
// off in the child process.
#if defined(__SANITIZE_ADDRESS__)
#define MRBRIDGE_SANITIZER_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MRBRIDGE_SANITIZER_HOOKS 1
#endif
#endif
#ifdef MRBRIDGE_SANITIZER_HOOKS
#include <sanitizer/common_interface_defs.h>
#endif

#include "mat/matcheck.h"
#include "mat/matio_log.h"
#include "base/paths.h"
#include "base/usage.h"
#include "base/host.h"
#include "base/regular_file.h"
#include "driver/files.h"

namespace mrb {

// libmatio reports problems of a damaged file through its log; the runner words its own
// message, so the library's lines are kept (the last one is quoted) instead of printed.
namespace matio_log {
namespace {
std::string g_last;
void keep(int level, char* message) {
  (void)level;
  g_last = message ? message : "";
}
}  // namespace
void quiet() {
  static bool done = false;
  if (!done) {
    Mat_LogInitFunc("mrbridge", keep);
    done = true;
  }
}
void clear() { g_last.clear(); }
const std::string& last() { return g_last; }
}  // namespace matio_log

namespace {

// Element count of a variable; saturates at SIZE_MAX instead of wrapping.
std::size_t numel_of(const matvar_t* v) {
  if (!v || v->rank <= 0 || !v->dims) return 0;
  std::size_t n = 1;
  for (int k = 0; k < v->rank; ++k) {
    const std::size_t d = v->dims[k];
    if (d == 0) return 0;
    n = n > SIZE_MAX / d ? SIZE_MAX : n * d;
  }
  return n;
}

std::string class_name_of(const matvar_t* v) {
  if (!v) return "missing";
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
  a.cols = a.rows ? a.numel / a.rows : 0;
  if (e->rank >= 2 && a.rows == 0) {
    a.cols = 1;
    for (int k = 1; k < e->rank; ++k) a.cols *= e->dims[k];
  }
  if (!is_numeric_class(e->class_type)) {
    a.kind = ArrayView::Other;
    return a;
  }
  if (e->isComplex) {
    a.kind = ArrayView::Complex;
    const mat_complex_split_t* z = static_cast<const mat_complex_split_t*>(e->data);
    double x;
    if (a.numel >= 1 && z && element_as_double(z->Re, e->data_type, 0, &x)) a.scalar = x;
    return a;
  }
  double x = 0.0;
  if (a.numel >= 1 && element_as_double(e->data, e->data_type, 0, &x)) a.scalar = x;
  if (e->class_type != MAT_C_DOUBLE || e->isLogical) {
    a.kind = ArrayView::OtherNumeric;
    return a;
  }
  a.kind = ArrayView::RealDouble;
  if (a.numel == 0) return a;
  if (e->data_type == MAT_T_DOUBLE && e->data) {
    a.data = static_cast<const double*>(e->data);
    return a;
  }
  std::vector<double> conv(a.numel);
  for (std::size_t k = 0; k < a.numel; ++k)
    if (!element_as_double(e->data, e->data_type, k, &conv[k])) {
      a.kind = ArrayView::Other;  // double class without readable numbers
      return a;
    }
  store.push_back(std::move(conv));
  a.data = store.back().data();
  return a;
}

}  // namespace

struct MatInputsAccess {
  static void** vars(MatInputs& m) { return m.vars_; }
  static std::vector<std::vector<double>>& store(MatInputs& m) { return m.converted_; }
};

MatInputs::~MatInputs() {
  for (void*& v : vars_) {
    if (v) Mat_VarFree(static_cast<matvar_t*>(v));
    v = nullptr;
  }
}

namespace {

const char* const kNotReadable = "' is not a MATLAB .mat file that can be read (v5, v7 or v7.3)";

// Reads the two variables through libmatio in this process.
std::unique_ptr<MatInputs> read_with_matio(const std::string& command, const std::string& path) {
  matio_log::quiet();
  matio_log::clear();
  mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (!mat)
    throw UsageError(command, "input file '" + path + kNotReadable +
                                  (matio_log::last().empty() ? "" : ": " + matio_log::last()));

  std::unique_ptr<MatInputs> in(new MatInputs);
  struct Want {
    const char* name;
    std::size_t cells;
    const char* what;
    CellView* view;
  } wants[2] = {{"scalars", 16, "run scalars", &in->scalars}, {"data", 26, "data arrays", &in->data}};

  std::string problem;
  for (int w = 0; w < 2 && problem.empty(); ++w) {
    const Want& want = wants[w];
    std::string need = "a cell array of " + std::to_string(want.cells) + " " + want.what;
    matio_log::clear();
    matvar_t* v = Mat_VarRead(mat, want.name);
    if (!v) {
      // Tell a missing variable from one that is present but cannot be read.
      matvar_t* info = Mat_VarReadInfo(mat, want.name);
      if (info) {
        Mat_VarFree(info);
        problem = "variable '" + std::string(want.name) + "' in '" + path + "' cannot be read" +
                  (matio_log::last().empty() ? "" : " (" + matio_log::last() + ")") + "; it must be " + need;
      } else {
        problem = "input file '" + path + "' has no variable '" + want.name + "'; it needs " + need;
      }
      break;
    }
    MatInputsAccess::vars(*in)[w] = v;
    want.view->class_name = class_name_of(v);
    want.view->is_cell = v->class_type == MAT_C_CELL;
    std::size_t n = numel_of(v);
    if (!want.view->is_cell) {
      problem = "variable '" + std::string(want.name) + "' in '" + path + "' must be " + need +
                ", but it is a " + dims_text(v) + " " + class_name_of(v) + " array";
      break;
    }
    if (n < want.cells) {
      problem = "variable '" + std::string(want.name) + "' in '" + path + "' must be " + need +
                ", but it has only " + std::to_string(n) + (n == 1 ? " cell" : " cells");
      break;
    }
    want.view->elems.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      matvar_t* e = Mat_VarGetCell(v, static_cast<int>(k));
      want.view->elems.push_back(describe(e, MatInputsAccess::store(*in)));
    }
  }
  Mat_Close(mat);
  if (!problem.empty()) throw UsageError(command, problem);
  return in;
}

// ---- v7.3 files, read in a child process ---------------------------------------------------
//
// The child writes one record: a status byte (0 the cells follow, 1 a message follows) and then
// either the message or both views: per view is_cell, class name, element count; per element
// kind, class name, numel, rows, cols, scalar and, for real double data, the values.

class Writer {
 public:
  void u8(unsigned v) { out_.push_back(static_cast<char>(v)); }
  void u64(std::uint64_t v) { bytes(&v, sizeof v); }
  void f64(double v) { bytes(&v, sizeof v); }
  void str(const std::string& s) {
    u64(s.size());
    bytes(s.data(), s.size());
  }
  void bytes(const void* p, std::size_t n) { out_.append(static_cast<const char*>(p), n); }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(const std::string& in) : in_(in) {}
  unsigned u8() {
    need(1);
    return static_cast<unsigned char>(in_[at_++]);
  }
  std::uint64_t u64() {
    std::uint64_t v;
    copy(&v, sizeof v);
    return v;
  }
  double f64() {
    double v;
    copy(&v, sizeof v);
    return v;
  }
  std::string str() {
    const std::uint64_t n = u64();
    need(n);
    std::string s = in_.substr(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return s;
  }
  void copy(void* p, std::uint64_t n) {
    need(n);
    std::memcpy(p, in_.data() + at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
  }
  std::uint64_t left() const { return in_.size() - at_; }
  struct Short {};

 private:
  void need(std::uint64_t n) const {
    if (n > in_.size() - at_) throw Short{};
  }
  const std::string& in_;
  std::size_t at_ = 0;
};

void write_view(Writer& w, const CellView& v) {
  w.u8(v.is_cell);
  w.str(v.class_name);
  w.u64(v.elems.size());
  for (const ArrayView& a : v.elems) {
    w.u8(static_cast<unsigned>(a.kind));
    w.str(a.class_name);
    w.u64(a.numel);
    w.u64(a.rows);
    w.u64(a.cols);
    w.f64(a.scalar);
    const bool values = a.data != nullptr && a.numel > 0;
    w.u8(values);
    if (values) w.bytes(a.data, a.numel * sizeof(double));
  }
}

void read_view(Reader& r, CellView& v, std::vector<std::vector<double>>& store) {
  v.is_cell = r.u8() != 0;
  v.class_name = r.str();
  const std::uint64_t n = r.u64();
  if (n > r.left() / 8) throw Reader::Short{};
  v.elems.resize(static_cast<std::size_t>(n));
  for (ArrayView& a : v.elems) {
    const unsigned kind = r.u8();
    if (kind > ArrayView::Other) throw Reader::Short{};
    a.kind = static_cast<ArrayView::Kind>(kind);
    a.class_name = r.str();
    a.numel = static_cast<std::size_t>(r.u64());
    a.rows = static_cast<std::size_t>(r.u64());
    a.cols = static_cast<std::size_t>(r.u64());
    a.scalar = r.f64();
    if (r.u8()) {
      if (a.numel > r.left() / sizeof(double)) throw Reader::Short{};
      store.emplace_back(a.numel);
      r.copy(store.back().data(), a.numel * sizeof(double));
      a.data = store.back().data();
    }
  }
}

// Writes all of s to fd; false when the reader went away.
bool write_all(int fd, const std::string& s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const ssize_t k = ::write(fd, s.data() + at, s.size() - at);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    at += static_cast<std::size_t>(k);
  }
  return true;
}

// Address space the process has mapped now, in bytes (0 when /proc cannot tell).
std::uint64_t mapped_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0;
  const int n = std::fscanf(f, "%llu", &pages);
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  return n == 1 && page > 0 ? pages * static_cast<std::uint64_t>(page) : 0;
}

[[noreturn]] void child_read(const std::string& command, const std::string& path, std::uint64_t file_bytes,
                             int fd) {
  // Nothing of libhdf5's own diagnostics reaches the runner's streams.
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
  }
  // A fault ends the child by its signal, which the parent reports; handlers inherited from
  // the parent (a test harness's or a sanitizer's) must not act for the child.
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) signal(sig, SIG_DFL);
#ifdef MRBRIDGE_SANITIZER_HOOKS
  __sanitizer_set_death_callback(nullptr);
#endif
  // The address space may grow by what the file can hold, so that huge declared sizes fail an
  // allocation instead of exhausting the machine: the workspace limit, and at most 1100 bytes
  // per byte of file (deflate, HDF5's compression, expands at most 1032-fold) plus 256 MiB. It
  // counts from what is mapped already (the address sanitizer reserves terabytes it never uses).
  struct rlimit lim;
  if (getrlimit(RLIMIT_AS, &lim) == 0) {
    const std::uint64_t by_file = file_bytes > kWorkspaceLimitBytes / 1100 ? kWorkspaceLimitBytes
                                                                            : file_bytes * 1100 + (std::uint64_t(256) << 20);
    const std::uint64_t grow = by_file < kWorkspaceLimitBytes ? by_file : kWorkspaceLimitBytes;
    const std::uint64_t cap = mapped_bytes() + grow + (std::uint64_t(256) << 20);
    if (lim.rlim_max == RLIM_INFINITY || cap < lim.rlim_max) {
      lim.rlim_cur = static_cast<rlim_t>(cap);
      setrlimit(RLIMIT_AS, &lim);
    }
  }
  Writer w;
  try {
    std::unique_ptr<MatInputs> in = read_with_matio(command, path);
    w.u8(0);
    write_view(w, in->scalars);
    write_view(w, in->data);
  } catch (const UsageError& e) {
    w = Writer();
    w.u8(1);
    w.str(e.what());
  } catch (const std::bad_alloc&) {
    w = Writer();
    w.u8(1);
    w.str("input file '" + path + "' declares more data than a file of its size can hold (at most " +
          "1100 bytes per byte of file, and " + std::to_string(kWorkspaceLimitBytes >> 30) + " GiB)");
  }
  _exit(write_all(fd, w.text()) ? 0 : 1);
}

double now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::unique_ptr<MatInputs> read_in_child(const std::string& command, const std::string& path,
                                         std::uint64_t file_bytes) {
  auto refuse = [&](const std::string& why) {
    return UsageError(command, "input file '" + path + kNotReadable + ": " + why);
  };
  int fds[2];
  if (pipe(fds) != 0) throw refuse(std::string("no pipe for reading it: ") + std::strerror(errno));
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    throw refuse(std::string("no process for reading it: ") + std::strerror(errno));
  }
  if (pid == 0) {
    close(fds[0]);
    child_read(command, path, file_bytes, fds[1]);
  }
  close(fds[1]);

  // A minute, and a second more for every 20 MB of file.
  const double deadline = now_seconds() + 60.0 + static_cast<double>(file_bytes) / 20e6;
  const std::uint64_t most = kWorkspaceLimitBytes + (std::uint64_t(1) << 20);
  std::string got;
  bool timed_out = false, too_much = false;
  char buf[65536];
  for (;;) {
    const double wait = deadline - now_seconds();
    if (wait <= 0) {
      timed_out = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    const int rc = poll(&p, 1, static_cast<int>(wait * 1000) + 1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc == 0) continue;  // the deadline is checked above
    const ssize_t k = ::read(fds[0], buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    if (got.size() + static_cast<std::size_t>(k) > most) {
      too_much = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(k));
  }
  close(fds[0]);
  if (timed_out || too_much) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) throw refuse("reading it took longer than " + std::to_string(static_cast<long>(60.0 + file_bytes / 20e6)) + " s");
  if (too_much) throw refuse("it holds more than " + std::to_string(kWorkspaceLimitBytes >> 30) + " GiB of cells");
  if (WIFSIGNALED(status))
    throw refuse("the HDF5 library failed on it (signal " + std::to_string(WTERMSIG(status)) +
                 "); the file is damaged");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty())
    throw refuse("the HDF5 library failed on it; the file is damaged");

  std::unique_ptr<MatInputs> in(new MatInputs);
  try {
    Reader r(got);
    if (r.u8() != 0) throw UsageError(command, r.str());
    read_view(r, in->scalars, MatInputsAccess::store(*in));
    read_view(r, in->data, MatInputsAccess::store(*in));
  } catch (const Reader::Short&) {
    throw refuse("its reading ended early");
  }
  return in;
}

}  // namespace

std::unique_ptr<MatInputs> read_mat_inputs(const std::string& command, const std::string& path) {
  // libmatio opens the file by name: it must be a regular file (a FIFO would block the open, a
  // device never end) no larger than the workspace limit, what the cells can hold.
  if (is_directory(path)) throw UsageError(command, "input file '" + path + "' is a directory");
  if (const FileFault f = check_regular_file(path, workspace_read_limit())) {
    if (f.err == EINVAL || f.err == EFBIG) throw UsageError(command, "input file '" + path + "': " + f.why);
    throw UsageError(command, "cannot open input file '" + path + "': " + f.why);
  }

  // Every declared size is checked against the file and the workspace limit before anything
  // is allocated for it.
  const MatCheck check = check_mat_file(path, kWorkspaceLimitBytes);
  if (!check.problem.empty()) throw UsageError(command, "input file '" + path + kNotReadable + ": " + check.problem);
  try {
    if (check.kind == MatKind::V73) {
      struct stat st;
      const std::uint64_t bytes = stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      return read_in_child(command, path, bytes);
    }
    return read_with_matio(command, path);
  } catch (const std::bad_alloc&) {
    throw UsageError(command, "input file '" + path + "' needs more memory to read than this machine gives");
  }
}

}  // namespace mrb
