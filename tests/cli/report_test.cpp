// Tests of the HTML report on hand-made run directories: escaping, figures present, the notes
// shown when observations or the path layout are not available.
#include <gtest/gtest.h>

#include <regex>
#include <filesystem>

#include "base/error.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "summary_fixture.h"
#include "support/test_support.h"

namespace {

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(ReportHtml, EscapesEverySpecialCharacter) {
  EXPECT_EQ(mrb::html_escape("a<b>&\"c'd"), "a&lt;b&gt;&amp;&quot;c&#39;d");
  EXPECT_EQ(mrb::html_escape("plain text 1.5"), "plain text 1.5");
  EXPECT_EQ(mrb::html_escape("&amp;"), "&amp;amp;");
}

TEST(ReportHtml, GridTimesHalveEveryStep) {
  mrb::ObservedData obs;
  obs.dt = {{0.5, 1.0}};
  EXPECT_EQ(mrb::grid_times(obs, 0, 0), (std::vector<double>{0.0, 0.5, 1.5}));
  EXPECT_EQ(mrb::grid_times(obs, 0, 1), (std::vector<double>{0.0, 0.25, 0.5, 1.0, 1.5}));
  EXPECT_EQ(mrb::grid_times(obs, 0, 2).size(), 9u);
  EXPECT_DOUBLE_EQ(mrb::grid_times(obs, 0, 2).back(), 1.5);
}

class ReportDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = mrbt::make_temp_dir("report");
    mrbt::ChainFiles f;
    f.nsave = 60;
    f.path_values = 12;
    f.make(dir + "/chain-1", 1);
    f.make(dir + "/chain-2", 2);
    mrb::ChainsRecord rec = mrbt::record(2, {"ok", "ok"});
    rec.input = dir + "/missing <input>.mat";
    rec.chains[0].message = "<script>alert('x')</script> & more";
    mrb::write_chains_record(dir + "/chains.json", rec);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

TEST_F(ReportDir, PageHasTablesAndEveryFigureAndEscapesText) {
  mrb::SummarySource src = mrb::load_summary_source(dir);
  mrb::ObservedData obs = mrb::read_observed_data(dir + "/missing <input>.mat", "");
  EXPECT_FALSE(obs.available);
  EXPECT_NE(obs.why_not.find("missing <input>.mat"), std::string::npos) << obs.why_not;
  const std::string page = mrb::render_report(src, obs, 1);
  // Tables: summary with one row per parameter (43 + 3 + 1 + 3), resolutions, acceptance.
  EXPECT_EQ(count(page, "<table class=\"summary\">"), 1u);
  EXPECT_EQ(count(page, "<table class=\"resolutions\">"), 1u);
  EXPECT_EQ(count(page, "<td class=\"name\">rate1.intercept</td>"), 2u);  // summary and resolutions
  const std::size_t a = page.find("<table class=\"summary\">");
  const std::string summary = page.substr(a, page.find("</table>", a) - a);
  EXPECT_EQ(count(summary, "<tr>"), 1u + 50u);  // the header and one row per parameter
  // One trace, rank and density plot per key parameter, one acceptance chart per kind.
  for (const char* kind : {"trace-", "rank-", "density-"})
    for (const char* p : {"sigma2", "rate1.intercept", "target1.intercept", "exponent1.intercept", "rate2.intercept",
                          "target2.intercept", "exponent2.intercept"})
      EXPECT_EQ(count(page, std::string("id=\"") + kind + p + "\""), 1u) << kind << p;
  for (const char* id : {"acceptance-blocks", "acceptance-paths", "acceptance-cr"})
    EXPECT_EQ(count(page, std::string("id=\"") + id + "\""), 1u) << id;
  // Without the input the path store is one series, and the page says why.
  EXPECT_EQ(count(page, "id=\"path-0\""), 1u);
  EXPECT_EQ(count(page, "id=\"path-1\""), 0u);
  EXPECT_NE(page.find("Observations are not shown"), std::string::npos);
  EXPECT_NE(page.find("subjects cannot be told apart"), std::string::npos);
  // Self-contained and safe: no script, no external reference, the message escaped.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more"), std::string::npos);
  EXPECT_NE(page.find("missing &lt;input&gt;.mat"), std::string::npos);
  EXPECT_FALSE(std::regex_search(page, std::regex("(src|href)=\"(https?:)?//")));
  EXPECT_EQ(page.find("<link"), std::string::npos);
  // Acceptance from the files: 2 chains x 5 x 500 cycles per block.
  EXPECT_NE(page.find("600 / 5000 (12.0%)"), std::string::npos);
  EXPECT_NE(page.find("60 / 240 (25.0%)"), std::string::npos);
}

TEST_F(ReportDir, CommandWritesThePageAndRefusesBadArguments) {
  std::string d = dir;
  char* argv[] = {d.data()};
  testing::internal::CaptureStdout();
  EXPECT_EQ(mrb::cmd_report(1, argv), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("report.html"), std::string::npos);
  EXPECT_TRUE(mrbt::file_exists(dir + "/report.html"));
  // The recorded input is missing: the page says so instead of failing.
  EXPECT_NE(mrbt::read_file(dir + "/report.html").find("Observations are not shown"), std::string::npos);

  std::string opt = "--resolution", bad = "5";
  char* argv2[] = {d.data(), opt.data(), bad.data()};
  testing::internal::CaptureStderr();
  EXPECT_EQ(mrb::cmd_report(3, argv2), 64);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("resolution 5 is not in"), std::string::npos);
  std::string none = dir + "/nothing";
  char* argv3[] = {none.data()};
  testing::internal::CaptureStderr();
  EXPECT_NE(mrb::cmd_report(1, argv3), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not a directory"), std::string::npos);
}

}  // namespace
