// Invalid and unread values of the example problem (see invalid_values.h).
//
// Layouts of the default problem (nsub 3, npt0 7, d 1, maxocc 4, npara 43, ny 3, nX 7, nU 2):
// paths (i*7 + k), steps i*6 + k, prior row k at k, 43 + k, 86 + k, measurements (i*4 + v)*3 + m,
// latent values at the occasions i*4 + v, covariates i*7 + c, inputs (i*6 + k)*2 + q. Subject 2
// (i = 1) has occasions at grid indices 0 3 5: its grid point 7, step 6 and occasion slot 4 are
// not read. Item 1 has a fixed intercept and loading; items 2 and 3 are free.
#include "support/invalid_values.h"

#include <cmath>
#include <limits>

namespace mrbt {

namespace {

// Builds two tables of changes to the default example problem: values that must be refused, with
// the error id and message expected, and values that are unread or allowed, with just a name and a
// change. Each change is a function applied to an ExampleInputs, so a case breaks one thing in an
// otherwise valid problem. Most go through set(), which overwrites one element of a data cell;
// lambdas serve scalars and changes of several elements. The flat offsets depend on the default
// sizes, so a change to the default problem means recomputing them and the messages.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Captures by copy because the returned function runs after the arguments are gone. The
// bounds-checked at() makes an offset outside the cell throw instead of writing past the array.
std::function<void(ExampleInputs&)> set(int cell, std::size_t at, double v) {
  return [=](ExampleInputs& e) { e.data_cell(cell).values.at(at) = v; };
}

// Shared by the messages of blocks whose linear predictor uses covariates; a case appends the
// value and the bound. With para(2) = -1 the rate of component 1 is 0.5 - X(i,1): 0.5 for subject
// 1, whose covariate is 0, and -0.5 for subject 2, so subject 2 is named. With para(26) = -2 the
// rate of component 2 is 0.5 - 2*0.4 = -0.3 already for subject 1, as its fifth covariate is 0.4.
const std::string kConstraintTail =
    " with the covariates of data{24} (covariates) is ";

}  // namespace

// Offsets here count from 0 while messages count from 1. For example 2 * 7 + 1 in the paths is
// subject 3, point 2, and 86 + 4 in the prior is row 5, column 3. When the offset of a case is
// moved, the numbers in its message must move with it.
std::vector<InvalidValueCase> invalid_value_cases() {
  const char* value = "mrbridge:input:value";
  // Shared by p_within and p_block. NaN is refused because it has no place in this order; numbers
  // outside 0 to 1 have a meaning and appear among the accepted cases below.
  const std::string prob_tail = " needs a number (a probability; values at or below 0 mean never, at or above 1 always), got NaN";
  // Infinity and NaN differ for measurements: NaN marks a missing value, but an infinite one is
  // refused even at a first occasion, which the measurement model does not read. For
  // error-variance shapes the sign is judged on the value as given: -0.5 is refused although
  // dropping its fraction would leave 0.
  return {
      {"NaN p_within", [](ExampleInputs& e) { e.set_scalar(kPWithin, kNaN); }, value, "scalars{7} (p_within)" + prob_tail},
      {"NaN p_block", [](ExampleInputs& e) { e.set_scalar(kPBlock, kNaN); }, value, "scalars{13} (p_block)" + prob_tail},
      {"NaN reg", [](ExampleInputs& e) { e.set_scalar(kReg, kNaN); }, value,
       "scalars{12} (reg) needs a number (the bridge regularisation weight), got NaN"},
      {"NaN starting path", set(kY0, 2 * 7 + 1, kNaN), value,
       "data{1} (initial paths) subject 3, point 2, component 1 needs a finite starting value, got NaN"},
      {"infinite starting path", set(kY0, 0, -kInf), value,
       "data{1} (initial paths) subject 1, point 1, component 1 needs a finite starting value, got -Inf"},
      {"NaN starting parameter", set(kPara0, 42, kNaN), value,
       "data{2} (initial para) element 43 needs a finite starting value, got NaN"},
      {"zero step", set(kDt0, 2, 0.0), value,
       "data{3} (step lengths) subject 1, step 3 needs a positive finite step length, got 0"},
      {"negative step", set(kDt0, 6 + 4, -0.5), value,
       "data{3} (step lengths) subject 2, step 5 needs a positive finite step length, got -0.5"},
      {"NaN step", set(kDt0, 12, kNaN), value,
       "data{3} (step lengths) subject 3, step 1 needs a positive finite step length, got NaN"},
      {"NaN prior type", set(kPrior, 86 + 4, kNaN), value,
       "data{7} (prior of para) row 5 (prior of para(5)) needs a type in column 3 (1 normal, 2 gamma kernel, "
       "any other number flat), got NaN"},
      {"normal prior of variance 0", set(kPrior, 43 + 0, 0.0), value,
       "data{7} (prior of para) row 1 (prior of para(1)) is normal (type 1) and needs a positive finite variance "
       "in column 2, got 0"},
      {"normal prior of infinite variance", set(kPrior, 43 + 3, kInf), value,
       "data{7} (prior of para) row 4 (prior of para(4)) is normal (type 1) and needs a positive finite variance "
       "in column 2, got Inf"},
      {"normal prior of infinite mean", set(kPrior, 1, kInf), value,
       "data{7} (prior of para) row 2 (prior of para(2)) is normal (type 1) and needs a finite mean in column 1, "
       "got Inf"},
      {"gamma kernel with a of 0", set(kPrior, 42, 0.0), value,
       "data{7} (prior of para) row 43 (prior of para(43)) is a gamma kernel (type 2) and needs a positive finite a "
       "in column 1, got 0"},
      {"gamma kernel with NaN b", set(kPrior, 43 + 42, kNaN), value,
       "data{7} (prior of para) row 43 (prior of para(43)) is a gamma kernel (type 2) and needs a positive finite b "
       "in column 2, got NaN"},
      {"gamma kernel at a starting value of 0", set(kPara0, 42, 0.0), value,
       "data{2} (initial para) element 43 has a gamma-kernel prior (type 2 in data{7} (prior of para)), which needs "
       "a positive starting value, got 0"},
      {"NaN starting loading", set(kLamb0, 1, kNaN), value,
       "data{10} (initial loadings) item 2, component 1 needs a finite starting loading, got NaN"},
      {"NaN loading pattern", set(kLoadpat, 0, kNaN), value,
       "data{11} (loading pattern) item 1, component 1 needs a finite number (1 free, 0 fixed), got NaN"},
      {"NaN starting intercept", set(kMu0, 2, kNaN), value,
       "data{12} (initial intercepts) item 3 needs a finite starting intercept, got NaN"},
      {"NaN intercept switch", set(kMuFree, 0, kNaN), value,
       "data{13} (mu_free) item 1 needs a finite number (0 fixed, otherwise free), got NaN"},
      {"zero starting error variance", set(kSig0, 1, 0.0), value,
       "data{14} (initial error variances) item 2 needs a positive finite starting error variance, got 0"},
      {"infinite starting error variance", set(kSig0, 0, kInf), value,
       "data{14} (initial error variances) item 1 needs a positive finite starting error variance, got Inf"},
      {"NaN error-variance switch", set(kSigFree, 2, kNaN), value,
       "data{15} (sig_free) item 3 needs a finite number (1 free, otherwise fixed), got NaN"},
      {"item without an observed value",
       [](ExampleInputs& e) {
         // Runs over 3 subjects times 4 slots and blanks item 2 in each, the unused slot of
         // subject 2 included.
         for (int row = 0; row < 3 * 4; ++row) e.data_cell(kYobs).values.at(row * 3 + 1) = kNaN;
       },
       value,
       "data{16} (measurements) item 2 has no observed value: it is NaN at every occasion after each subject's "
       "first, the occasions the measurement model reads"},
      {"item observed at first occasions only",
       [](ExampleInputs& e) {
         // Rows 0, 4 and 8 are the subjects' first occasions and keep their values for item 3. The
         // item still counts as unobserved, since those occasions do not inform the measurement
         // model.
         for (int row = 0; row < 3 * 4; ++row)
           if (row % 4 != 0) e.data_cell(kYobs).values.at(row * 3 + 2) = kNaN;
       },
       value,
       "data{16} (measurements) item 3 has no observed value: it is NaN at every occasion after each subject's "
       "first, the occasions the measurement model reads"},
      {"measurement of minus infinity at a later occasion", set(kYobs, (1 * 4 + 2) * 3 + 0, -kInf), value,
       "data{16} (measurements) subject 2, occasion 3, item 1 needs a finite measurement, got -Inf"},
      {"infinite measurement", set(kYobs, 2, kInf), value,
       "data{16} (measurements) subject 1, occasion 1, item 3 needs a finite measurement, got Inf"},
      {"intercept prior of NaN mean", set(kMuPrior, 1, kNaN), value,
       "data{17} (mu_prior) item 2 needs a finite prior mean of its free intercept, got NaN"},
      {"intercept prior of negative variance", set(kMuPrior, 3 + 2, -1.0), value,
       "data{17} (mu_prior) item 3 needs a positive finite prior variance of its free intercept (element 6), got -1"},
      {"loading prior of infinite mean", set(kLamMean, 1, kInf), value,
       "data{18} (lam_mean) item 2, component 1 needs a finite prior mean of the free loading, got Inf"},
      {"loading prior of variance 0", set(kLamVar, 2, 0.0), value,
       "data{19} (lam_var) item 3, component 1 needs a positive finite prior variance factor of the free loading, "
       "got 0"},
      {"negative error-variance shape", set(kSigPrior, 2, -1.0), value,
       "data{20} (sig_prior) item 3 has a free error variance and needs an inverse-gamma shape from 0 to "
       "2147483643, got -1"},
      {"negative fractional error-variance shape", set(kSigPrior, 0, -0.5), value,
       "data{20} (sig_prior) item 1 has a free error variance and needs an inverse-gamma shape from 0 to "
       "2147483643, got -0.5"},
      {"infinite error-variance shape", set(kSigPrior, 1, kInf), value,
       "data{20} (sig_prior) item 2 has a free error variance and needs an inverse-gamma shape from 0 to "
       "2147483643, got Inf"},
      {"error-variance shape past an int", set(kSigPrior, 2, 3e9), value,
       "data{20} (sig_prior) item 3 has a free error variance and needs an inverse-gamma shape from 0 to "
       "2147483643, got 3000000000"},
      {"error-variance scale 0", set(kSigPrior, 3 + 1, 0.0), value,
       "data{20} (sig_prior) item 2 has a free error variance and needs a positive finite inverse-gamma scale "
       "(element 5), got 0"},
      {"NaN latent value at an occasion", set(kEta0, 3, kNaN), value,
       "data{21} (initial latent values at the occasions) subject 1, occasion 4, component 1 needs a finite "
       "starting value, got NaN"},
      {"infinite covariate", set(kX, 0, kInf), value,
       "data{24} (covariates) subject 1, covariate 1 needs a finite value, got Inf"},
      {"NaN covariate", set(kX, 2 * 7 + 6, kNaN), value,
       "data{24} (covariates) subject 3, covariate 7 needs a finite value, got NaN"},
      {"covariates past the double range",
       [](ExampleInputs& e) {
         // Covariates 3 and 4 of subject 2 are each finite, so a check of single values passes
         // them; their sum, 2e308, exceeds the largest double, about 1.8e308.
         e.data_cell(kX).values.at(7 + 2) = 1e308;
         e.data_cell(kX).values.at(7 + 3) = 1e308;
       },
       value, "data{24} (covariates) subject 2 has covariates 1 to 7 whose magnitudes add up past the range of a double"},
      {"NaN input", set(kU, (1 * 6 + 4) * 2 + 1, kNaN), value,
       "data{26} (inputs) subject 2, step 5, input 2 needs a finite value, got NaN"},
      {"rate of component 1 below 0", set(kPara0, 1, -1.0), value,
       "data{2} (initial para) is outside block 1 (rate of component 1, para(1) to para(7)) for subject 2: its "
       "linear predictor para(1) + para(2)*X(2,1) + para(3)*X(2,3) + ... + para(7)*X(2,7)" +
           kConstraintTail + "-0.5, it must be at least 0"},
      {"exponent of component 2 below 0", set(kPara0, 35, -0.1), value,
       "data{2} (initial para) is outside block 6 (exponent of component 2, para(36) to para(42)) for subject 1: "
       "its linear predictor para(36) + para(37)*X(1,2) + para(38)*X(1,3) + ... + para(42)*X(1,7)" +
           kConstraintTail + "-0.1, it must be at least 0"},
      {"rate of component 2 below 0 through a covariate", set(kPara0, 21 + 4, -2.0), value,
       "data{2} (initial para) is outside block 4 (rate of component 2, para(22) to para(28)) for subject 1: its "
       "linear predictor para(22) + para(23)*X(1,2) + para(24)*X(1,3) + ... + para(28)*X(1,7)" +
           kConstraintTail + "-0.3, it must be at least 0"},
      {"target past the double range",
       [](ExampleInputs& e) {
         // Both parameters are finite, so they pass the check of starting values. Subject 1 has
         // 0.2 as its third covariate, and 1.7e308 + 0.2 * 1e308 = 1.9e308 overflows to Inf.
         e.data_cell(kPara0).values.at(7) = 1.7e308;
         e.data_cell(kPara0).values.at(9) = 1e308;
       },
       value,
       "data{2} (initial para) is outside block 2 (target of component 1, para(8) to para(14)) for subject 1: its "
       "linear predictor para(8) + para(9)*X(1,1) + para(10)*X(1,3) + ... + para(14)*X(1,7)" +
           kConstraintTail + "Inf, it must be a finite number"},
      {"diffusion rate below 0",
       [](ExampleInputs& e) {
         // Columns 1 and 2 of this row stay at 1 and 1, which also serve as a valid normal mean
         // and variance.
         e.data_cell(kPrior).values.at(86 + 42) = 1.0;  // normal prior, so that only the block constrains it
         e.data_cell(kPara0).values.at(42) = -0.1;
       },
       value,
       "data{2} (initial para) is outside block 7 (diffusion variance rate para(43), with para(8) and para(29)): "
       "para(43) is -0.1, it must be at least 0"},
  };
}

// Nothing here is to be refused. Subject 2 ends at grid index 5, so its point 7, step 6 and
// occasion slot 4 are padding; other cases are allowed values, such as a rate predictor of exactly
// 0, which meets the bound "at least 0".
std::vector<UnreadValueCase> unread_value_cases() {
  return {
      {"NaN path past subject 2's last point", set(kY0, 1 * 7 + 6, kNaN)},
      {"NaN step past subject 2's last point", set(kDt0, 6 + 5, kNaN)},
      {"NaN measurement in subject 2's unused slot", set(kYobs, (1 * 4 + 3) * 3 + 1, kNaN)},
      {"missing measurements (NaN), every item of one occasion among them",
       [](ExampleInputs& e) {
         // Blanks all items at subject 2's third occasion. Each item keeps observed values at
         // other later occasions, so none becomes an item without an observed value.
         for (int m = 0; m < 3; ++m) e.data_cell(kYobs).values.at((1 * 4 + 2) * 3 + m) = kNaN;
         e.data_cell(kYobs).values.at((0 * 4 + 1) * 3 + 1) = kNaN;
         e.data_cell(kYobs).values.at(0 * 4 * 3 + 0) = kNaN;  // a first occasion
       }},
      {"error-variance shapes that are not whole", [](ExampleInputs& e) {
         // The three error variances are free here, so these shapes are subject to the range
         // check; it asks for a range, not for whole numbers.
         e.data_cell(kSigPrior).values.at(0) = 2.5;
         e.data_cell(kSigPrior).values.at(1) = 2.99;
         e.data_cell(kSigPrior).values.at(2) = 0.25;
       }},
      {"NaN latent value in subject 2's unused slot", set(kEta0, 1 * 4 + 3, kNaN)},
      {"NaN input past subject 2's last step", set(kU, (1 * 6 + 5) * 2, kNaN)},
      {"flat prior of NaN parameters",
       [](ExampleInputs& e) {
         // Type 3 is neither normal nor gamma kernel, so the prior of para(4) is flat and its
         // first two columns no longer matter. Without this line the NaN mean and variance would
         // be refused as those of a normal prior.
         e.data_cell(kPrior).values.at(86 + 3) = 3.0;
         e.data_cell(kPrior).values.at(3) = kNaN;
         e.data_cell(kPrior).values.at(43 + 3) = kNaN;
       }},
      {"fixed item 1's intercept and loading priors", [](ExampleInputs& e) {
         // Item 1 has mu_free and loadpat at 0, so its priors go unused. The same values on item 2
         // or 3 would be refused.
         e.data_cell(kMuPrior).values.at(0) = kNaN;
         e.data_cell(kMuPrior).values.at(3) = -1.0;
         e.data_cell(kLamMean).values.at(0) = kNaN;
         e.data_cell(kLamVar).values.at(0) = 0.0;
       }},
      {"fractional shape of a fixed error variance", [](ExampleInputs& e) {
         // Fixing the variance is what excuses the NaN scale at element 4; a free one needs a
         // positive finite scale.
         e.data_cell(kSigFree).values.at(0) = 0.0;
         e.data_cell(kSigPrior).values.at(0) = 2.5;
         e.data_cell(kSigPrior).values.at(3) = kNaN;
       }},
      {"rate predictor exactly 0 for every subject", set(kPara0, 0, 0.0)},
      {"probabilities beyond 0 and 1", [](ExampleInputs& e) { e.set_scalar(kPWithin, -2.0).set_scalar(kPBlock, 7.0); }},
      {"covariates past the seventh", [](ExampleInputs& e) {
         // Rebuilds the covariates as 3 rows of 8, reading with the old row width of 7 and ending
         // each row with a NaN that no block's predictor uses.
         std::vector<double> x;
         for (int i = 0; i < 3; ++i) {
           for (int c = 0; c < 7; ++c) x.push_back(e.data_cell(kX).values[i * 7 + c]);
           x.push_back(kNaN);
         }
         // The count and the array must change together, as the count sets the row width: left at
         // 7, the 24 values would no longer line up with the subjects.
         e.set_scalar(kNX, 8).set_data(kX, x);
       }},
  };
}

}  // namespace mrbt
