// Run inputs: checks the host's two cell arrays against every layout and requirement of the run.
//
// Everything is checked before the run allocates, seeds or writes anything, so a short array or
// an array of the wrong class ends the call with a clear message instead of a read past memory,
// and a value the model cannot use (not finite, outside its parameter's support or a block's
// constraint set) ends it instead of a sampler that never stops or results that are not numbers.
// Messages name cells, subjects, occasions and items 1-based, as Octave and MATLAB users index
// them; both hosts show them unchanged.
#include "driver/inputs.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "base/saturating.h"
#include "model/drift.h"

namespace mrb {

namespace {

constexpr int kScalarCells = 16;
constexpr int kDataCells = 26;

using sat::add;
using sat::kHuge;
using sat::mul;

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
std::string num(std::uint64_t v) { return sat::text(v); }

// Cells, subjects, occasions and items are named 1-based, as Octave and MATLAB users index them:
// scalars{3} is the third run scalar (0-based cell 2 here), "subject 1" the first subject.
std::string scalar_label(int k) {
  return "scalars{" + std::to_string(k + 1) + "} (" + kScalarNames[k] + ")";
}
std::string data_label(int k) { return "data{" + std::to_string(k + 1) + "} (" + kDataNames[k] + ")"; }
std::string nth(long long k) { return std::to_string(k + 1); }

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

// ---- Values the analysis reads -------------------------------------------------------------
//
// Every value the run reads is checked before anything is seeded or written: a value that is
// not a number, or one outside the set its use needs, would otherwise end the run late, make a
// sampler loop forever (a truncated-normal draw on an undefined interval) or give results that
// are not numbers. Only the values the run reads are checked: slots past a subject's last
// occasion, grid points past its last one and the covariates and inputs the model ignores may
// hold anything.

// The drift's six linear predictors (model/drift.h), in para's order: the rates and exponents
// the block moves keep at or above 0, and the two targets, which have no constraint but must be
// numbers. Predictor g is predictor g % 3 of component g / 3; their names for the messages.
constexpr const char* kPredictorNames[6] = {
    "rate of component 1", "target of component 1", "exponent of component 1",
    "rate of component 2", "target of component 2", "exponent of component 2",
};
// Covariates and inputs the model reads per subject and per step.
constexpr int kCovariatesRead = drift::kCovariatesRead;
constexpr int kInputsRead = drift::kInputsRead;

// Upper bound on the path store EY/ (one text file per stored draw and resolution), in bytes,
// and the bytes one value is estimated at ("%f " of a path value of moderate size).
constexpr std::uint64_t kPathStoreLimitBytes = std::uint64_t(64) << 30;
constexpr std::uint64_t kPathStoreBytesPerValue = 12;

std::string subject_text(int i) { return "subject " + nth(i); }

// para(k+1) as a user writes it, e.g. "para(43)".
std::string para_text(int k) { return "para(" + nth(k) + ")"; }

void check_values(const RunInputs& in, const CellView& data) {
  auto at = [&](int k) { return data.elems[k].data; };
  const int nsub = in.nsub, d = in.d, maxocc = in.maxocc, npara = in.npara, ny = in.ny;
  const int nX = in.nX, nU = in.nU, npt0 = in.npt0;
  const double* nseg_cell = at(21);
  const double* obs_cell = at(24);
  auto nseg_of = [&](int i) { return static_cast<int>(nseg_cell[i]); };
  // Grid points subject i uses: one more than its last occasion's grid index.
  auto points_of = [&](int i) {
    return static_cast<int>(obs_cell[i + static_cast<std::size_t>(nseg_of(i)) * nsub]) + 1;
  };
  auto value_error = [](const std::string& what) { fail("mrbridge:input:value", what); };

  // Starting paths: every component of every grid point the subject uses.
  for (int i = 0; i < nsub; ++i)
    for (int k = 0; k < points_of(i); ++k)
      for (int j = 0; j < d; ++j) {
        const double v = at(0)[(static_cast<std::size_t>(i) * npt0 + k) * d + j];
        if (!std::isfinite(v))
          value_error(data_label(0) + " " + subject_text(i) + ", point " + nth(k) + ", component " + nth(j) +
                      " needs a finite starting value, got " + num(v));
      }

  // Starting parameters.
  for (int k = 0; k < npara; ++k) {
    const double v = at(1)[k];
    if (!std::isfinite(v))
      value_error(data_label(1) + " element " + nth(k) + " needs a finite starting value, got " + num(v));
  }

  // Step lengths of every step the subject uses: they build its time grid and scale every
  // Euler variance.
  for (int i = 0; i < nsub; ++i)
    for (int k = 0; k + 1 < points_of(i); ++k) {
      const double h = at(2)[static_cast<std::size_t>(i) * (npt0 - 1) + k];
      if (!(std::isfinite(h) && h > 0.0))
        value_error(data_label(2) + " " + subject_text(i) + ", step " + nth(k) +
                    " needs a positive finite step length, got " + num(h));
    }

  // Prior of para: npara x 3, columns prior1, prior2, type.
  const double* prior = at(6);
  for (int k = 0; k < npara; ++k) {
    const double a = prior[k], b = prior[npara + k], type = prior[2 * static_cast<std::size_t>(npara) + k];
    auto row = [&] { return data_label(6) + " row " + nth(k) + " (prior of " + para_text(k) + ")"; };
    if (std::isnan(type))
      value_error(row() + " needs a type in column 3 (1 normal, 2 gamma kernel, any other number flat), got NaN");
    if (type == 1.0) {
      if (!std::isfinite(a))
        value_error(row() + " is normal (type 1) and needs a finite mean in column 1, got " + num(a));
      if (!(std::isfinite(b) && b > 0.0))
        value_error(row() + " is normal (type 1) and needs a positive finite variance in column 2, got " + num(b));
    } else if (type == 2.0) {
      if (!(std::isfinite(a) && a > 0.0))
        value_error(row() + " is a gamma kernel (type 2) and needs a positive finite a in column 1, got " + num(a));
      if (!(std::isfinite(b) && b > 0.0))
        value_error(row() + " is a gamma kernel (type 2) and needs a positive finite b in column 2, got " + num(b));
      // The kernel -(a+1)*log(theta) - b*theta is defined for positive theta only.
      if (!(at(1)[k] > 0.0))
        value_error(data_label(1) + " element " + nth(k) + " has a gamma-kernel prior (type 2 in " + data_label(6) +
                    "), which needs a positive starting value, got " + num(at(1)[k]));
    }
  }

  // A NaN measurement is a missing one. The measurement model counts occasions 1 ... nseg[i]
  // of every subject: each item needs an observed value there.
  auto observed_values = [&](int m) {
    long long n = 0;
    for (int i = 0; i < nsub; ++i)
      for (int v = 1; v <= nseg_of(i); ++v)
        if (!std::isnan(at(15)[(static_cast<std::size_t>(i) * maxocc + v) * ny + m])) ++n;
    return n;
  };
  long long occasions_read = 0;
  for (int i = 0; i < nsub; ++i) occasions_read += nseg_of(i);
  for (int m = 0; m < ny && occasions_read > 0; ++m)
    if (observed_values(m) == 0)
      value_error(data_label(15) + " item " + nth(m) + " has no observed value: it is NaN at every occasion after each "
                  "subject's first, the occasions the measurement model reads");

  // Measurement model, item by item.
  for (int m = 0; m < ny; ++m) {
    auto item = [&] { return "item " + nth(m); };
    for (int j = 0; j < d; ++j) {
      const std::size_t mj = m + static_cast<std::size_t>(j) * ny;
      auto where = [&] { return item() + ", component " + nth(j); };
      if (!std::isfinite(at(9)[mj]))
        value_error(data_label(9) + " " + where() + " needs a finite starting loading, got " + num(at(9)[mj]));
      const double pattern = at(10)[mj];
      if (!std::isfinite(pattern))
        value_error(data_label(10) + " " + where() + " needs a finite number (1 free, 0 fixed), got " + num(pattern));
      if (pattern == 1.0) {
        if (!std::isfinite(at(17)[mj]))
          value_error(data_label(17) + " " + where() + " needs a finite prior mean of the free loading, got " +
                      num(at(17)[mj]));
        if (!(std::isfinite(at(18)[mj]) && at(18)[mj] > 0.0))
          value_error(data_label(18) + " " + where() + " needs a positive finite prior variance factor of the free loading, got " +
                      num(at(18)[mj]));
      }
    }
    if (!std::isfinite(at(11)[m]))
      value_error(data_label(11) + " " + item() + " needs a finite starting intercept, got " + num(at(11)[m]));
    const double mu_free = at(12)[m];
    if (!std::isfinite(mu_free))
      value_error(data_label(12) + " " + item() + " needs a finite number (0 fixed, otherwise free), got " + num(mu_free));
    if (!(std::isfinite(at(13)[m]) && at(13)[m] > 0.0))
      value_error(data_label(13) + " " + item() + " needs a positive finite starting error variance, got " + num(at(13)[m]));
    const double sig_free = at(14)[m];
    if (!std::isfinite(sig_free))
      value_error(data_label(14) + " " + item() + " needs a finite number (1 free, otherwise fixed), got " + num(sig_free));
    if (mu_free != 0.0) {
      if (!std::isfinite(at(16)[m]))
        value_error(data_label(16) + " " + item() + " needs a finite prior mean of its free intercept, got " + num(at(16)[m]));
      const double v0 = at(16)[ny + m];
      if (!(std::isfinite(v0) && v0 > 0.0))
        value_error(data_label(16) + " " + item() + " needs a positive finite prior variance of its free intercept (element " +
                    nth(ny + m) + "), got " + num(v0));
    }
    if (sig_free == 1.0) {
      // The draw takes a gamma of order n/2 + shape (n/2 rounded down) with n the item's observed
      // values: of whole order on the ran2 stream for a whole shape, through GSL otherwise.
      // Shape 0 (the prior 1/SIG times exp(-scale/SIG)) is kept where the data make the order at
      // least 1, which the deviate needs.
      const double shape = at(19)[m], scale = at(19)[ny + m];
      const long long n = observed_values(m);
      const double most = double(INT_MAX) - double(n / 2);
      const bool shape_ok = std::isfinite(shape) && shape >= 0.0 && shape <= most && (n >= 2 || shape > 0.0);
      if (!shape_ok)
        value_error(data_label(19) + " " + item() + " has a free error variance and needs " +
                    (n >= 2 ? "an inverse-gamma shape from 0" : "a positive inverse-gamma shape up") + " to " +
                    num(most) +
                    (n >= 2 ? std::string() : " (shape 0 needs at least 2 observed values of the item)") +
                    ", got " + num(shape));
      if (!(std::isfinite(scale) && scale > 0.0))
        value_error(data_label(19) + " " + item() + " has a free error variance and needs a positive finite inverse-gamma scale (element " +
                    nth(ny + m) + "), got " + num(scale));
    }
  }

  // Measurements and latent values at every occasion of every subject.
  for (int i = 0; i < nsub; ++i)
    for (int v = 0; v <= nseg_of(i); ++v) {
      const std::size_t row = static_cast<std::size_t>(i) * maxocc + v;
      auto where = [&] { return subject_text(i) + ", occasion " + nth(v); };
      for (int m = 0; m < ny; ++m) {
        const double y = at(15)[row * ny + m];
        if (std::isnan(y)) continue;  // not observed
        if (!std::isfinite(y))
          value_error(data_label(15) + " " + where() + ", item " + nth(m) + " needs a finite measurement, got " + num(y));
      }
      for (int j = 0; j < d; ++j) {
        const double e = at(20)[row * d + j];
        if (!std::isfinite(e))
          value_error(data_label(20) + " " + where() + ", component " + nth(j) + " needs a finite starting value, got " + num(e));
      }
    }

  // Covariates the model reads, and inputs of every step the subject uses.
  for (int i = 0; i < nsub; ++i) {
    const double* x = at(23) + static_cast<std::size_t>(i) * nX;
    double magnitude = 0.0;
    for (int c = 0; c < kCovariatesRead; ++c) {
      if (!std::isfinite(x[c]))
        value_error(data_label(23) + " " + subject_text(i) + ", covariate " + nth(c) + " needs a finite value, got " + num(x[c]));
      magnitude += std::fabs(x[c]);
    }
    // The block moves sum covariate rows times unit directions: the sum must stay a number.
    if (!std::isfinite(magnitude))
      value_error(data_label(23) + " " + subject_text(i) + " has covariates 1 to 7 whose magnitudes add up past the range of a double");
    for (int k = 0; k + 1 < points_of(i); ++k)
      for (int q = 0; q < kInputsRead; ++q) {
        const double u = at(25)[(static_cast<std::size_t>(i) * (npt0 - 1) + k) * nU + q];
        if (!std::isfinite(u))
          value_error(data_label(25) + " " + subject_text(i) + ", step " + nth(k) + ", input " + nth(q) +
                      " needs a finite value, got " + num(u));
      }
  }

  // The starting para must lie in every block's constraint set, for every subject.
  const double* para = at(1);
  for (int i = 0; i < nsub; ++i) {
    const double* x = at(23) + static_cast<std::size_t>(i) * nX;
    for (int g = 0; g < drift::kComponents * drift::kPredictorsPerComponent; ++g) {
      const int comp = g / drift::kPredictorsPerComponent, pred = g % drift::kPredictorsPerComponent;
      const int first = drift::group_start(comp, pred), own = drift::own_covariate(comp);
      // Summed as the model forms it; the constraint rows' sum (1, x(own), x(3), ..., x(7)) times
      // the coefficients differs from it at most in the sign of an exact zero, which no test
      // below tells apart.
      const double eta = drift::predictor(para, x, comp, pred);
      auto what = [&] { return data_label(1) + " is outside block " + nth(g) + " (" + kPredictorNames[g] + ", " +
                               para_text(first) + " to " + para_text(first + 6) + ") for " + subject_text(i) +
                               ": its linear predictor " + para_text(first) + " + " + para_text(first + 1) + "*X(" +
                               nth(i) + "," + nth(own) + ") + " + para_text(first + 2) + "*X(" + nth(i) +
                               ",3) + ... + " + para_text(first + 6) + "*X(" + nth(i) + ",7) with the covariates of " +
                               data_label(23); };
      if (!std::isfinite(eta)) value_error(what() + " is " + num(eta) + ", it must be a finite number");
      if (drift::kept_non_negative(pred) && !(eta >= 0.0))
        value_error(what() + " is " + num(eta) + ", it must be at least 0");
    }
  }
  if (npara > 42 && !(para[42] >= 0.0))
    value_error(data_label(1) + " is outside block 7 (diffusion variance rate " + para_text(42) + ", with " + para_text(7) +
                " and " + para_text(28) + "): " + para_text(42) + " is " + num(para[42]) + ", it must be at least 0");
}

// ---- Value bounds ---------------------------------------------------------------------------
//
// A finite value can still overflow what the run forms from it: a loading of 1e300 squared in a
// residual, a path value raised to the drift's power. So every value the run reads is held to a
// magnitude bound, and every value it divides by to at least its reciprocal, such that every
// quantity the run forms stays below the largest double by a headroom of kHeadroomBits
// (docs/runner.md, "Value bounds", derives each form). Each form's log2 bound is a function of
// the bound's exponent b; a form fits when
//   log2(term(b)) + log2(terms) <= kLog2Max - kHeadroomBits.
// Two bounds, because the drift's power |target - x|^(2E) would make one bound for all values
// tiny: para and the covariates 1 to 7 (which form the rates, targets and exponents, and which
// the moves change) are held to C = 2^478, so that a linear predictor, seven products of two,
// stays below 2^959; the forms then take the predictors and para at their actual values, and
// every other value is held to B = 2^b, the largest for which every form fits. Coefficients
// under which not even b = 1 fits are refused by their predictors.

constexpr double kLog2Max = 1023.0;     // DBL_MAX < 2^1024: below 2^1023 a doubling cannot overflow
constexpr double kHeadroomBits = 64.0;  // for what the sums feed: differences of log densities,
                                        // the reciprocal of a gamma deviate, the bridge's inverses
constexpr double kLimitBits = kLog2Max - kHeadroomBits;
constexpr int kCancellationBits = 26;   // of the 53 a difference of two like terms may lose

// log2 of a magnitude, -1074 (the least subnormal's) for 0.
double lg(double v) { return v > 0.0 ? std::log2(v) : -1074.0; }

// The drift's starting coefficients over subjects and both components: the largest exponent,
// target magnitude and rate, and where the exponent is.
struct DriftExtent {
  double exponent = 0.0, target = 0.0, rate = 0.0;
  double para = 0.0;  // the largest |para| of the drift's coefficients (para(43) is bounded by B)
  int subject = 0, component = 0;
  double euler_terms = 1.0;  // the Euler steps of all subjects at the finest grid, times d
};

DriftExtent drift_extent(const RunInputs& in, const CellView& data) {
  const double* para = data.elems[1].data;
  const double* nseg_cell = data.elems[21].data;
  const double* obs_cell = data.elems[24].data;
  DriftExtent x;
  for (int k = 0; k < in.npara && k < drift::kDiffusionIndex; ++k) x.para = std::fmax(x.para, std::fabs(para[k]));
  double steps = 0.0;  // steps the Euler sums read at the first grid
  for (int i = 0; i < in.nsub; ++i) {
    const double* X = data.elems[23].data + static_cast<std::size_t>(i) * in.nX;
    for (int c = 0; c < drift::kComponents; ++c) {
      const double e = drift::predictor(para, X, c, drift::kExponent);
      if (e > x.exponent) {
        x.exponent = e;
        x.subject = i;
        x.component = c;
      }
      x.target = std::fmax(x.target, std::fabs(drift::predictor(para, X, c, drift::kTarget)));
      x.rate = std::fmax(x.rate, std::fabs(drift::predictor(para, X, c, drift::kRate)));
    }
    const int nseg = static_cast<int>(nseg_cell[i]);
    steps += obs_cell[i + static_cast<std::size_t>(nseg) * in.nsub];
  }
  // Every resolution doubles each step.
  x.euler_terms = std::fmax(1.0, std::ldexp(steps, in.nres > 1 ? in.nres - 1 : 0) * in.d);
  return x;
}

// log2 of one Euler term r^2/(para(43)*h) when every value but the drift's coefficients is at
// most 2^b and every divisor at least 2^-b: r = dy - (T1 + T2)*h with T = rate*u*|D|^(2E),
// |D| = |target - x| <= target + 2^b, u, h <= 2^b, dy <= 2^(b+1), para(43)*h >= 2^-2b; the
// rate at most 2^rate_bits, the target 2^target_bits.
double euler_bits(double b, double target_bits, double rate_bits, double E) {
  const double D = std::fmax(target_bits, b) + 1.0;
  const double power = std::fmax(0.0, 2.0 * E * D);
  const double term = rate_bits + b + power;
  const double r = std::fmax(b + 1.0, term + 1.0 + b) + 1.0;
  return 2.0 * r + 2.0 * b;
}

const char* const kEulerForm = "the Euler terms r^2/(para(43)*h) with the drift's power";

struct ValueBound {
  int bits = 0;           // b
  double bound = 0.0;     // B = 2^b
  double floor = 0.0;     // 1/B, the least positive divisor
  const char* form = "";  // the form that sets b
};

constexpr int kCoefficientBits = 478;  // (959 - log2 7, rounded down) / 2

// B for the values that are not the drift's coefficients, with the coefficients' actual extent
// (each rate also at least 7 B^2, what a coefficient change within B gives).
ValueBound value_bound(const RunInputs& in, const DriftExtent& x) {
  const double d = in.d, log2_7 = std::log2(7.0);
  struct Form {
    const char* what;
    double terms;
  };
  const Form forms[] = {
      {kEulerForm, x.euler_terms},
      {"the measurement terms r^2/SIG", double(in.nsub) * double(in.maxocc) * double(in.ny)},
      {"the bridge gain", d * d},
      {"the prior kernels", double(in.npara)},
  };
  auto term_bits = [&](int f, double b) {
    switch (f) {
      case 0:
        return euler_bits(b, lg(x.target), std::fmax(lg(x.rate), 2.0 * b + log2_7), x.exponent);
      case 1:  // r = y - mu - sum_j lambda_j eta_j <= (d+2) B^2; r^2/SIG
        return 2.0 * (2.0 * b + std::log2(d + 2.0)) + b;
      case 2:  // Lambda*S*Lambda' + SIG, S <= para(43)*h*reg: its inverse (<= 1/SIG) times
               // S*Lambda' (4 factors) times a residual (2): 11 factors, (d+2)^2 at most
        return 11.0 * b + 2.0 * std::log2(d + 2.0);
      default:  // (x - m)^2/v with x = para at its actual size, (a + 1) log x + b x
        return 2.0 * (std::fmax(lg(x.para), b) + 1.0) + b;
    }
  };
  auto fits = [&](double b, const char** which) {
    for (int f = 0; f < 4; ++f)
      if (term_bits(f, b) + std::log2(std::fmax(forms[f].terms, 1.0)) > kLimitBits) {
        *which = forms[f].what;
        return false;
      }
    return true;
  };
  ValueBound vb;
  const char* which = kEulerForm;
  // Below b = 1 not even the values 2 and 1/2 would pass: the coefficients are what to change.
  if (!fits(1.0, &which))
    fail("mrbridge:input:value",
         data_label(1) + " with " + data_label(23) + " gives starting coefficients (largest drift exponent " +
             num(x.exponent) + ", of " + subject_text(x.subject) + ", component " + nth(x.component) +
             "; largest target " + num(x.target) + "; largest rate " + num(x.rate) + "; largest |para| " +
             num(x.para) + ") under which " + which +
             " leave no magnitude bound of at least 2 for the run's values (docs/runner.md, \"Value bounds\"); "
             "start from smaller coefficients");
  int b = 1;
  while (b < 1023 && fits(b + 1.0, &which)) ++b;
  vb.form = which;
  vb.bits = b;
  vb.bound = std::ldexp(1.0, b);
  vb.floor = std::ldexp(1.0, -b);
  return vb;
}

std::string exact(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

void check_bounds(const RunInputs& in, const CellView& data) {
  auto at = [&](int k) { return data.elems[k].data; };
  const int nsub = in.nsub, d = in.d, maxocc = in.maxocc, npara = in.npara, ny = in.ny;
  const int nX = in.nX, nU = in.nU, npt0 = in.npt0;
  const double* nseg_cell = at(21);
  const double* obs_cell = at(24);
  auto nseg_of = [&](int i) { return static_cast<int>(nseg_cell[i]); };
  auto points_of = [&](int i) {
    return static_cast<int>(obs_cell[i + static_cast<std::size_t>(nseg_of(i)) * nsub]) + 1;
  };
  const double coef_bound = std::ldexp(1.0, kCoefficientBits);
  auto coefficient = [&](double v, auto where) {
    if (std::fabs(v) > coef_bound)
      fail("mrbridge:input:value", where() + " is " + num(v) + ", beyond the largest magnitude " + exact(coef_bound) +
                                       " of para and the covariates, 2^" + std::to_string(kCoefficientBits) +
                                       ", within which a linear predictor stays a number (docs/runner.md, \"Value "
                                       "bounds\")");
  };
  for (int k = 0; k < npara && k < drift::kDiffusionIndex; ++k)
    coefficient(at(1)[k], [&] { return data_label(1) + " element " + nth(k); });
  for (int i = 0; i < nsub; ++i)
    for (int q = 0; q < kCovariatesRead; ++q)
      coefficient(at(23)[static_cast<std::size_t>(i) * nX + q],
                  [&] { return data_label(23) + " " + subject_text(i) + ", covariate " + nth(q); });

  const ValueBound vb = value_bound(in, drift_extent(in, data));
  auto tail = [&] {
    return " for this input, 2^" + std::to_string(vb.bits) + ", set by " + vb.form +
           " (docs/runner.md, \"Value bounds\")";
  };
  // |v| <= B. `where` names the value only when it is refused: the walk builds no text.
  auto magnitude = [&](double v, auto where) {
    if (std::fabs(v) > vb.bound)
      fail("mrbridge:input:value", where() + " is " + num(v) + ", beyond the largest magnitude " + exact(vb.bound) + tail());
  };
  // A divisor (positive, checked before): 1/B <= v <= B.
  auto divisor = [&](double v, auto where) {
    magnitude(v, where);
    if (v < vb.floor)
      fail("mrbridge:input:value", where() + " is " + num(v) + ", below the least divisor " + exact(vb.floor) +
                                       " (1 over the largest magnitude)" + tail());
  };

  magnitude(in.reg, [&] { return scalar_label(11); });
  for (int i = 0; i < nsub; ++i)
    for (int k = 0; k < points_of(i); ++k)
      for (int j = 0; j < d; ++j)
        magnitude(at(0)[(static_cast<std::size_t>(i) * npt0 + k) * d + j], [&] {
          return data_label(0) + " " + subject_text(i) + ", point " + nth(k) + ", component " + nth(j);
        });
  // The diffusion variance rate divides every Euler residual; 0 is its block's boundary. The
  // elements after it are not read.
  if (npara > drift::kDiffusionIndex) {
    const double v = at(1)[drift::kDiffusionIndex];
    auto where = [&] { return data_label(1) + " element " + nth(drift::kDiffusionIndex); };
    if (v > 0.0)
      divisor(v, where);
    else
      magnitude(v, where);
  }
  for (int i = 0; i < nsub; ++i)
    for (int k = 0; k + 1 < points_of(i); ++k)
      divisor(at(2)[static_cast<std::size_t>(i) * (npt0 - 1) + k],
              [&] { return data_label(2) + " " + subject_text(i) + ", step " + nth(k); });
  const double* prior = at(6);
  for (int k = 0; k < npara; ++k) {
    const double type = prior[2 * static_cast<std::size_t>(npara) + k];
    if (type != 1.0 && type != 2.0) continue;  // flat: its columns are not read
    auto row = [&](int col) {
      return data_label(6) + " row " + nth(k) + " (prior of " + para_text(k) + ") column " + std::to_string(col);
    };
    magnitude(prior[k], [&] { return row(1); });
    if (type == 1.0)
      divisor(prior[npara + k], [&] { return row(2); });
    else
      magnitude(prior[npara + k], [&] { return row(2); });
  }
  for (int m = 0; m < ny; ++m) {
    auto item = [&] { return " item " + nth(m); };
    for (int j = 0; j < d; ++j) {
      const std::size_t mj = m + static_cast<std::size_t>(j) * ny;
      auto where = [&](int k) { return data_label(k) + item() + ", component " + nth(j); };
      magnitude(at(9)[mj], [&] { return where(9); });
      if (at(10)[mj] == 1.0) {
        magnitude(at(17)[mj], [&] { return where(17); });
        divisor(at(18)[mj], [&] { return where(18); });
        // Precision, not range: the error variance's scale subtracts t'h from a sum holding
        // lam_mean^2/lam_var, two terms of that size whose difference is about 2^-52 of it
        // uncertain. Where the variance is drawn, lam_mean^2/lam_var at most 2^26 times the
        // inverse-gamma scale keeps that error below 2^-26 of the scale, a lower bound of the
        // exact value.
        if (at(14)[m] == 1.0) {
          const double mean = at(17)[mj], var = at(18)[mj], scale = at(19)[ny + m];
          const double room = std::ldexp(scale, kCancellationBits);
          if (mean * mean > room * var) {
            // The two ways back, each a hair inside: |lam_mean| <= sqrt(room*var), or
            // lam_var >= lam_mean^2/room.
            const double most_mean = std::sqrt(room * var) * (1.0 - 0x1p-50);
            const double least_var = mean * mean / room * (1.0 + 0x1p-50);
            fail("mrbridge:input:value",
                 where(17) + " = " + num(mean) + " and " + data_label(18) + item() + ", component " + nth(j) + " = " +
                     num(var) + " give lam_mean^2/lam_var = " + num(mean * mean / var) + ", more than 2^" +
                     std::to_string(kCancellationBits) + " times the inverse-gamma scale " + num(scale) + " of " +
                     data_label(19) + item() + ": the error variance's draw subtracts two terms of that size and "
                     "would keep none of its digits (docs/runner.md, \"Value bounds\"); lam_mean may be at most " +
                     exact(most_mean) + " in magnitude, or lam_var at least " + exact(least_var));
          }
        }
      }
    }
    magnitude(at(11)[m], [&] { return data_label(11) + item(); });
    divisor(at(13)[m], [&] { return data_label(13) + item(); });
    if (at(12)[m] != 0.0) {
      magnitude(at(16)[m], [&] { return data_label(16) + item() + " (element " + nth(m) + ")"; });
      divisor(at(16)[ny + m], [&] { return data_label(16) + item() + " (element " + nth(ny + m) + ")"; });
    }
    if (at(14)[m] == 1.0)
      magnitude(at(19)[ny + m], [&] { return data_label(19) + item() + " (element " + nth(ny + m) + ")"; });
  }
  for (int i = 0; i < nsub; ++i)
    for (int v = 0; v <= nseg_of(i); ++v) {
      const std::size_t row = static_cast<std::size_t>(i) * maxocc + v;
      auto where = [&](int k) { return data_label(k) + " " + subject_text(i) + ", occasion " + nth(v); };
      for (int m = 0; m < ny; ++m) {
        const double y = at(15)[row * ny + m];
        if (!std::isnan(y)) magnitude(y, [&] { return where(15) + ", item " + nth(m); });
      }
      for (int j = 0; j < d; ++j) magnitude(at(20)[row * d + j], [&] { return where(20) + ", component " + nth(j); });
    }
  for (int i = 0; i < nsub; ++i) {
    for (int k = 0; k + 1 < points_of(i); ++k)
      for (int q = 0; q < kInputsRead; ++q)
        magnitude(at(25)[(static_cast<std::size_t>(i) * (npt0 - 1) + k) * nU + q], [&] {
          return data_label(25) + " " + subject_text(i) + ", step " + nth(k) + ", input " + nth(q);
        });
  }
}

// The path store EY/: each stored draw of each resolution writes the points every subject uses,
// d values each, as text.
void check_path_store(const RunInputs& in, const CellView& data) {
  if (in.nsave < 1 || in.nres < 1) return;
  const double* nseg_cell = data.elems[21].data;
  const double* obs_cell = data.elems[24].data;
  std::uint64_t last_sum = 0;  // sum over subjects of the last occasion's grid index
  for (int i = 0; i < in.nsub; ++i) {
    const int nseg = static_cast<int>(nseg_cell[i]);
    last_sum = add(last_sum, static_cast<std::uint64_t>(obs_cell[i + static_cast<std::size_t>(nseg) * in.nsub]));
  }
  std::uint64_t values = 0, most = 0, scale = 1;  // values over all resolutions; per draw at the last
  for (int r = 0; r < in.nres && values < kHuge; ++r) {
    most = mul(add(mul(last_sum, scale), std::uint64_t(in.nsub)), std::uint64_t(in.d));
    values = add(values, most);
    scale = mul(scale, 2);
  }
  const std::uint64_t bytes = mul(mul(values, std::uint64_t(in.nsave)), kPathStoreBytesPerValue);
  if (bytes > kPathStoreLimitBytes)
    fail("mrbridge:input:tooLarge",
         "the run is too large: its path store EY/ would take about " + num(bytes >> 30) + " GiB (nsave = " +
             std::to_string(in.nsave) + " stored draws in each of nres = " + std::to_string(in.nres) +
             " resolutions, up to " + num(most) + " path values per draw, about " +
             std::to_string(kPathStoreBytesPerValue) + " bytes each as text), more than the limit of " +
             num(kPathStoreLimitBytes >> 30) + " GiB");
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

  // Probabilities are compared with uniform draws: any number keeps its meaning (at or below 0
  // never, at or above 1 always), but NaN compares false everywhere and would silently mean
  // "never" in one place and "always" in another. The bridge weight likewise needs a number.
  for (int k : {6, 11, 12}) {
    const double v = read_scalar(scalars, k);
    if (std::isnan(v))
      fail("mrbridge:input:value", scalar_label(k) + (k == 11 ? " needs a number (the bridge regularisation weight)"
                                                               : " needs a number (a probability; values at or below 0 "
                                                                 "mean never, at or above 1 always)") +
                                       ", got NaN");
  }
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
  require_at_least(in.ny, 1, 8);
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
      fail("mrbridge:input:value", data_label(21) + " subject " + nth(i) +
                                       " needs a count from 0 to maxocc-1 = " + std::to_string(in.maxocc - 1) +
                                       ", got " + num(v));
    int nseg = static_cast<int>(v);
    int prev = 0;
    for (int occ = 0; occ < in.maxocc; ++occ) {
      double e = obs_cell[i + static_cast<std::size_t>(occ) * nsub];
      auto where = [&] { return data_label(24) + " subject " + nth(i) + ", occasion " + nth(occ); };
      if (!fits_int(e))
        fail("mrbridge:input:value", where() + " needs a finite grid index that fits a 32-bit int, got " + num(e));
      if (occ > nseg) continue;  // slots past the subject's last occasion are not used
      int idx = static_cast<int>(e);
      if (idx < 0)
        fail("mrbridge:input:value", where() + " needs a grid index of at least 0, got " + num(e));
      if (occ > 0 && idx <= prev)
        fail("mrbridge:input:value", where() + " needs a grid index above the previous occasion's " +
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

  check_path_store(in, data);
  check_values(in, data);
  check_bounds(in, data);

  for (int k = 0; k < kDataCells; ++k) in.cell[k] = data_cell_unread(k) ? nullptr : data.elems[k].data;
  return in;
}

}  // namespace mrb
