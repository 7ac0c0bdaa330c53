// The report's leave-one-subject-out section and the summary's line, from a directory's loo.csv:
// the totals, one k-hat mark per subject with those above 0.7 marked and named, and nothing of
// either without loo.csv.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "posterior/loo.h"
#include "posterior/report.h"
#include "posterior/summary.h"
#include "summary_fixture.h"
#include "support/cli_test_util.h"

namespace {

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class LooPage : public ::testing::Test {
 protected:
  void SetUp() override {
    mrbt::ChainFiles f;
    f.nsave = 40;
    f.make(dir.path + "/chain-1", 1);
    f.make(dir.path + "/chain-2", 2);
  }
  // Four subjects: k-hat 0.2, 0.9, +inf (a tail too short to fit) and 0.6.
  mrb::LooResult result() const {
    mrb::LooResult r;
    r.subjects = 4;
    r.draws = 80;
    r.subject_names = {"p01", "p<2>", "p03", "p04"};
    const double k[] = {0.2, 0.9, HUGE_VAL, 0.6};
    for (int i = 0; i < 4; ++i) {
      mrb::LooPoint p;
      p.elpd_loo = -10.0 - i;
      p.p_loo = 0.5 + 0.25 * i;
      p.looic = -2 * p.elpd_loo;
      p.pareto_k = k[i];
      p.mcse_elpd_loo = 0.1;
      p.elpd_waic = p.elpd_loo + 0.1;
      p.p_waic = p.p_loo;
      p.waic = -2 * p.elpd_waic;
      r.points.push_back(p);
    }
    mrb::loo_totals(r);
    return r;
  }
  std::string page() const {
    mrb::SummarySource src = mrb::load_summary_source(dir.path);
    mrb::ObservedData obs = mrb::read_observed_data("", "");
    return mrb::render_report(src, obs, 1);
  }
  clit::TempDir dir{"loo_page"};
};

TEST_F(LooPage, SectionShowsTotalsEveryKAndNamesTheHighOnes) {
  EXPECT_EQ(page().find("id=\"loo\""), std::string::npos);  // no loo.csv: no section
  mrb::write_loo_files(dir.path, result());
  const std::string p = page();
  ASSERT_EQ(count(p, "<h2 id=\"loo\">Leave-one-subject-out</h2>"), 1u);
  // elpd_loo = -46 with SE sqrt(4 var(-10, -11, -12, -13)) = 2.582.
  EXPECT_NE(p.find("<td class=\"name\">elpd_loo</td><td>-46</td><td>2.582</td>"), std::string::npos);
  EXPECT_NE(p.find("<td class=\"name\">p_loo</td><td>3.5</td>"), std::string::npos);
  EXPECT_NE(p.find("- (some k &gt; 0.7)"), std::string::npos);
  const std::size_t a = p.find("id=\"loo-pareto-k\"");
  ASSERT_NE(a, std::string::npos);
  const std::string svg = p.substr(a, p.find("</svg>", a) - a);
  EXPECT_EQ(count(svg, "<circle"), 4u);
  EXPECT_EQ(count(svg, "<circle class=\"high\""), 2u);
  EXPECT_EQ(count(svg, "<line"), 2u);  // the 0.5 and 0.7 lines
  EXPECT_NE(svg.find(">p&lt;2&gt;</text>"), std::string::npos);  // the high ones named at their marks
  EXPECT_NE(svg.find(">p03</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">p01</text>"), std::string::npos);
  EXPECT_NE(p.find("2 subjects have k-hat above 0.7"), std::string::npos);
  EXPECT_NE(p.find("elpd_loo is unreliable: p&lt;2&gt;, p03.</p>"), std::string::npos);
}

TEST_F(LooPage, SummaryHasOneLineWithLooCsv) {
  mrb::SummarySource src = mrb::load_summary_source(dir.path);
  const mrb::ParamTable t = mrb::summarise_resolution(src, 1);
  EXPECT_EQ(mrb::summary_text(src, t).find("leave-one-subject-out"), std::string::npos);
  mrb::write_loo_files(dir.path, result());
  const std::string text = mrb::summary_text(src, t);
  EXPECT_EQ(count(text, "leave-one-subject-out"), 1u);
  EXPECT_NE(text.find("leave-one-subject-out (loo.csv): elpd_loo -46.0 (SE 2.6), p_loo 3.5, 2 of 4 subjects with "
                      "Pareto k > 0.7\n"),
            std::string::npos)
      << text;
  // A loo.csv that cannot be read is a note, not a failure of the summary.
  std::ofstream(dir.path + "/loo.csv") << "subject,x\n";
  EXPECT_NE(mrb::summary_text(src, t).find("note: " + dir.path + "/loo.csv: the header is not loo.csv's\n"),
            std::string::npos);
}

}  // namespace
