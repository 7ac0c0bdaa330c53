// The demo's verdict on convergence: which rows fail, which are not judged, the worst values, and
// the words printed for each outcome.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "posterior/verdict.h"

namespace {

// Checks the convergence verdict by building small parameter tables by hand and passing them
// through judge_convergence and then verdict_text. Each row case is turned by table_of into a
// table row holding the diagnostics under test, so R-hat, bulk ESS and the constant flag can be
// set freely, NaN included. The first test compares the verdict's fields and the opening words of
// its text; the second pins wording, rounding and the shortened list of failing names.
struct RowCase {
  const char* name;
  double rhat, ess;
  bool constant;
};

mrb::ParamTable table_of(const std::vector<RowCase>& rows) {
  mrb::ParamTable t;
  for (const RowCase& s : rows) {
    mrb::ParamRow r;
    r.name = s.name;
    r.d.rhat = s.rhat;
    r.d.ess_bulk = s.ess;
    r.d.constant = s.constant;
    t.rows.push_back(r);
  }
  return t;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Verdict, JudgesEveryRowThatMovedAgainstBothThresholds) {
  struct Case {
    const char* what;
    std::vector<RowCase> rows;
    bool converged;
    std::vector<std::string> failing;
    std::size_t judged;
    const char* worst_rhat_name;
    const char* least_ess_name;
  };
  // The limits are uneven: R-hat must stay below 1.01, so 1.01 itself fails, while an ESS of
  // exactly 400 passes and 399.9 fails. NaN in a row that moved fails that row but is passed over
  // in the search for the worst value, which is why a lone NaN ESS leaves least_ess_name empty.
  const std::vector<Case> cases = {
      {"all within", {{"a", 1.002, 900, false}, {"b", 1.0099, 400, false}}, true, {}, 2, "b", "b"},
      {"R-hat at the limit", {{"a", 1.01, 900, false}, {"b", 1.001, 1000, false}}, false, {"a"}, 2, "a", "a"},
      {"ESS just short", {{"a", 1.001, 399.9, false}, {"b", 1.005, 800, false}}, false, {"a"}, 2, "b", "a"},
      {"a constant row is not judged", {{"a", kNaN, kNaN, true}, {"b", 1.001, 500, false}}, true, {}, 1, "b", "b"},
      {"R-hat not a number fails", {{"a", kNaN, 900, false}, {"b", 1.001, 500, false}}, false, {"a"}, 2, "b", "b"},
      {"ESS not a number fails", {{"a", 1.001, kNaN, false}}, false, {"a"}, 1, "a", ""},
      {"both fail, in table order", {{"x", 1.2, 10, false}, {"y", 1.001, 5000, false}, {"z", 1.05, 300, false}},
       false, {"x", "z"}, 3, "x", "x"},
      {"nothing moved", {{"a", kNaN, kNaN, true}}, false, {}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mrb::ConvergenceVerdict v = mrb::judge_convergence(table_of(c.rows));
    EXPECT_EQ(v.converged, c.converged);
    EXPECT_EQ(v.failing, c.failing);
    EXPECT_EQ(v.judged, c.judged);
    EXPECT_EQ(v.worst_rhat_name, c.worst_rhat_name);
    EXPECT_EQ(v.least_ess_name, c.least_ess_name);
    const std::string text = mrb::verdict_text(v);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(c.converged ? "Verdict: converged: " : "Verdict: NOT converged: ", 0), 0u) << text;
    EXPECT_EQ(text.find("What to do") != std::string::npos, !c.converged) << text;
  }
}

TEST(Verdict, WordsOfEachOutcome) {
  EXPECT_EQ(mrb::verdict_text(mrb::judge_convergence(table_of({{"sigma2", 1.0041, 812.4, false}, {"mu[2]", 1.0003, 2000, false}}))),
            "Verdict: converged: all R-hat < 1.01 and bulk ESS >= 400 (worst R-hat 1.004 for sigma2,\n"
            "least bulk ESS 812 for sigma2).\n");
  std::vector<RowCase> many;
  static const char* names[] = {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "p10", "p11", "p12"};
  // R-hat climbs from 1.02 to 1.13 and ESS from 100 to 111, so all twelve rows fail and the two
  // worst values belong to opposite ends, p12 and p1. Twelve failures also exceed the ten names
  // that are printed before "...".
  for (int k = 0; k < 12; ++k) many.push_back({names[k], 1.02 + 0.01 * k, 100.0 + k, false});
  // A passing row makes the judged count 13 while 12 fail, so the two numbers cannot be swapped
  // unnoticed.
  many.push_back({"ok", 1.001, 900, false});
  EXPECT_EQ(mrb::verdict_text(mrb::judge_convergence(table_of(many))),
            "Verdict: NOT converged: 12 of 13 parameters have R-hat >= 1.01 or bulk ESS < 400\n"
            "(worst R-hat 1.130 for p12, least bulk ESS 100 for p1).\n"
            "  not converged: p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, ...\n"
            "  What to do: run longer (--iterations) or more chains (--chains), and read the\n"
            "  intervals only once 'mrbridge summary' flags no row; until then the table above is\n"
            "  not a posterior summary to report.\n");
  const std::string none = mrb::verdict_text(mrb::judge_convergence(table_of({{"a", kNaN, kNaN, true}})));
  EXPECT_EQ(none.rfind("Verdict: NOT converged: no parameter moved, so nothing can be judged.\n  What to do: ", 0), 0u)
      << none;
}

}  // namespace
