// The demo's verdict on convergence, in plain words: a resolution counts as converged when every
// parameter that moved and that the data inform has R-hat below 1.01 and bulk ESS of at least 400 (the thresholds of
// Vehtari et al. 2021); otherwise the verdict names what is not and what to do.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "posterior/summary.h"

namespace mrb {

constexpr double kVerdictRhat = 1.01;
constexpr double kVerdictEss = 400.0;

struct ConvergenceVerdict {
  bool converged = false;
  std::size_t judged = 0;             // rows that moved (constant and prior-only rows are not judged)
  std::size_t prior_only = 0;         // rows informed by the prior alone (ParamRow::prior_only)
  std::vector<std::string> failing;   // rows with R-hat >= 1.01, bulk ESS < 400, or either not a number
  double worst_rhat = 0.0;            // largest finite R-hat, and its row
  std::string worst_rhat_name;
  double least_ess = 0.0;             // smallest finite bulk ESS, and its row
  std::string least_ess_name;
};

ConvergenceVerdict judge_convergence(const ParamTable& t);

// The verdict's lines as the demo prints them (each ending in a newline): "Verdict: converged:
// ..." or "Verdict: NOT converged: ..." with the first ten rows that fail and what to do; a line
// on the prior-only rows left out when there are any.
std::string verdict_text(const ConvergenceVerdict& v);

}  // namespace mrb
