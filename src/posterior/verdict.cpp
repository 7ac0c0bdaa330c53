// The demo's verdict on convergence from the summary table of one resolution.
#include "posterior/verdict.h"

#include <cmath>
#include <cstdio>

namespace mrb {

// Tallies the rows of a ParamTable in one pass and words the result. judge_convergence fills a
// ConvergenceVerdict, and verdict_text only formats it with the help of the small text functions.
// Constant rows are passed over uncounted and prior-only rows are just counted. An empty
// worst_rhat_name or least_ess_name signals that no finite value was found.
ConvergenceVerdict judge_convergence(const ParamTable& t) {
  ConvergenceVerdict v;
  bool any_rhat = false, any_ess = false;
  for (const ParamRow& r : t.rows) {
    if (r.d.constant) continue;
    if (r.prior_only) {
      ++v.prior_only;
      continue;
    }
    ++v.judged;
    const double rh = r.d.rhat, ess = r.d.ess_bulk;
    if (std::isfinite(rh) && (!any_rhat || rh > v.worst_rhat)) {
      v.worst_rhat = rh;
      v.worst_rhat_name = r.name;
      any_rhat = true;
    }
    // Without any_ess the starting value of 0 would beat every positive ESS, and no row would be
    // named.
    if (std::isfinite(ess) && (!any_ess || ess < v.least_ess)) {
      v.least_ess = ess;
      v.least_ess_name = r.name;
      any_ess = true;
    }
    // The negations send NaN to the failing list. An R-hat of exactly 1.01 fails, while an ESS of
    // exactly 400 passes.
    if (!(rh < kVerdictRhat) || !(ess >= kVerdictEss)) v.failing.push_back(r.name);
  }
  v.converged = v.judged > 0 && v.failing.empty();
  return v;
}

namespace {

// "worst R-hat 1.004 for sigma2" and "least bulk ESS 812 for mu[2]"; "not computable" when no
// row had a finite value.
std::string worst_rhat_text(const ConvergenceVerdict& v) {
  if (v.worst_rhat_name.empty()) return "R-hat not computable";
  char buf[64];
  // Rounding can hide which side of the limit a value is on: 1.0096 passes but prints as 1.010.
  std::snprintf(buf, sizeof buf, "%.3f", v.worst_rhat);
  return "worst R-hat " + std::string(buf) + " for " + v.worst_rhat_name;
}

std::string least_ess_text(const ConvergenceVerdict& v) {
  if (v.least_ess_name.empty()) return "bulk ESS not computable";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v.least_ess);
  return "least bulk ESS " + std::string(buf) + " for " + v.least_ess_name;
}

}  // namespace

std::string prior_only_text(const ConvergenceVerdict& v) {
  if (v.prior_only == 0) return "";
  return "  Not judged: " + std::to_string(v.prior_only) +
         " prior-only coefficient(s) of covariates that are zero for every subject.\n";
}

// The limits appear here as literal text, so they must be changed together with kVerdictRhat and
// kVerdictEss.
std::string verdict_text(const ConvergenceVerdict& v) {
  if (v.converged)
    return "Verdict: converged: all R-hat < 1.01 and bulk ESS >= 400 (" + worst_rhat_text(v) + ",\n" +
           least_ess_text(v) + ").\n" + prior_only_text(v);
  std::string out;
  if (v.judged == 0) {
    out = "Verdict: NOT converged: no parameter moved, so nothing can be judged.\n";
  } else {
    out = "Verdict: NOT converged: " + std::to_string(v.failing.size()) + " of " + std::to_string(v.judged) +
          " parameters have R-hat >= 1.01 or bulk ESS < 400\n(" + worst_rhat_text(v) + ", " +
          least_ess_text(v) + ").\n";
    std::string list;
    // With twelve failing rows the list shows ten names and then ", ..."; with exactly ten there
    // is no ellipsis.
    for (std::size_t k = 0; k < v.failing.size() && k < 10; ++k) list += (k ? ", " : "") + v.failing[k];
    if (v.failing.size() > 10) list += ", ...";
    out += "  not converged: " + list + "\n";
  }
  out += prior_only_text(v);
  out += "  What to do: run longer (--iterations) or more chains (--chains), and read the\n"
         "  intervals only once 'mrbridge summary' flags no row; until then the table above is\n"
         "  not a posterior summary to report.\n";
  return out;
}

}  // namespace mrb
