// The value bounds of the input checks: every real value the run reads is refused by name beyond
// the bound the run's arithmetic allows (driver/inputs.cpp, "Value bounds"), the bound itself
// runs to the end with finite draws, and a value that is not a number mid-run ends the run by
// name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/inputs.h"
#include "driver/analysis.h"
#include "driver/grid.h"
#include "driver/run.h"
#include "driver/state_check.h"
#include "driver_test_support.h"
#include "support/example_inputs.h"
#include "support/test_support.h"

namespace {

using mrbt::ExampleInputs;

// One real value of the default problem (layouts in tests/support/invalid_values.cpp).
struct BoundCase {
  const char* where;  // how the checks name it
  int cell;           // data cell, or -1 for the run scalar reg
  std::size_t at;
  bool signed_value;  // may be negative (otherwise the checks want it positive)
  bool divisor;       // the run divides by it: also bounded from below
};

const std::vector<BoundCase>& cases() {
  static const std::vector<BoundCase> c = {
      {"scalars{12} (reg)", -1, 0, true, false},
      {"data{1} (initial paths) subject 1, point 1, component 1", mrbt::kY0, 0, true, false},
      {"data{2} (initial para) element 8", mrbt::kPara0, 7, true, false},
      {"data{2} (initial para) element 43", mrbt::kPara0, 42, false, true},
      {"data{3} (step lengths) subject 1, step 1", mrbt::kDt0, 0, false, true},
      {"data{7} (prior of para) row 1 (prior of para(1)) column 1", mrbt::kPrior, 0, true, false},
      {"data{7} (prior of para) row 1 (prior of para(1)) column 2", mrbt::kPrior, 43, false, true},
      {"data{7} (prior of para) row 43 (prior of para(43)) column 1", mrbt::kPrior, 42, false, false},
      {"data{7} (prior of para) row 43 (prior of para(43)) column 2", mrbt::kPrior, 43 + 42, false, false},
      {"data{10} (initial loadings) item 2, component 1", mrbt::kLamb0, 1, true, false},
      {"data{12} (initial intercepts) item 1", mrbt::kMu0, 0, true, false},
      {"data{14} (initial error variances) item 1", mrbt::kSig0, 0, false, true},
      {"data{16} (measurements) subject 1, occasion 2, item 1", mrbt::kYobs, 3, true, false},
      {"data{17} (mu_prior) item 2 (element 2)", mrbt::kMuPrior, 1, true, false},
      {"data{17} (mu_prior) item 2 (element 5)", mrbt::kMuPrior, 4, false, true},
      {"data{18} (lam_mean) item 2, component 1", mrbt::kLamMean, 1, true, false},
      {"data{19} (lam_var) item 2, component 1", mrbt::kLamVar, 1, false, true},
      {"data{20} (sig_prior) item 1 (element 4)", mrbt::kSigPrior, 3, false, false},
      {"data{21} (initial latent values at the occasions) subject 1, occasion 2, component 1", mrbt::kEta0, 1, true,
       false},
      {"data{24} (covariates) subject 1, covariate 3", mrbt::kX, 2, true, false},
      {"data{26} (inputs) subject 1, step 1, input 1", mrbt::kU, 0, true, false},
  };
  return c;
}

void set(ExampleInputs& e, const BoundCase& c, double v) {
  if (c.cell < 0)
    e.set_scalar(mrbt::kReg, v);
  else
    e.data_cell(c.cell).values.at(c.at) = v;
}

// The message of read_inputs on e, or "" when it accepts.
std::string refusal(const ExampleInputs& e, std::string* id = nullptr) {
  try {
    mrb::read_inputs(e.scalars_view(), e.data_view());
  } catch (const mrb::Error& err) {
    if (id) *id = err.id();
    return err.what();
  }
  return "";
}

// The number after `key` in a message.
double number_after(const std::string& msg, const std::string& key) {
  const std::size_t p = msg.find(key);
  if (p == std::string::npos) return NAN;
  return std::strtod(msg.c_str() + p + key.size(), nullptr);
}

const std::string kBeyond = ", beyond the largest magnitude ";
const std::string kBelow = ", below the least divisor ";
const std::string kMostMean = "lam_mean may be at most ", kLeastVar = "or lam_var at least ";

// Sets c to v; where a loading's prior mean and variance factor then hold digits the error
// variance's draw cannot keep (the precision rule beside the bounds), to the value that rule
// names for c instead; where para or a covariate at v gives predictors under which no bound of
// the other values is left, to the largest power of two at which the input is accepted. Returns the value set; the
// input is then accepted.
double settle(ExampleInputs& e, const BoundCase& c, double v) {
  set(e, c, v);
  std::string msg = refusal(e);
  const bool coefficient = msg.find("leave no magnitude bound") != std::string::npos;
  for (int k = static_cast<int>(std::log2(std::fabs(v))); coefficient && k > 0 && !msg.empty(); --k) {
    v = std::copysign(std::ldexp(1.0, k), v);
    set(e, c, v);
    msg = refusal(e);
  }
  if (msg.find(kMostMean) != std::string::npos) {
    if (c.cell == mrbt::kLamMean) v = std::copysign(number_after(msg, kMostMean), v);
    if (c.cell == mrbt::kLamVar) v = number_after(msg, kLeastVar);
    set(e, c, v);
  }
  EXPECT_EQ(refusal(e), "") << c.where << " at " << v;
  return v;
}

// Runs e with each sampler in a fresh directory: it finishes, and every file of its draws holds
// only numbers.
void expect_runs_to_finite_draws(const ExampleInputs& e, const std::string& label);

// Every file of the draws of a two-resolution run holds only numbers.
void expect_finite_draws(const std::string& label) {
  for (const char* f : {"Epara0.txt", "Epara1.txt", "ELamb0.txt", "ELamb1.txt", "Emu0.txt", "Emu1.txt", "ESIG0.txt",
                        "ESIG1.txt"}) {
    const std::string text = mrbt::read_file(f);
    EXPECT_FALSE(text.empty()) << label << ": " << f;
    EXPECT_EQ(text.find("nan"), std::string::npos) << label << ": " << f << " holds NaN:\n" << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << label << ": " << f << " holds Inf:\n" << text;
  }
}

void expect_runs_to_finite_draws(const ExampleInputs& e, const std::string& label) {
  for (mrb::Sampler sampler : {mrb::Sampler::Standard, mrb::Sampler::Efficient}) {
    const std::string what = label + (sampler == mrb::Sampler::Standard ? " (standard)" : " (efficient)");
    const drvt::TempDir tmp("bound");
    drvt::TestHost th;
    drvt::InDir in(tmp.path);
    mrb::RunOptions opt;
    opt.sampler = sampler;
    EXPECT_NO_THROW(mrb::mrbridge_run(e.scalars_view(), e.data_view(), th, th.gen, opt)) << what;
    expect_finite_draws(what);
  }
}

TEST(ValueBounds, HugeValuesAreRefusedByNameAndTheBoundItselfRunsToFiniteDraws) {
  for (const BoundCase& c : cases()) {
    for (double sign : {1.0, -1.0}) {
      if (sign < 0 && !c.signed_value) continue;  // the positivity check refuses it first
      ExampleInputs e;
      set(e, c, sign * 1e300);
      std::string id;
      const std::string msg = refusal(e, &id);
      EXPECT_EQ(id, "mrbridge:input:value") << c.where;
      EXPECT_EQ(msg.rfind(std::string(c.where) + " is " + (sign > 0 ? "1e+300" : "-1e+300") + kBeyond, 0), 0u)
          << c.where << ": " << msg;
      const double bound = number_after(msg, kBeyond);
      ASSERT_TRUE(std::isfinite(bound) && bound > 1.0) << msg;
      // The bound is a power of two the message prints exactly; one step past it is refused.
      set(e, c, sign * std::nextafter(bound, INFINITY));
      EXPECT_NE(refusal(e).find(kBeyond), std::string::npos) << c.where;
      const double v = settle(e, c, sign * bound);
      expect_runs_to_finite_draws(e, std::string(c.where) + " at " + std::to_string(v));
    }
    if (!c.divisor) continue;
    ExampleInputs e;
    set(e, c, 1e-300);
    const std::string msg = refusal(e);
    EXPECT_EQ(msg.rfind(std::string(c.where) + " is 1e-300" + kBelow, 0), 0u) << msg;
    const double least = number_after(msg, kBelow);
    ASSERT_TRUE(least > 0.0 && least < 1.0) << msg;
    set(e, c, std::nextafter(least, 0.0));
    EXPECT_NE(refusal(e).find(kBelow), std::string::npos) << c.where;
    const double v = settle(e, c, least);
    expect_runs_to_finite_draws(e, std::string(c.where) + " at " + std::to_string(v));
  }
}

// The bound follows the arithmetic: a larger starting exponent raises the drift's power and
// lowers the bound, more subjects add Euler terms to the sums and lower it too.
// The precision rule of a free loading's prior: lam_mean^2/lam_var at most 2^26 times the
// inverse-gamma scale, refused naming both cells and the two ways back.
TEST(ValueBounds, ALoadingPriorTheErrorVarianceCannotKeepIsRefusedNamingBoth) {
  ExampleInputs e;
  e.data_cell(mrbt::kLamVar).values.at(1) = 1e-9;  // mean 1, scale 1: 1e9 > 2^26
  const std::string msg = refusal(e);
  EXPECT_EQ(msg.rfind("data{18} (lam_mean) item 2, component 1 = 1 and data{19} (lam_var) item 2, component 1 = 1e-09 "
                      "give lam_mean^2/lam_var = 1000000000, more than 2^26 times the inverse-gamma scale 1 of "
                      "data{20} (sig_prior) item 2: ",
                      0),
            0u)
      << msg;
  e.data_cell(mrbt::kLamVar).values.at(1) = number_after(msg, kLeastVar);
  EXPECT_EQ(refusal(e), "");
  e.data_cell(mrbt::kLamVar).values.at(1) = 1e-9;
  e.data_cell(mrbt::kLamMean).values.at(1) = number_after(msg, kMostMean);
  EXPECT_EQ(refusal(e), "");
  // A fixed error variance is not drawn: no rule.
  e.data_cell(mrbt::kLamMean).values.at(1) = 1.0;
  e.data_cell(mrbt::kSigFree).values.at(1) = 0.0;
  EXPECT_EQ(refusal(e), "");
}

TEST(ValueBounds, TheBoundFollowsTheExponentAndTheCountOfTerms) {
  auto bound_of = [](ExampleInputs& e) {
    e.data_cell(mrbt::kY0).values.at(0) = 1e300;
    return number_after(refusal(e), kBeyond);
  };
  ExampleInputs base;
  const double b0 = bound_of(base);
  ExampleInputs steep;
  for (int c = 0; c < 2; ++c) steep.data_cell(mrbt::kPara0).values.at(c * 21 + 14) = 3.0;  // exponents 3
  const double b_steep = bound_of(steep);
  ExampleInputs many(3000);
  const double b_many = bound_of(many);
  EXPECT_LT(b_steep, b0);
  EXPECT_LE(b_many, b0);
  // The Euler form by hand (docs/runner.md) for the example's targets 1 and 2 (below B), its
  // rates (below 7B^2) and 34 Euler terms: |D| <= 2B, a pull term <= 7B^2 * B * (2B)^(2E),
  // r <= 2 * term * B * 2, and 2 log2 r + 2b + log2 34 <= 1023 - 64: b = 78 at E = 0.5 and 42 at
  // E = 3.
  auto euler_b = [](double E) {
    int b = 1;
    auto fits = [&](double bb) {
      const double term = 2.0 * bb + std::log2(7.0) + bb + 2.0 * E * (bb + 1.0);
      return 2.0 * (term + 1.0 + bb + 1.0) + 2.0 * bb + std::log2(34.0) <= 1023.0 - 64.0;
    };
    while (fits(b + 1.0)) ++b;
    return b;
  };
  EXPECT_EQ(euler_b(0.5), 78);
  EXPECT_EQ(std::log2(b0), euler_b(0.5));
  EXPECT_EQ(std::log2(b_steep), euler_b(3.0));
}

// Coefficients so large that no bound of at least 2 is left are refused naming them (the
// exponent, its subject and component, the target, rate and para), not some value that happens to
// exceed a bound of 1; an exponent of 100 leaves b = 1, and the example's diffusion rate 0.2 is
// then the first value outside [1/2, 2].
TEST(ValueBounds, CoefficientsThatLeaveNoBoundAreRefusedByName) {
  ExampleInputs e;
  e.data_cell(mrbt::kPara0).values.at(35) = 200.0;  // exponent of component 2, intercept
  std::string id;
  EXPECT_EQ(refusal(e, &id),
            "data{2} (initial para) with data{24} (covariates) gives starting coefficients (largest drift exponent "
            "200, of subject 1, component 2; largest target 2; largest rate 0.5; largest |para| 200) under which the "
            "Euler terms r^2/(para(43)*h) with the drift's power leave no magnitude bound of at least 2 for the run's "
            "values (docs/runner.md, \"Value bounds\"); start from smaller coefficients");
  EXPECT_EQ(id, "mrbridge:input:value");
  e.data_cell(mrbt::kPara0).values.at(35) = 100.0;
  EXPECT_EQ(refusal(e), "data{2} (initial para) element 43 is 0.2, below the least divisor 0.5 (1 over the largest "
                        "magnitude) for this input, 2^1, set by the Euler terms r^2/(para(43)*h) with the drift's power "
                        "(docs/runner.md, \"Value bounds\")");
  // An exponent of 40 leaves b = 4: accepted.
  e.data_cell(mrbt::kPara0).values.at(35) = 40.0;
  EXPECT_EQ(refusal(e), "");
}

// A zero diffusion variance rate lies on its block's boundary and passes the checks, but every
// Euler variance is then 0 and the path log-likelihood log(0) + r^2/0 is not a number: the run
// ends at its first iteration naming it, instead of finishing with draws that never move; with
// either sampler (each finished before, para(43) held at 0 by moves that all rejected).
TEST(ValueBounds, ANotANumberMidRunEndsTheRunNamingTheQuantityAndTheSubject) {
  ExampleInputs e;
  auto& prior = e.data_cell(mrbt::kPrior).values;
  prior.at(42) = 0.0;        // normal prior on para(43): mean 0
  prior.at(43 + 42) = 10.0;  // variance 10
  prior.at(86 + 42) = 1.0;   // type 1
  e.data_cell(mrbt::kPara0).values.at(42) = 0.0;
  ASSERT_EQ(refusal(e), "");
  for (mrb::Sampler sampler : {mrb::Sampler::Standard, mrb::Sampler::Efficient}) {
    SCOPED_TRACE(sampler == mrb::Sampler::Standard ? "standard" : "efficient");
    const drvt::TempDir tmp("nan");
    drvt::TestHost th;
    drvt::InDir in(tmp.path);
    mrb::RunOptions opt;
    opt.sampler = sampler;
    try {
      mrb::mrbridge_run(e.scalars_view(), e.data_view(), th, th.gen, opt);
      ADD_FAILURE() << "the run finished";
    } catch (const mrb::Error& err) {
      EXPECT_EQ(err.id(), "mrbridge:numeric:notFinite");
      EXPECT_EQ(err.exit_status(), 1);
      EXPECT_EQ(std::string(err.what()),
                "resolution 1, iteration 1: the path log-likelihood of subject 1 (its Euler terms under the current "
                "para) is not a number; the run cannot go on (a value overflowed the range of a double)");
    }
    EXPECT_EQ(th.live, 0);
    // Nothing of the failed iteration was stored.
    EXPECT_EQ(mrbt::read_file("Epara0.txt"), "");
  }
}

// A path point that is not a number (as a failed factorisation in a bridge step leaves one) is
// named by the end-of-iteration check with its subject and grid point.
TEST(ValueBounds, TheStateCheckNamesAPathPointThatIsNotANumber) {
  ExampleInputs e;
  e.set_scalar(mrbt::kNres, 1);
  drvt::TestHost th;
  const mrb::RunInputs in = mrb::read_inputs(e.scalars_view(), e.data_view());
  const drvt::TempDir tmp("state");
  mrb::RunOptions opt;
  opt.dir = tmp.path;
  mrb::Analysis a(in, th, th.gen, opt);
  mrb::begin_resolution(a, 0);
  EXPECT_NO_THROW(mrb::check_state_is_finite(a, 0, 4));
  a.ws.Y[(1 * a.ws.npt + 2) * a.ws.d] = std::nan("");
  try {
    mrb::check_state_is_finite(a, 0, 4);
    ADD_FAILURE() << "accepted";
  } catch (const mrb::Error& err) {
    EXPECT_EQ(std::string(err.what()),
              "resolution 1, iteration 5: the latent path of subject 2 at grid point 3, component 1 is not a number; "
              "the run cannot go on (a value overflowed the range of a double)");
  }
  a.ws.Y[(1 * a.ws.npt + 2) * a.ws.d] = 1.0;
  a.ws.Lamb[1] = std::nan("");
  EXPECT_THROW(mrb::check_state_is_finite(a, 0, 4), mrb::Error);
}

}  // namespace
