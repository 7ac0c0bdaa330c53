// Run inputs: checks the host's two cell arrays against every layout and requirement of the run.
//
// Everything is checked before the run allocates, seeds or writes anything, so a short array or
// an array of the wrong class ends the call with a clear message instead of a read past memory.
#include "driver/inputs.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/error.h"

namespace mrb {

namespace {

constexpr int kScalarCells = 16;
constexpr int kDataCells = 26;

// Upper bound on the estimated workspace of the finest resolution. Runs beyond it would not
// finish in any useful time and would only exhaust the host's memory.
constexpr std::uint64_t kWorkspaceLimitBytes = std::uint64_t(16) << 30;

// Saturating arithmetic for sizes derived from 32-bit counts: any result past kHuge stands for
// "too large" and never wraps.
constexpr std::uint64_t kHuge = std::uint64_t(1) << 62;
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
  if (a == 0 || b == 0) return 0;
  if (a >= kHuge || b >= kHuge || a > kHuge / b) return kHuge;
  return a * b;
}
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a + b >= kHuge ? kHuge : a + b; }

const char* const kScalarNames[kScalarCells] = {
    "niter", "nburn", "nsub", "d", "last occasion slot, maxocc-1", "npara", "p_within", "nres",
    "ny", "use_bound", "unused", "reg", "p_block", "nrep", "nX", "nU"};

const char* const kDataNames[kDataCells] = {
    "initial paths", "initial para", "step lengths", "unused", "unused", "unused", "prior of para",
    "unused", "unused", "initial loadings", "loading pattern", "initial intercepts", "mu_free",
    "initial error variances", "sig_free", "measurements", "mu_prior", "lam_mean", "lam_var",
    "sig_prior", "initial latent values at the occasions", "nseg", "unused", "covariates",
    "obsidx", "inputs"};

// Data cells that the run never reads; they may hold anything.
bool data_cell_unread(int k) { return k == 3 || k == 4 || k == 5 || k == 7 || k == 8 || k == 22; }

std::string num(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}
std::string num(std::uint64_t v) {
  if (v >= kHuge) return "more than 2^62";
  return std::to_string(v);
}

std::string scalar_label(int k) {
  return "scalar cell " + std::to_string(k) + " (" + kScalarNames[k] + ")";
}
std::string data_label(int k) { return "data cell " + std::to_string(k) + " (" + kDataNames[k] + ")"; }

// How an array is described in messages: "char", "complex double", "an empty double array".
std::string describe_class(const ArrayView& a) {
  if (a.kind == ArrayView::Complex) return "complex " + a.class_name;
  return a.class_name.empty() ? std::string("an unknown class") : a.class_name;
}

// A value that is converted to int must be finite and, after truncation toward zero, fit.
bool fits_int(double v) { return std::isfinite(v) && v > double(INT_MIN) - 1.0 && v < double(INT_MAX) + 1.0; }

void check_cell_array(const CellView& c, const char* which, int count) {
  if (!c.is_cell)
    fail("mrbridge:input:notCell", std::string(which) + " must be a cell array, got " +
                                       (c.class_name.empty() ? std::string("an unknown class") : c.class_name));
  if (c.elems.size() < static_cast<std::size_t>(count))
    fail("mrbridge:input:cellCount", std::string(which) + " needs at least " + std::to_string(count) +
                                         " cells, got " + std::to_string(c.elems.size()));
}

// The first element of a run-scalar cell, as mxGetScalar gives it.
double read_scalar(const CellView& c, int k) {
  const ArrayView& a = c.elems[k];
  if (a.kind != ArrayView::RealDouble && a.kind != ArrayView::OtherNumeric)
    fail("mrbridge:input:cellClass", scalar_label(k) + " needs a real numeric value, got " + describe_class(a));
  if (a.numel < 1)
    fail("mrbridge:input:cellSize", scalar_label(k) + " needs a non-empty numeric value, got an empty " +
                                        a.class_name + " array");
  return a.scalar;
}

