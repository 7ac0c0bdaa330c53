// A small valid problem for the run's input cell arrays (see example_inputs.h for its values).
#include "support/example_inputs.h"

#include <stdexcept>
#include <utility>

namespace mrbt {

namespace {

// Builds a complete set of run inputs as owned arrays, lets a test replace or relabel single
// pieces, and shows the result to the run as views. The constructor and the value setters store
// each cell through make_cell, which throws when rows times cols differs from the number of
// values. A setter touches one cell and adjusts no other, so a test that changes a size must also
// change the arrays that depend on it. The views copy shapes and classes but point at the stored
// values, so they are taken after the last edit.
ExampleInputs::Cell make_cell(std::vector<double> v, std::size_t rows, std::size_t cols) {
  if (rows * cols != v.size()) throw std::invalid_argument("ExampleInputs: shape does not match values");
  ExampleInputs::Cell c;
  c.values = std::move(v);
  c.rows = rows;
  c.cols = cols;
  return c;
}

// The length is read before the vector is moved away. An empty vector becomes 0 x 0, not 0 x 1.
ExampleInputs::Cell column(std::vector<double> v) {
  std::size_t n = v.size();
  return make_cell(std::move(v), n, n ? 1 : 0);
}

mrb::CellView view_of(const std::vector<ExampleInputs::Cell>& cells, bool is_cell, const std::string& cls) {
  mrb::CellView cv;
  cv.is_cell = is_cell;
  cv.class_name = cls;
  // A non-cell argument shows its class name and no elements, although the cells behind it keep
  // their values.
  if (!is_cell) return cv;
  for (const ExampleInputs::Cell& c : cells) {
    mrb::ArrayView a;
    a.kind = c.kind;
    a.class_name = c.class_name;
    a.numel = c.values.size();
    a.rows = c.rows;
    a.cols = c.cols;
    // Other kinds and empty cells keep their size and shape in the view but get no pointer.
    if (c.kind == mrb::ArrayView::RealDouble && !c.values.empty()) a.data = c.values.data();
    bool numeric = c.kind == mrb::ArrayView::RealDouble || c.kind == mrb::ArrayView::OtherNumeric ||
                   c.kind == mrb::ArrayView::Complex;
    // An int32 cell holding 3 still shows 3 here; an empty cell or a non-numeric kind shows 0.
    a.scalar = numeric && !c.values.empty() ? c.values[0] : 0.0;
    cv.elems.push_back(a);
  }
  return cv;
}

}  // namespace

ExampleInputs::ExampleInputs(int nsub) {
  if (nsub < 0) throw std::invalid_argument("ExampleInputs: nsub < 0");
  const int d = 1, maxocc = 4, npara = 43, ny = 3, nX = 7, nU = 2, npt0 = 7;
  const double scalars[16] = {3, 1, double(nsub), d, maxocc - 1, npara, 0.5, 2, ny, 0, 0, 0.5, 0.5, 1, nX, nU};
  for (double s : scalars) scalars_.push_back(make_cell({s}, 1, 1));

  // Occasions: three patterns, repeated.
  const std::vector<std::vector<int>> patterns = {{0, 2, 4, 6}, {0, 3, 5}, {0, 1, 3, 6}};
  // obsidx is stored by columns, so slot v of subject i sits at i + v*nsub, unlike the paths and
  // measurements, which keep each subject's values together. With nsub 3, grid index 5 of subject
  // 1 (slot 2) lands at 1 + 2*3 = 7. Slots that are not filled stay 0.
  std::vector<double> nseg(nsub), obsidx(static_cast<std::size_t>(nsub) * maxocc, 0.0);
  for (int i = 0; i < nsub; ++i) {
    const std::vector<int>& p = patterns[i % 3];
    nseg[i] = double(p.size() - 1);
    for (std::size_t v = 0; v < p.size(); ++v) obsidx[i + v * nsub] = p[v];
  }

  std::vector<double> Y0(static_cast<std::size_t>(nsub) * npt0 * d);
  for (int i = 0; i < nsub; ++i)
    for (int k = 0; k < npt0; ++k) Y0[(i * npt0 + k) * d] = 1.0 + 0.1 * k + 0.05 * i;

  // Six blocks of seven values, each an intercept followed by six covariate coefficients, and the
  // diffusion rate last at 42. With the coefficients at 0, each block's predictor equals its
  // intercept for every subject.
  std::vector<double> para0(npara, 0.0);
  para0[0] = 0.5;   // component 1 rate
  para0[7] = 1.0;   // component 1 target
  para0[14] = 0.5;  // component 1 exponent
  para0[21] = 0.5;  // component 2 rate
  para0[28] = 2.0;  // component 2 target
  para0[35] = 0.5;  // component 2 exponent
  para0[42] = 0.2;  // diffusion variance rate

  // Stored by columns: mean or a, then variance or b, then the type. The diffusion rate's row 42
  // is therefore at 42, 85 and 128, holding 1, 1 and 2.
  std::vector<double> prior(static_cast<std::size_t>(npara) * 3);
  for (int p = 0; p < npara; ++p) {
    bool rate = p == 42;
    prior[p] = rate ? 1.0 : 0.0;
    prior[p + npara] = rate ? 1.0 : 10.0;
    prior[p + 2 * npara] = rate ? 2.0 : 1.0;
  }

  const std::vector<double> lamb0 = {1.0, 0.8, 1.2}, mu0 = {0.0, 0.1, -0.1};
  std::vector<double> eta0(static_cast<std::size_t>(nsub) * maxocc * d, 0.0);
  std::vector<double> yobs(static_cast<std::size_t>(nsub) * maxocc * ny, 0.0);
  for (int i = 0; i < nsub; ++i)
    for (int v = 0; v <= int(nseg[i]); ++v) {
      int k = int(obsidx[i + v * nsub]);
      double eta = Y0[(i * npt0 + k) * d];
      eta0[(i * maxocc + v) * d] = eta;
      // The wiggle is -0.03, 0 or 0.03. For i = 1, v = 2, m = 1 the grid index is 5 and eta is
      // 1.55, so the measurement is 0.1 + 0.8*1.55 - 0.03 = 1.31.
      for (int m = 0; m < ny; ++m)
        yobs[(i * maxocc + v) * ny + m] = mu0[m] + lamb0[m] * eta + 0.03 * ((i + 2 * v + m) % 3 - 1);
    }

  std::vector<double> X(static_cast<std::size_t>(nsub) * nX);
  for (int i = 0; i < nsub; ++i) {
    X[i * nX + 0] = i % 2;
    X[i * nX + 1] = (i + 1) % 2;
    for (int c = 2; c < nX; ++c) X[i * nX + c] = 0.1 * c + 0.01 * i;
  }

  // The cells are assigned by number, so all 26 must exist first.
  data_.resize(26);
  data_[kY0] = column(Y0);
  data_[kPara0] = column(para0);
  data_[kDt0] = column(std::vector<double>(static_cast<std::size_t>(nsub) * (npt0 - 1), 0.5));
  data_[3] = column({});
  data_[4] = column({});
  data_[5] = column(std::vector<double>(npara, 0.0));
  data_[kPrior] = make_cell(prior, npara, 3);
  data_[7] = column(std::vector<double>(npara, 0.0));
  data_[8] = column({});
  data_[kLamb0] = make_cell(lamb0, ny, d);
  data_[kLoadpat] = make_cell({0.0, 1.0, 1.0}, ny, d);
  data_[kMu0] = column(mu0);
  data_[kMuFree] = column({0.0, 1.0, 1.0});
  data_[kSig0] = column({0.3, 0.3, 0.3});
  data_[kSigFree] = column({1.0, 1.0, 1.0});
  data_[kYobs] = column(yobs);
  // All means come first, then all variances: item m has its mean at m and its variance at ny + m.
  // The shapes and scales of kSigPrior follow the same order.
  data_[kMuPrior] = column({0.0, 0.0, 0.0, 10.0, 10.0, 10.0});
  data_[kLamMean] = make_cell({1.0, 1.0, 1.0}, ny, d);
  data_[kLamVar] = make_cell({10.0, 10.0, 10.0}, ny, d);
  data_[kSigPrior] = column({2.0, 2.0, 2.0, 1.0, 1.0, 1.0});
  data_[kEta0] = column(eta0);
  data_[kNseg] = column(nseg);
  data_[22] = column({});
  data_[kX] = column(X);
  data_[kObsidx] = make_cell(obsidx, nsub, maxocc);
  data_[kU] = column(std::vector<double>(static_cast<std::size_t>(nsub) * (npt0 - 1) * nU, 1.0));
}

// Replaces the whole cell, so a class set earlier falls back to double; call set_scalar_class
// afterwards. A cell number out of range throws.
ExampleInputs& ExampleInputs::set_scalar(int cell, double value) {
  scalars_.at(cell) = make_cell({value}, 1, 1);
  return *this;
}

ExampleInputs& ExampleInputs::set_scalar_cell(int cell, std::vector<double> values, std::size_t rows,
                                              std::size_t cols) {
  scalars_.at(cell) = make_cell(std::move(values), rows, cols);
  return *this;
}

// The result is always a single column, so a matrix such as the prior needs the overload with a
// shape.
ExampleInputs& ExampleInputs::set_data(int cell, std::vector<double> values) {
  data_.at(cell) = column(std::move(values));
  return *this;
}

ExampleInputs& ExampleInputs::set_data(int cell, std::vector<double> values, std::size_t rows, std::size_t cols) {
  data_.at(cell) = make_cell(std::move(values), rows, cols);
  return *this;
}

ExampleInputs& ExampleInputs::set_scalar_class(int cell, mrb::ArrayView::Kind kind, const std::string& class_name) {
  scalars_.at(cell).kind = kind;
  scalars_.at(cell).class_name = class_name;
  return *this;
}

ExampleInputs& ExampleInputs::set_data_class(int cell, mrb::ArrayView::Kind kind, const std::string& class_name) {
  data_.at(cell).kind = kind;
  data_.at(cell).class_name = class_name;
  return *this;
}

// Only shortens: an n at or above the present count changes nothing. Setting a removed cell
// afterwards throws.
ExampleInputs& ExampleInputs::truncate_scalars(std::size_t n) {
  if (n < scalars_.size()) scalars_.resize(n);
  return *this;
}

ExampleInputs& ExampleInputs::truncate_data(std::size_t n) {
  if (n < data_.size()) data_.resize(n);
  return *this;
}

ExampleInputs& ExampleInputs::set_scalars_not_cell(const std::string& class_name) {
  scalars_cell_ = false;
  scalars_class_ = class_name;
  return *this;
}

ExampleInputs& ExampleInputs::set_data_not_cell(const std::string& class_name) {
  data_cell_ = false;
  data_class_ = class_name;
  return *this;
}

mrb::CellView ExampleInputs::scalars_view() const { return view_of(scalars_, scalars_cell_, scalars_class_); }
mrb::CellView ExampleInputs::data_view() const { return view_of(data_, data_cell_, data_class_); }

ExampleInputs with_components(int d) {
  ExampleInputs ex(1);
  // Repeats each value d times in place, which matches the (i*npt0 + k)*d + component layout: with
  // d = 2, values a, b become a, a, b, b.
  auto widen = [&](int cell) {
    const std::vector<double> v = ex.data_cell(cell).values;
    std::vector<double> w;
    w.reserve(v.size() * static_cast<std::size_t>(d));
    for (double x : v) w.insert(w.end(), static_cast<std::size_t>(d), x);
    ex.set_data(cell, w);
  };
  // Storage is by columns, so zeros appended at the end form the new columns: with d = 2 the
  // loadings become 1, 0.8, 1.2, 0, 0, 0. Zero loadings keep the unchanged measurements consistent
  // with the wider state.
  auto columns = [&](int cell) {
    std::vector<double> v = ex.data_cell(cell).values;
    const std::size_t ny = v.size();
    v.resize(ny * static_cast<std::size_t>(d), 0.0);
    ex.set_data(cell, v, ny, static_cast<std::size_t>(d));
  };
  ex.set_scalar(kD, d);
  widen(kY0);
  widen(kEta0);
  for (int cell : {kLamb0, kLoadpat, kLamMean, kLamVar}) columns(cell);
  return ex;
}

}  // namespace mrbt
