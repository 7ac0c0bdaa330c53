// Checks of the run inputs: every malformed input is refused with its identifier and message,
// counts truncate like a C cast, and the cells the run never reads may hold anything.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "driver/inputs.h"
#include "support/example_inputs.h"
#include "support/invalid_values.h"
#include "support/test_support.h"

namespace {

using mrb::ArrayView;
using mrbt::ExampleInputs;

// The error read_inputs throws for the given inputs (fails the test when none is thrown).
mrb::Error error_of(const ExampleInputs& ex) {
  try {
    mrb::read_inputs(ex.scalars_view(), ex.data_view());
  } catch (const mrb::Error& e) {
    return e;
  }
  ADD_FAILURE() << "read_inputs accepted the input";
  return mrb::Error("none", "none");
}

struct BadCase {
  const char* name;
  std::function<void(ExampleInputs&)> change;
  const char* id;
  std::string message;
};

std::vector<double> filled(std::size_t n, double v) { return std::vector<double>(n, v); }

TEST(ReadInputs, MalformedInputsAreRefusedWithIdentifierAndMessage) {
  const std::vector<BadCase> cases = {
      {"scalars not a cell", [](ExampleInputs& e) { e.set_scalars_not_cell("double"); },
       "mrbridge:input:notCell", "the first input (run scalars) must be a cell array, got double"},
      {"data not a cell", [](ExampleInputs& e) { e.set_data_not_cell("struct"); },
       "mrbridge:input:notCell", "the second input (data arrays) must be a cell array, got struct"},
      {"15 scalar cells", [](ExampleInputs& e) { e.truncate_scalars(15); },
       "mrbridge:input:cellCount", "the first input (run scalars) needs at least 16 cells, got 15"},
      {"no scalar cells", [](ExampleInputs& e) { e.truncate_scalars(0); },
       "mrbridge:input:cellCount", "the first input (run scalars) needs at least 16 cells, got 0"},
      {"25 data cells", [](ExampleInputs& e) { e.truncate_data(25); },
       "mrbridge:input:cellCount", "the second input (data arrays) needs at least 26 cells, got 25"},
      {"char scalar", [](ExampleInputs& e) { e.set_scalar_class(0, ArrayView::Other, "char"); },
       "mrbridge:input:cellClass", "scalars{1} (niter) needs a real numeric value, got char"},
      {"complex double", [](ExampleInputs& e) { e.set_scalar_class(6, ArrayView::Complex, "double"); },
       "mrbridge:input:cellClass", "scalars{7} (p_within) needs a real numeric value, got complex double"},
      {"cell in a scalar cell", [](ExampleInputs& e) { e.set_scalar_class(15, ArrayView::Other, "cell"); },
       "mrbridge:input:cellClass", "scalars{16} (nU) needs a real numeric value, got cell"},
      {"empty scalar", [](ExampleInputs& e) { e.set_scalar_cell(13, {}, 0, 0); },
       "mrbridge:input:cellSize", "scalars{14} (nrep) needs a non-empty numeric value, got an empty double array"},
      {"empty double scalar", [](ExampleInputs& e) { e.set_scalar_cell(11, {}, 1, 0); },
       "mrbridge:input:cellSize", "scalars{12} (reg) needs a non-empty numeric value, got an empty double array"},
      {"NaN count", [](ExampleInputs& e) { e.set_scalar(7, std::nan("")); },
       "mrbridge:input:value", "scalars{8} (nres) needs a finite number that fits a 32-bit int, got NaN"},
      {"infinite count", [](ExampleInputs& e) { e.set_scalar(0, -INFINITY); },
       "mrbridge:input:value", "scalars{1} (niter) needs a finite number that fits a 32-bit int, got -Inf"},
      {"count past 32 bits", [](ExampleInputs& e) { e.set_scalar(2, 3e9); },
       "mrbridge:input:value", "scalars{3} (nsub) needs a finite number that fits a 32-bit int, got 3000000000"},
      {"switch past 32 bits", [](ExampleInputs& e) { e.set_scalar(9, 2147483648.0); },
       "mrbridge:input:value", "scalars{10} (use_bound) needs a finite number that fits a 32-bit int, got 2147483648"},
      {"negative niter", [](ExampleInputs& e) { e.set_scalar(0, -1); },
       "mrbridge:input:value", "scalars{1} (niter) needs at least 0, got -1"},
      {"nburn above niter", [](ExampleInputs& e) { e.set_scalar(1, 4); },
       "mrbridge:input:value", "scalars{2} (nburn) needs a value from 0 to niter = 3, got 4"},
      {"negative nburn", [](ExampleInputs& e) { e.set_scalar(1, -1); },
       "mrbridge:input:value", "scalars{2} (nburn) needs a value from 0 to niter = 3, got -1"},
      {"negative nsub", [](ExampleInputs& e) { e.set_scalar(2, -2); },
       "mrbridge:input:value", "scalars{3} (nsub) needs at least 0, got -2"},
      {"d of 0", [](ExampleInputs& e) { e.set_scalar(3, 0.9); },
       "mrbridge:input:value", "scalars{4} (d) needs at least 1, got 0"},
      {"no occasion slot", [](ExampleInputs& e) { e.set_scalar(4, -1); },
       "mrbridge:input:value", "scalars{5} (last occasion slot, maxocc-1) needs at least 0, got -1"},
      {"maxocc past 32 bits", [](ExampleInputs& e) { e.set_scalar(4, 2147483647.0); },
       "mrbridge:input:tooLarge",
       "scalars{5} (last occasion slot, maxocc-1) is too large: maxocc = 2147483648 does not fit a 32-bit int"},
      {"npara 42", [](ExampleInputs& e) { e.set_scalar(5, 42); },
       "mrbridge:input:value", "scalars{6} (npara) needs at least 43, got 42"},
      {"negative nres", [](ExampleInputs& e) { e.set_scalar(7, -1); },
       "mrbridge:input:value", "scalars{8} (nres) needs at least 0, got -1"},
      {"ny 0", [](ExampleInputs& e) { e.set_scalar(8, 0); },
       "mrbridge:input:value", "scalars{9} (ny) needs at least 1, got 0"},
      {"negative nrep", [](ExampleInputs& e) { e.set_scalar(13, -3); },
       "mrbridge:input:value", "scalars{14} (nrep) needs at least 0, got -3"},
      {"nX 6", [](ExampleInputs& e) { e.set_scalar(14, 6); },
       "mrbridge:input:value", "scalars{15} (nX) needs at least 7, got 6"},
      {"nU 1", [](ExampleInputs& e) { e.set_scalar(15, 1); },
       "mrbridge:input:value", "scalars{16} (nU) needs at least 2, got 1"},
      {"no stored draw with two resolutions", [](ExampleInputs& e) { e.set_scalar(1, 3); },
       "mrbridge:input:value",
       "scalars{2} (nburn) must leave at least one stored draw (niter - nburn >= 1) when nres >= 2, "
       "got niter = 3, nburn = 3, nres = 2"},
      {"int32 measurements", [](ExampleInputs& e) { e.set_data_class(15, ArrayView::OtherNumeric, "int32"); },
       "mrbridge:input:cellClass", "data{16} (measurements) needs a real double array, got int32"},
      {"char loading pattern", [](ExampleInputs& e) { e.set_data_class(10, ArrayView::Other, "char"); },
       "mrbridge:input:cellClass", "data{11} (loading pattern) needs a real double array, got char"},
      {"complex para", [](ExampleInputs& e) { e.set_data_class(1, ArrayView::Complex, "double"); },
       "mrbridge:input:cellClass", "data{2} (initial para) needs a real double array, got complex double"},
      {"logical nseg", [](ExampleInputs& e) { e.set_data_class(21, ArrayView::Other, "logical"); },
       "mrbridge:input:cellClass", "data{22} (nseg) needs a real double array, got logical"},
      {"NaN starting parameter", [](ExampleInputs& e) { e.data_cell(1).values[42] = std::nan(""); },
       "mrbridge:input:value", "data{2} (initial para) element 43 needs a finite starting value, got NaN"},
      {"infinite starting parameter", [](ExampleInputs& e) { e.data_cell(1).values[0] = INFINITY; },
       "mrbridge:input:value", "data{2} (initial para) element 1 needs a finite starting value, got Inf"},
      {"nseg above maxocc-1", [](ExampleInputs& e) { e.data_cell(21).values[1] = 4; },
       "mrbridge:input:value", "data{22} (nseg) subject 2 needs a count from 0 to maxocc-1 = 3, got 4"},
      {"negative nseg", [](ExampleInputs& e) { e.data_cell(21).values[2] = -1; },
       "mrbridge:input:value", "data{22} (nseg) subject 3 needs a count from 0 to maxocc-1 = 3, got -1"},
      {"NaN nseg", [](ExampleInputs& e) { e.data_cell(21).values[0] = std::nan(""); },
       "mrbridge:input:value", "data{22} (nseg) subject 1 needs a count from 0 to maxocc-1 = 3, got NaN"},
      // obsidx is nsub x maxocc column-major: entry (i, v) at i + 3*v.
      {"indices not increasing", [](ExampleInputs& e) { e.data_cell(24).values[0 + 3 * 2] = 2; },
       "mrbridge:input:value",
       "data{25} (obsidx) subject 1, occasion 3 needs a grid index above the previous occasion's 2 "
       "(indices must increase), got 2"},
      {"equal after truncation", [](ExampleInputs& e) { e.data_cell(24).values[2 + 3 * 1] = 0.7; },
       "mrbridge:input:value",
       "data{25} (obsidx) subject 3, occasion 2 needs a grid index above the previous occasion's 0 "
       "(indices must increase), got 0.7"},
      {"negative index", [](ExampleInputs& e) { e.data_cell(24).values[1] = -1; },
       "mrbridge:input:value", "data{25} (obsidx) subject 2, occasion 1 needs a grid index of at least 0, got -1"},
      {"NaN in an unused slot", [](ExampleInputs& e) { e.data_cell(24).values[1 + 3 * 3] = std::nan(""); },
       "mrbridge:input:value",
       "data{25} (obsidx) subject 2, occasion 4 needs a finite grid index that fits a 32-bit int, got NaN"},
      {"index past 32 bits", [](ExampleInputs& e) { e.data_cell(24).values[0 + 3 * 3] = 5e9; },
       "mrbridge:input:value",
       "data{25} (obsidx) subject 1, occasion 4 needs a finite grid index that fits a 32-bit int, got 5000000000"},
      {"grid of 2^31 points", [](ExampleInputs& e) { e.data_cell(24).values[0 + 3 * 3] = 2147483647.0; },
       "mrbridge:input:tooLarge", "data{25} (obsidx) has a grid index of 2147483647, too large for 32-bit indexing"},
      {"nsub*maxocc past 32 bits", [](ExampleInputs& e) { e.set_scalar(2, 100000).set_scalar(4, 99999); },
       "mrbridge:input:cellSize",
       "data{22} (nseg) needs at least 100000 real double values, got 3 (nsub = 100000)"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExampleInputs ex;
    c.change(ex);
    mrb::Error e = error_of(ex);
    EXPECT_EQ(e.id(), c.id);
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.exit_status(), mrb::kExitHostError);
  }
}

// Every value the run reads is checked, cell by cell, before the run starts; the message names
// the cell 1-based and, where it applies, the subject, occasion, step or item.
TEST(ReadInputs, EveryInvalidValueTheRunReadsIsRefusedByName) {
  for (const mrbt::InvalidValueCase& c : mrbt::invalid_value_cases()) {
    SCOPED_TRACE(c.name);
    ExampleInputs ex;
    c.change(ex);
    mrb::Error e = error_of(ex);
    EXPECT_EQ(e.id(), c.id);
    EXPECT_EQ(std::string(e.what()), c.message);
    EXPECT_EQ(e.exit_status(), mrb::kExitHostError);
  }
}

// Values the run never reads may be anything.
TEST(ReadInputs, ValuesTheRunDoesNotReadMayBeAnything) {
  for (const mrbt::UnreadValueCase& c : mrbt::unread_value_cases()) {
    SCOPED_TRACE(c.name);
    ExampleInputs ex;
    c.change(ex);
    EXPECT_NO_THROW(mrb::read_inputs(ex.scalars_view(), ex.data_view()));
  }
}

// The path store EY/ writes every stored draw of every resolution as text: its estimated size
// (12 bytes a value) is bounded by 64 GiB. The default problem's subjects end at grid indices
// 6, 5 and 6, so a draw at resolution r holds 17*2^r + 3 values.
TEST(ReadInputs, PathStoreMustFitItsLimit) {
  ExampleInputs ex;
  ex.set_scalar(mrbt::kNiter, 100000).set_scalar(mrbt::kNburn, 0).set_scalar(mrbt::kNres, 12);
  mrb::Error e = error_of(ex);
  EXPECT_EQ(e.id(), "mrbridge:input:tooLarge");
  // (17*4095 + 12*3) values * 100000 draws * 12 bytes = 83581200000 bytes, 77 GiB.
  EXPECT_EQ(std::string(e.what()),
            "the run is too large: its path store EY/ would take about 77 GiB (nsave = 100000 stored draws in each "
            "of nres = 12 resolutions, up to 34819 path values per draw, about 12 bytes each as text), more than "
            "the limit of 64 GiB");
  // Half as many draws (about 39 GiB) fit.
  ex.set_scalar(mrbt::kNiter, 50000);
  EXPECT_EQ(mrb::read_inputs(ex.scalars_view(), ex.data_view()).nsave, 50000);
}

// With nseg long enough, an occasion table of nsub*maxocc entries past 32-bit indexing is refused
// as too large before its size is compared.
TEST(ReadInputs, OccasionTablePastThirtyTwoBitsIsTooLarge) {
  ExampleInputs ex;
  ex.set_scalar(2, 100000).set_scalar(4, 99999).set_data(21, filled(100000, 0.0));
  mrb::Error e = error_of(ex);
  EXPECT_EQ(e.id(), "mrbridge:input:tooLarge");
  EXPECT_EQ(std::string(e.what()),
            "data{25} (obsidx) would need 10000000000 values (nsub*maxocc = 100000*100000), "
            "more than 32-bit indexing allows");
}

// Every data cell the run reads, one value short of its layout in the default problem
// (nsub 3, npt0 7, d 1, maxocc 4, npara 43, ny 3, nX 7, nU 2).
TEST(ReadInputs, EveryReadDataCellOneValueShortIsRefused) {
  struct SizeCase {
    int cell;
    std::size_t need;
    const char* label;
    const char* layout;
  };
  const std::vector<SizeCase> cases = {
      {0, 21, "initial paths", "nsub*npt0*d = 3*7*1"},
      {1, 43, "initial para", "npara = 43"},
      {2, 18, "step lengths", "nsub*(npt0-1) = 3*6"},
      {6, 129, "prior of para", "npara*3 = 43*3"},
      {9, 3, "initial loadings", "ny*d = 3*1"},
      {10, 3, "loading pattern", "ny*d = 3*1"},
      {11, 3, "initial intercepts", "ny = 3"},
      {12, 3, "mu_free", "ny = 3"},
      {13, 3, "initial error variances", "ny = 3"},
      {14, 3, "sig_free", "ny = 3"},
      {15, 36, "measurements", "nsub*maxocc*ny = 3*4*3"},
      {16, 6, "mu_prior", "2*ny = 2*3"},
      {17, 3, "lam_mean", "ny*d = 3*1"},
      {18, 3, "lam_var", "ny*d = 3*1"},
      {19, 6, "sig_prior", "2*ny = 2*3"},
      {20, 12, "initial latent values at the occasions", "nsub*maxocc*d = 3*4*1"},
      {21, 3, "nseg", "nsub = 3"},
      {23, 21, "covariates", "nsub*nX = 3*7"},
      {24, 12, "obsidx", "nsub*maxocc = 3*4"},
      {25, 36, "inputs", "nsub*(npt0-1)*nU = 3*6*2"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.cell);
    ExampleInputs ex;
    ASSERT_EQ(ex.data()[c.cell].values.size(), c.need) << "the default problem fills the layout exactly";
    std::vector<double> v = ex.data()[c.cell].values;
    v.pop_back();
    ex.set_data(c.cell, v);
    mrb::Error e = error_of(ex);
    EXPECT_EQ(e.id(), "mrbridge:input:cellSize");
    EXPECT_EQ(std::string(e.what()), "data{" + std::to_string(c.cell + 1) + "} (" + c.label + ") needs at least " +
                                         std::to_string(c.need) + " real double values, got " +
                                         std::to_string(c.need - 1) + " (" + c.layout + ")");
  }
}

// The finest grid has (npt0-1)*2^(nres-1)+1 points per subject.
TEST(ReadInputs, FinestGridMustFitIndexingAndMemory) {
  {
    ExampleInputs ex;  // npt0 = 7: 6 steps, doubled 39 times
    ex.set_scalar(7, 40);
    mrb::Error e = error_of(ex);
    long long npt = 6LL * (1LL << 39) + 1;
    EXPECT_EQ(e.id(), "mrbridge:input:tooLarge");
    EXPECT_EQ(std::string(e.what()), "the run is too large: latent paths nsub*npt*d at the last resolution (nres = 40, npt = " +
                                         std::to_string(npt) + ") needs " + std::to_string(3 * npt) +
                                         " values, more than 32-bit indexing allows");
  }
  {
    // nres = 26: 3*(6*2^25+1) path values fit an int, but five double arrays and one int array
    // of them (about 25 GiB) exceed the 16 GiB workspace bound.
    ExampleInputs ex;
    ex.set_scalar(7, 26);
    mrb::Error e = error_of(ex);
    EXPECT_EQ(e.id(), "mrbridge:input:tooLarge");
    const std::string msg = e.what();
    EXPECT_EQ(msg.rfind("the run is too large: its workspace at the last resolution (nres = 26, npt = 201326593) needs about ", 0), 0u)
        << msg;
    EXPECT_NE(msg.find("MiB, more than the limit of 16384 MiB"), std::string::npos) << msg;
  }
  {
    // The stored draws count too: nsave*npara past 32 bits.
    ExampleInputs ex;
    ex.set_scalar(0, 2e9).set_scalar(7, 1);
    mrb::Error e = error_of(ex);
    EXPECT_EQ(e.id(), "mrbridge:input:tooLarge");
    EXPECT_EQ(std::string(e.what()), "the run is too large: stored draws nsave*npara at the last resolution (nres = 1, npt = 7) "
                                     "needs 85999999957 values, more than 32-bit indexing allows");
  }
  {
    // A grid with a single point per subject never grows, whatever nres.
    ExampleInputs ex;
    ex.set_scalar(4, 0).set_data(21, {0, 0, 0}).set_data(24, {0, 0, 0}, 3, 1).set_scalar(7, 1000);
    mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
    EXPECT_EQ(in.npt0, 1);
    EXPECT_EQ(in.nres, 1000);
  }
}

using mrbt::with_components;

// The bridge steps keep d x d matrices: they must fit 32-bit indexing and the workspace bound,
// however small the paths are.
TEST(ReadInputs, StateDimensionMustFitTheBridgeMatrices) {
  {
    ExampleInputs ex = with_components(65536);  // d*d = 2^32
    mrb::Error e = error_of(ex);
    EXPECT_EQ(e.id(), "mrbridge:input:tooLarge");
    EXPECT_EQ(std::string(e.what()),
              "scalars{4} (d) is too large: the d*d bridge-step matrices need 4294967296 values, "
              "more than 32-bit indexing allows");
  }
  {
    // d*d = 4e8 fits an int, but the fifteen d x d work matrices (about 45 GiB) do not fit the
    // workspace bound.
    ExampleInputs ex = with_components(20000);
    mrb::Error e = error_of(ex);
    EXPECT_EQ(e.id(), "mrbridge:input:tooLarge");
    const std::string msg = e.what();
    EXPECT_EQ(msg.rfind("the run is too large: its workspace at the last resolution (nres = 2, npt = 13) needs about ", 0), 0u)
        << msg;
    EXPECT_NE(msg.find("MiB, more than the limit of 16384 MiB"), std::string::npos) << msg;
  }
  {
    ExampleInputs ex = with_components(50);
    EXPECT_EQ(mrb::read_inputs(ex.scalars_view(), ex.data_view()).d, 50);
  }
}

TEST(ReadInputs, ValidInputIsParsed) {
  ExampleInputs ex;
  mrb::CellView s = ex.scalars_view(), d = ex.data_view();
  mrb::RunInputs in = mrb::read_inputs(s, d);
  EXPECT_EQ(in.niter, 3);
  EXPECT_EQ(in.nburn, 1);
  EXPECT_EQ(in.nsave, 2);
  EXPECT_EQ(in.nsub, 3);
  EXPECT_EQ(in.d, 1);
  EXPECT_EQ(in.maxocc, 4);
  EXPECT_EQ(in.npara, 43);
  EXPECT_EQ(in.p_within, 0.5);
  EXPECT_EQ(in.nres, 2);
  EXPECT_EQ(in.ny, 3);
  EXPECT_EQ(in.use_bound, 0);
  EXPECT_EQ(in.reg, 0.5);
  EXPECT_EQ(in.p_block, 0.5);
  EXPECT_EQ(in.nrep, 1);
  EXPECT_EQ(in.nX, 7);
  EXPECT_EQ(in.nU, 2);
  EXPECT_EQ(in.npt0, 7);  // largest last grid index 6, plus one
  for (int k = 0; k < 26; ++k) {
    bool unread = k == 3 || k == 4 || k == 5 || k == 7 || k == 8 || k == 22;
    if (unread)
      EXPECT_EQ(in.cell[k], nullptr) << k;
    else
      EXPECT_EQ(in.cell[k], d.elems[k].data) << k << ": the run reads the host's own array";
  }
}

TEST(ReadInputs, CountsTruncateTowardZeroLikeACast) {
  ExampleInputs ex;
  ex.set_scalar(0, 3.9)     // niter 3
      .set_scalar(1, -0.5)  // nburn 0
      .set_scalar(9, -1.5)  // use_bound -1 (non-zero selects the bounded update)
      .set_scalar(13, 2.9)  // nrep 2
      .set_scalar(14, 7.99);
  ex.data_cell(21).values[1] = 3.9;             // subject 1: nseg 3, uses slot 3
  ex.data_cell(24).values[1 + 3 * 3] = 6.2;     // its last index 6
  ex.data_cell(24).values[0 + 3 * 3] = 6.9999;  // subject 0's last index truncates to 6
  mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
  EXPECT_EQ(in.niter, 3);
  EXPECT_EQ(in.nburn, 0);
  EXPECT_EQ(in.nsave, 3);
  EXPECT_EQ(in.use_bound, -1);
  EXPECT_EQ(in.nrep, 2);
  EXPECT_EQ(in.nX, 7);
  EXPECT_EQ(in.npt0, 7);

  // A negative fraction in the last-slot cell gives maxocc 1: one occasion per subject.
  ExampleInputs one;
  one.set_scalar(4, -0.5).set_data(21, {0.4, 0, -0.9}).set_data(24, {0, 0, 0}, 3, 1);
  in = mrb::read_inputs(one.scalars_view(), one.data_view());
  EXPECT_EQ(in.maxocc, 1);
  EXPECT_EQ(in.npt0, 1);

  // A subject count of 2.9 is 2: the arrays of a two-subject problem suffice.
  ExampleInputs two(2);
  two.set_scalar(2, 2.9);
  in = mrb::read_inputs(two.scalars_view(), two.data_view());
  EXPECT_EQ(in.nsub, 2);
}

TEST(ReadInputs, ScalarsReadAsTheirFirstElementOfAnyRealNumericClass) {
  ExampleInputs ex;
  ex.set_scalar_cell(0, {5, 99, -1}, 1, 3);  // niter: first element
  ex.set_scalar_class(13, ArrayView::OtherNumeric, "int32");
  ex.set_scalar_cell(6, {-0.25, std::nan("")}, 1, 2);  // a probability is used as read, even below 0
  ex.set_scalar(12, 1.7);
  mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
  EXPECT_EQ(in.niter, 5);
  EXPECT_EQ(in.nsave, 4);
  EXPECT_EQ(in.nrep, 1);
  EXPECT_EQ(in.p_within, -0.25);
  EXPECT_EQ(in.p_block, 1.7);
  // Infinite probabilities keep their meaning too (never, always); only NaN is refused.
  ex.set_scalar(6, -INFINITY).set_scalar(12, INFINITY);
  in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
  EXPECT_EQ(in.p_within, -INFINITY);
  EXPECT_EQ(in.p_block, INFINITY);
}

TEST(ReadInputs, CellsTheRunNeverReadsMayHoldAnything) {
  ExampleInputs ex;
  ex.set_scalar_cell(10, {}, 0, 0).set_scalar_class(10, ArrayView::Other, "char");
  for (int k : {3, 4, 5, 7, 8, 22}) ex.set_data(k, {1, 2}, 1, 2).set_data_class(k, ArrayView::Other, "char");
  ex.set_data(5, {}).set_data_class(5, ArrayView::Complex, "double");  // short and complex
  ex.set_data_class(22, ArrayView::Other, "cell");
  mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
  EXPECT_EQ(in.npt0, 7);
  for (int k : {3, 4, 5, 7, 8, 22}) EXPECT_EQ(in.cell[k], nullptr) << k;
}

// A free error variance draws a gamma of order n/2 + shape (n/2 rounded down, n the item's
// observed values). Shape 0 (the prior 1/SIG * exp(-scale/SIG)) is taken while the data give
// that order at least 1, and refused by name when they cannot; a shape that is not whole is
// positive, so it is always taken.
TEST(ReadInputs, ErrorVarianceShapeZeroNeedsTwoIntervals) {
  ExampleInputs ex(1);
  ex.data_cell(mrbt::kSigPrior).values.at(0) = 0.0;
  EXPECT_NO_THROW(mrb::read_inputs(ex.scalars_view(), ex.data_view()));
  ex.set_data(mrbt::kNseg, {1.0});
  mrb::Error e = error_of(ex);
  EXPECT_EQ(e.id(), "mrbridge:input:value");
  EXPECT_EQ(std::string(e.what()),
            "data{20} (sig_prior) item 1 has a free error variance and needs a positive inverse-gamma shape up to "
            "2147483647 (shape 0 needs at least 2 observed values of the item), got 0");
  ex.data_cell(mrbt::kSigPrior).values.at(0) = 1.0;
  EXPECT_NO_THROW(mrb::read_inputs(ex.scalars_view(), ex.data_view()));
  ex.data_cell(mrbt::kSigPrior).values.at(0) = 0.5;
  EXPECT_NO_THROW(mrb::read_inputs(ex.scalars_view(), ex.data_view()));
}

// The count is the item's observed values: three occasions, two of them missing for item 2.
TEST(ReadInputs, ErrorVarianceShapeZeroCountsObservedValues) {
  ExampleInputs ex(1);
  ex.data_cell(mrbt::kSigPrior).values.at(1) = 0.0;
  EXPECT_NO_THROW(mrb::read_inputs(ex.scalars_view(), ex.data_view()));
  ex.data_cell(mrbt::kYobs).values.at(1 * 3 + 1) = std::nan("");
  EXPECT_NO_THROW(mrb::read_inputs(ex.scalars_view(), ex.data_view()));
  ex.data_cell(mrbt::kYobs).values.at(2 * 3 + 1) = std::nan("");
  mrb::Error e = error_of(ex);
  EXPECT_EQ(e.id(), "mrbridge:input:value");
  EXPECT_EQ(std::string(e.what()),
            "data{20} (sig_prior) item 2 has a free error variance and needs a positive inverse-gamma shape up to "
            "2147483647 (shape 0 needs at least 2 observed values of the item), got 0");
  ex.data_cell(mrbt::kSigPrior).values.at(1) = 0.5;
  EXPECT_NO_THROW(mrb::read_inputs(ex.scalars_view(), ex.data_view()));
}

TEST(ReadInputs, EdgeShapesThatAreValid) {
  {
    // No stored draw is fine with a single resolution, and no resolution at all too.
    ExampleInputs ex;
    ex.set_scalar(1, 3).set_scalar(7, 1);
    EXPECT_EQ(mrb::read_inputs(ex.scalars_view(), ex.data_view()).nsave, 0);
    ex.set_scalar(7, 0);
    EXPECT_EQ(mrb::read_inputs(ex.scalars_view(), ex.data_view()).nres, 0);
  }
  {
    // Longer arrays than the layouts and more cells than 16 and 26 are accepted.
    ExampleInputs ex;
    std::vector<double> v = ex.data()[mrbt::kYobs].values;
    v.resize(v.size() + 10, 0.0);
    ex.set_data(mrbt::kYobs, v);
    mrb::CellView s = ex.scalars_view(), d = ex.data_view();
    s.elems.push_back(s.elems[0]);
    d.elems.push_back(d.elems[0]);
    EXPECT_EQ(mrb::read_inputs(s, d).npt0, 7);
  }
  {
    // No subjects: every per-subject array may be empty.
    ExampleInputs ex(0);
    mrb::RunInputs in = mrb::read_inputs(ex.scalars_view(), ex.data_view());
    EXPECT_EQ(in.nsub, 0);
    EXPECT_EQ(in.npt0, 1);
  }
}

// The checks neither allocate through a host nor write to its console, valid or not: they are
// given no host to reach, and they print nothing on the process' own standard output (where
// the plain host's console goes).
static_assert(std::is_same<decltype(&mrb::read_inputs),
                           mrb::RunInputs (*)(const mrb::CellView&, const mrb::CellView&)>::value,
              "read_inputs takes the two cell arrays and nothing else");

TEST(ReadInputs, ChecksAllocateAndPrintNothing) {
  ExampleInputs good, bad;
  bad.set_data(mrbt::kU, {1.0});
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  mrb::read_inputs(good.scalars_view(), good.data_view());
  EXPECT_THROW(mrb::read_inputs(bad.scalars_view(), bad.data_view()), mrb::Error);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