// A count or switch: truncated toward zero to a 32-bit int, as a C cast does.
int read_int(const CellView& c, int k) {
  double v = read_scalar(c, k);
  if (!fits_int(v))
    fail("mrbridge:input:value", scalar_label(k) + " needs a finite number that fits a 32-bit int, got " + num(v));
  return static_cast<int>(v);
}

void require_at_least(int value, int least, int k) {
  if (value < least)
    fail("mrbridge:input:value", scalar_label(k) + " needs at least " + std::to_string(least) + ", got " +
                                     std::to_string(value));
}

// Checks that a data cell holds `need` values; `layout` explains the count in the message.
void check_size(const CellView& data, int k, std::uint64_t need, const std::string& layout) {
  if (need > static_cast<std::uint64_t>(INT_MAX))
    fail("mrbridge:input:tooLarge", data_label(k) + " would need " + num(need) + " values (" + layout +
                                        "), more than 32-bit indexing allows");
  const ArrayView& a = data.elems[k];
  if (a.numel < need)
    fail("mrbridge:input:cellSize", data_label(k) + " needs at least " + num(need) + " real double values, got " +
                                        std::to_string(a.numel) + " (" + layout + ")");
}

std::string dims(const char* names, std::initializer_list<long long> values) {
  std::string s = std::string(names) + " = ";
  bool first = true;
  for (long long v : values) {
    if (!first) s += "*";
    s += std::to_string(v);
    first = false;
  }
  return s;
}

}  // namespace

RunInputs read_inputs(const CellView& scalars, const CellView& data) {
  check_cell_array(scalars, "the first input (run scalars)", kScalarCells);
  check_cell_array(data, "the second input (data arrays)", kDataCells);

  RunInputs in;
  // Run scalars in index order; cell 10 is neither checked nor read.
  in.niter = read_int(scalars, 0);
  in.nburn = read_int(scalars, 1);
  in.nsub = read_int(scalars, 2);
  in.d = read_int(scalars, 3);
  int last_slot = read_int(scalars, 4);
  in.npara = read_int(scalars, 5);
  in.p_within = read_scalar(scalars, 6);
  in.nres = read_int(scalars, 7);
  in.ny = read_int(scalars, 8);
  in.use_bound = read_int(scalars, 9);
  in.reg = read_scalar(scalars, 11);
  in.p_block = read_scalar(scalars, 12);
  in.nrep = read_int(scalars, 13);
  in.nX = read_int(scalars, 14);
  in.nU = read_int(scalars, 15);

  require_at_least(in.niter, 0, 0);
  if (in.nburn < 0 || in.nburn > in.niter)
    fail("mrbridge:input:value", scalar_label(1) + " needs a value from 0 to niter = " + std::to_string(in.niter) +
                                     ", got " + std::to_string(in.nburn));
  require_at_least(in.nsub, 0, 2);
  require_at_least(in.d, 1, 3);
  // The bridge steps and the loading draws index d x d matrices with ints.
  const std::uint64_t dd = std::uint64_t(in.d) * std::uint64_t(in.d);
  if (dd > static_cast<std::uint64_t>(INT_MAX))
    fail("mrbridge:input:tooLarge", scalar_label(3) + " is too large: the d*d bridge-step matrices need " +
                                        num(dd) + " values, more than 32-bit indexing allows");
  require_at_least(last_slot, 0, 4);
  if (last_slot == INT_MAX)
    fail("mrbridge:input:tooLarge", scalar_label(4) + " is too large: maxocc = " + num(double(last_slot) + 1.0) +
                                        " does not fit a 32-bit int");
  in.maxocc = last_slot + 1;
  require_at_least(in.npara, 43, 5);
  require_at_least(in.nres, 0, 7);
  require_at_least(in.ny, 3, 8);
  require_at_least(in.nrep, 0, 13);
  require_at_least(in.nX, 7, 14);
  require_at_least(in.nU, 2, 15);
  in.nsave = in.niter - in.nburn;
  if (in.nres >= 2 && in.nsave < 1)
    fail("mrbridge:input:value", scalar_label(1) + " must leave at least one stored draw (niter - nburn >= 1) when nres >= 2, got niter = " +
                                     std::to_string(in.niter) + ", nburn = " + std::to_string(in.nburn) +
                                     ", nres = " + std::to_string(in.nres));

  // Every data cell the run reads holds real doubles.
  for (int k = 0; k < kDataCells; ++k) {
    if (data_cell_unread(k)) continue;
    const ArrayView& a = data.elems[k];
    if (a.kind != ArrayView::RealDouble || (a.numel > 0 && a.data == nullptr))
      fail("mrbridge:input:cellClass", data_label(k) + " needs a real double array, got " + describe_class(a));
  }

  const std::uint64_t nsub = in.nsub, d = in.d, maxocc = in.maxocc, npara = in.npara, ny = in.ny;
  const std::uint64_t nX = in.nX, nU = in.nU;

  // Intervals per subject and the occasion grid indices; they fix the first grid.
  check_size(data, 21, nsub, dims("nsub", {in.nsub}));
  check_size(data, 24, mul(nsub, maxocc), dims("nsub*maxocc", {in.nsub, in.maxocc}));
  const double* nseg_cell = data.elems[21].data;
  const double* obs_cell = data.elems[24].data;
  long long last_index = 0;  // the largest obsidx[i][nseg[i]]
  for (int i = 0; i < in.nsub; ++i) {
    double v = nseg_cell[i];
    if (!fits_int(v) || static_cast<int>(v) < 0 || static_cast<int>(v) > in.maxocc - 1)
      fail("mrbridge:input:value", data_label(21) + " entry " + std::to_string(i) +
                                       " needs a count from 0 to maxocc-1 = " + std::to_string(in.maxocc - 1) +
                                       ", got " + num(v));
    int nseg = static_cast<int>(v);
    int prev = 0;
    for (int occ = 0; occ < in.maxocc; ++occ) {
      double e = obs_cell[i + static_cast<std::size_t>(occ) * nsub];
      std::string where = data_label(24) + " entry (" + std::to_string(i) + ", " + std::to_string(occ) + ")";
      if (!fits_int(e))
        fail("mrbridge:input:value", where + " needs a finite grid index that fits a 32-bit int, got " + num(e));
      if (occ > nseg) continue;  // slots past the subject's last occasion are not used
      int idx = static_cast<int>(e);
      if (idx < 0)
        fail("mrbridge:input:value", where + " needs a grid index of at least 0, got " + num(e));
      if (occ > 0 && idx <= prev)
        fail("mrbridge:input:value", where + " needs a grid index above the previous occasion's " +
                                         std::to_string(prev) + " (indices must increase), got " + num(e));
      prev = idx;
    }
    if (prev > last_index) last_index = prev;
  }
  if (last_index + 1 > INT_MAX)
    fail("mrbridge:input:tooLarge", data_label(24) + " has a grid index of " + std::to_string(last_index) +
                                        ", too large for 32-bit indexing");
  in.npt0 = static_cast<int>(last_index + 1);
  const std::uint64_t npt0 = in.npt0;

  // Layout sizes of the first grid, in cell order.
  check_size(data, 0, mul(mul(nsub, npt0), d), dims("nsub*npt0*d", {in.nsub, in.npt0, in.d}));
  check_size(data, 1, npara, dims("npara", {in.npara}));
  check_size(data, 2, mul(nsub, npt0 - 1), dims("nsub*(npt0-1)", {in.nsub, in.npt0 - 1}));
  // A starting parameter that is not a number would make a constrained block move's step
  // interval undefined, and its truncated-normal draw would never end.
  for (int k = 0; k < in.npara; ++k) {
    const double v = data.elems[1].data[k];
    if (!std::isfinite(v))
      fail("mrbridge:input:value",
           data_label(1) + " entry " + std::to_string(k) + " needs a finite starting value, got " + num(v));
  }
  check_size(data, 6, mul(npara, 3), dims("npara*3", {in.npara, 3}));
  check_size(data, 9, mul(ny, d), dims("ny*d", {in.ny, in.d}));
  check_size(data, 10, mul(ny, d), dims("ny*d", {in.ny, in.d}));
  check_size(data, 11, ny, dims("ny", {in.ny}));
  check_size(data, 12, ny, dims("ny", {in.ny}));
  check_size(data, 13, ny, dims("ny", {in.ny}));
  check_size(data, 14, ny, dims("ny", {in.ny}));
  check_size(data, 15, mul(mul(nsub, maxocc), ny), dims("nsub*maxocc*ny", {in.nsub, in.maxocc, in.ny}));
  check_size(data, 16, mul(2, ny), dims("2*ny", {2, in.ny}));
  check_size(data, 17, mul(ny, d), dims("ny*d", {in.ny, in.d}));
  check_size(data, 18, mul(ny, d), dims("ny*d", {in.ny, in.d}));
  check_size(data, 19, mul(2, ny), dims("2*ny", {2, in.ny}));
  check_size(data, 20, mul(mul(nsub, maxocc), d), dims("nsub*maxocc*d", {in.nsub, in.maxocc, in.d}));
  check_size(data, 23, mul(nsub, nX), dims("nsub*nX", {in.nsub, in.nX}));
  check_size(data, 25, mul(mul(nsub, npt0 - 1), nU), dims("nsub*(npt0-1)*nU", {in.nsub, in.npt0 - 1, in.nU}));

  // The finest grid: every resolution doubles each subject's steps.
  std::uint64_t steps = npt0 - 1;
  for (int r = 1; r < in.nres && steps > 0 && steps < kHuge; ++r) steps = mul(steps, 2);
  const std::uint64_t npt_last = add(steps, 1);
  const std::uint64_t nfree_max = mul(ny, d);
  struct Extent {
    const char* what;
    std::uint64_t n;
  } extents[] = {
      {"latent paths nsub*npt*d", mul(mul(nsub, npt_last), d)},
      {"inputs nsub*(npt-1)*nU", mul(mul(nsub, steps), nU)},
      {"grid times nsub*npt", mul(nsub, npt_last)},
      {"stored draws nsave*npara", mul(std::uint64_t(in.nsave), npara)},
      {"stored loadings nsave*ny*d", mul(std::uint64_t(in.nsave), nfree_max)},
      {"step factor npara*npara", mul(npara, npara)},
  };
  for (const Extent& e : extents) {
    if (e.n > static_cast<std::uint64_t>(INT_MAX))
      fail("mrbridge:input:tooLarge",
           std::string("the run is too large: ") + e.what + " at the last resolution (nres = " +
               std::to_string(in.nres) + ", npt = " + num(npt_last) + ") needs " + num(e.n) +
               " values, more than 32-bit indexing allows");
  }
  // Estimated long-lived and finest-resolution workspace, in bytes.
  std::uint64_t paths = mul(mul(nsub, npt_last), d);
  std::uint64_t bytes = 0;
  bytes = add(bytes, mul(paths, 5 * 8 + 4));           // Y, Yprop, Y_prev, Ysub (upper bound), ACCy
  bytes = add(bytes, mul(mul(nsub, npt_last), 3 * 8));  // tt, dt, dt_prev
  bytes = add(bytes, mul(mul(mul(nsub, steps), nU), 2 * 8));  // U, U_prev
  bytes = add(bytes, mul(mul(std::uint64_t(in.nsave), add(add(npara, nfree_max), mul(2, ny))), 2 * 8));
  bytes = add(bytes, mul(mul(npara, npara), 8));
  bytes = add(bytes, mul(mul(d, d), 15 * 8));  // d x d work of bridge steps, updates, inversions
  bytes = add(bytes, mul(mul(mul(nsub, maxocc), add(ny, d)), 8));
  if (bytes > kWorkspaceLimitBytes)
    fail("mrbridge:input:tooLarge", "the run is too large: its workspace at the last resolution (nres = " +
                                        std::to_string(in.nres) + ", npt = " + num(npt_last) + ") needs about " +
                                        num(bytes >> 20) + " MiB, more than the limit of " +
                                        num(kWorkspaceLimitBytes >> 20) + " MiB");

  for (int k = 0; k < kDataCells; ++k) in.cell[k] = data_cell_unread(k) ? nullptr : data.elems[k].data;
  return in;
}

}  // namespace mrb
