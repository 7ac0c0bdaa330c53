// Tests of the HTML report on hand-made run directories: escaping, figures present, the notes
// shown when observations or the path layout are not available.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <filesystem>
#include <sstream>

#include "base/error.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "posterior/report.h"
#include "summary_fixture.h"
#include "support/cli_test_util.h"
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
  EXPECT_EQ(count(page, "<td class=\"name\">rate1.intercept</td>"), 3u);  // summary, resolutions, grid change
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
  EXPECT_EQ(mrb::cmd_report(1, argv3), 64);  // a usage error, as in every command
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not a directory: it does not exist"), std::string::npos);
}

}  // namespace

namespace {

std::string svg_of(const std::string& page, const std::string& id) {
  const std::size_t a = page.find("id=\"" + id + "\"");
  if (a == std::string::npos) return "";
  return page.substr(a, page.find("</svg>", a) - a);
}

// The verdict at the top, the forest plot, plots of the chosen parameters, rank plots only with
// two or more chains, and the run record's status.
TEST(ReportJudges, VerdictForestParamsRanksAndStatus) {
  clit::TempDir tmp("reportjudge");
  const std::string& dir = tmp.path;
  mrbt::ChainFiles f;
  f.nres = 1;
  f.nsave = 60;  // 2 x 60 draws: bulk ESS far below 400
  mkdir((dir + "/few").c_str(), 0755);
  mkdir((dir + "/many").c_str(), 0755);
  f.make(dir + "/few/chain-1", 1);
  f.make(dir + "/few/chain-2", 2);
  mrb::SummarySource few = mrb::load_summary_source(dir + "/few");
  std::string page = mrb::render_report(few, mrb::ObservedData(), 0);
  const std::size_t verdict = page.find("<div id=\"verdict\" class=\"verdict bad\">");
  ASSERT_NE(verdict, std::string::npos);
  EXPECT_LT(verdict, page.find("<h2"));  // above every section
  EXPECT_NE(page.find("Not converged at resolution 1"), std::string::npos);
  EXPECT_NE(page.find("lowest bulk ESS"), std::string::npos);
  // The forest plot names every parameter that varies (49 of the 50; para 2 is fixed).
  const std::string forest = svg_of(page, "forest");
  ASSERT_FALSE(forest.empty());
  EXPECT_NE(forest.find(">rate1.intercept</text>"), std::string::npos);
  EXPECT_NE(forest.find(">SIG[3]</text>"), std::string::npos);
  EXPECT_EQ(forest.find(">rate1.x0</text>"), std::string::npos);  // fixed at 0.5
  EXPECT_EQ(count(page, "id=\"rank-sigma2\""), 1u);
  // Named blocks in the acceptance table.
  EXPECT_NE(page.find("<th>sigma2+targets</th>"), std::string::npos);

  // Chosen parameters; a name that is not one is refused.
  mrb::ReportOptions opt;
  opt.params = {"mu[2]", "SIG[1]"};
  page = mrb::render_report(few, mrb::ObservedData(), 0, opt);
  EXPECT_EQ(count(page, "id=\"trace-mu[2]\""), 1u);
  EXPECT_EQ(count(page, "id=\"density-SIG[1]\""), 1u);
  EXPECT_EQ(count(page, "id=\"trace-sigma2\""), 0u);
  opt.params = {"sigma3"};
  try {
    mrb::render_report(few, mrb::ObservedData(), 0, opt);
    ADD_FAILURE() << "no error";
  } catch (const mrb::UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("--params: 'sigma3' is not a parameter of"), std::string::npos) << e.what();
  }
  mrbt::CommandResult bad = mrbt::run_command(clit::runner() + " report " + clit::q(dir + "/few") + " --params=sigma3");
  EXPECT_EQ(bad.exit_status, 64);

  // One chain: no rank plots, and the page says why.
  page = mrb::render_report(mrb::load_summary_source(dir + "/few/chain-1"), mrb::ObservedData(), 0);
  EXPECT_EQ(page.find("id=\"rank-"), std::string::npos);
  EXPECT_NE(page.find("they need 2 or more"), std::string::npos);

  // Many independent draws converge; an unfinished run says so in the verdict.
  f.nsave = 3000;
  f.make(dir + "/many/chain-1", 3);
  f.make(dir + "/many/chain-2", 4);
  page = mrb::render_report(mrb::load_summary_source(dir + "/many"), mrb::ObservedData(), 0);
  EXPECT_NE(page.find("<div id=\"verdict\" class=\"verdict ok\"><p class=\"big\">Converged at resolution 1"),
            std::string::npos);
  mrbt::write_run_record(dir + "/many/chain-2", "stopped", 10);
  page = mrb::render_report(mrb::load_summary_source(dir + "/many"), mrb::ObservedData(), 0);
  EXPECT_NE(page.find("class=\"verdict bad\"><p class=\"big\">Run INCOMPLETE. Converged"), std::string::npos);
  EXPECT_NE(page.find("chain 2: INCOMPLETE: stopped (exit status 3)"), std::string::npos);
}

// Every point of a trace lies strictly inside its frame (the axes are padded).
TEST(ReportJudges, PointsNeverOnTheFrame) {
  clit::TempDir tmp("reportpad");
  mrbt::ChainFiles f;
  f.nsave = 50;
  f.make(tmp.path + "/chain-1", 5);
  const std::string page = mrb::render_report(mrb::load_summary_source(tmp.path), mrb::ObservedData(), 1);
  const std::string svg = svg_of(page, "trace-sigma2");
  const std::size_t at = svg.find("points=\"");
  ASSERT_NE(at, std::string::npos);
  std::istringstream pts(svg.substr(at + 8, svg.find('"', at + 8) - at - 8));
  std::string xy;
  int n = 0;
  double top = 1e9, bottom = -1e9;
  while (pts >> xy) {
    const double y = std::stod(xy.substr(xy.find(',') + 1));
    top = std::min(top, y);
    bottom = std::max(bottom, y);
    ++n;
  }
  EXPECT_EQ(n, 50);
  // The frame of a 200-pixel plot runs from y = 24 to y = 166.
  EXPECT_GT(top, 24.0 + 3.0);
  EXPECT_LT(bottom, 166.0 - 3.0);
}

// A simulated input: its truth is marked, and the loadings are named by their items.
TEST(ReportJudges, TruthOfASimulationIsMarked) {
  clit::TempDir tmp("reporttruth");
  const std::string in = clit::write_input(tmp.path);
  mrbt::CommandResult run =
      mrbt::run_command(clit::runner() + " run " + clit::q(in) + " --seed 3 --dir " + clit::q(tmp.path + "/run") +
                        " --log " + clit::q(tmp.path + "/run.log"));
  ASSERT_EQ(run.exit_status, 0) << run.err;
  mrbt::CommandResult rep = mrbt::run_command(clit::runner() + " report " + clit::q(tmp.path + "/run") + " --input " +
                                              clit::q(in) + " --resolution 2");
  ASSERT_EQ(rep.exit_status, 0) << rep.err;
  const std::string page = mrbt::read_file(tmp.path + "/run/report.html");
  EXPECT_NE(page.find("<th>true</th>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"name\">lambda[2]</td><td>0.8</td>"), std::string::npos);  // item 2's loading
  EXPECT_NE(page.find("<td class=\"name\">sigma2</td><td>0.25</td>"), std::string::npos);
  EXPECT_NE(svg_of(page, "forest").find("class=\"truth\""), std::string::npos);
  EXPECT_NE(svg_of(page, "density-sigma2").find("class=\"truth\""), std::string::npos);
  EXPECT_NE(svg_of(page, "path-0").find("class=\"truth\""), std::string::npos);  // true latent values
  EXPECT_NE(page.find("subject 1</title>"), std::string::npos);  // subjects count from 1
  EXPECT_EQ(page.find("subject 0</title>"), std::string::npos);
}

// An efficient-sampler run: the acceptance section names every move the run could use and gives
// the adapted scales per resolution (a range over the chains, "(adapting)" while not frozen); a
// resolution whose chains' adapt files do not match shows no scales, and the page still renders.
TEST_F(ReportDir, EfficientRunShowsEachMoveAndItsScales) {
  for (int r = 0; r < 2; ++r) {
    mrbt::write_adapt(dir + "/chain-1", r, r == 0 ? -1 : 100, 250, 2.5, "scale 0 0 0.01 0");
    mrbt::write_adapt(dir + "/chain-2", r, 100, 350, 4.0, "scale 0 0 0.01 0");
  }
  mrb::ObservedData obs = mrb::read_observed_data(dir + "/missing <input>.mat", "");
  std::string page = mrb::render_report(mrb::load_summary_source(dir), obs, 1);
  EXPECT_NE(page.find("<h3>Parameter moves</h3>"), std::string::npos);
  for (const char* name : {"intercepts+sigma2", "sigma2+path", "intercepts+path", "shift"})
    EXPECT_NE(page.find(std::string("<th>") + name + "</th>"), std::string::npos) << name;
  EXPECT_EQ(page.find("<th>scale</th>"), std::string::npos) << "a move the run could not use";
  EXPECT_NE(page.find("<td>2.5&ndash;4</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>1 (adapting)</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>600 / 2000 (30.0%)</td>"), std::string::npos);  // rate1, both chains

  // Resolution 1's files no longer match between the chains.
  mrbt::write_adapt(dir + "/chain-2", 0, 100, 350, 4.0, "scale 0 0 0.01 0", "rate_one");
  page = mrb::render_report(mrb::load_summary_source(dir), obs, 1);
  EXPECT_NE(page.find("<h3>Parameter moves</h3>"), std::string::npos);
  EXPECT_NE(page.find("</html>"), std::string::npos);
}

// The path values' acceptance is per path update: ACCy counts every update's acceptances, and
// the efficient sampler's adapt files say how many updates a cycle runs (none: one, as in files
// written before the line existed). The fixture's ACCy files average 3.25 over 500 cycles.
TEST_F(ReportDir, PathAcceptanceIsPerPathUpdate) {
  mrb::ObservedData obs = mrb::read_observed_data(dir + "/missing <input>.mat", "");
  auto path_section = [&] {
    const std::string page = mrb::render_report(mrb::load_summary_source(dir), obs, 1);
    const std::size_t a = page.find("<h3>Path updates</h3>"), b = page.find("<h3>Cross-resolution move</h3>");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b);
    return page.substr(a, b - a);
  };
  EXPECT_NE(path_section().find("<td>0.0065</td>"), std::string::npos) << "standard run: one update per cycle";
  const struct {
    int updates;
    const char* rate;
  } cases[] = {{0, "<td>0.0065</td>"}, {1, "<td>0.0065</td>"}, {5, "<td>0.0013</td>"}};
  for (const auto& c : cases) {
    for (int r = 0; r < 2; ++r)
      for (const char* chain : {"/chain-1", "/chain-2"})
        mrbt::write_adapt(dir + chain, r, 100, 300, 2.0, "scale 0 0 0.01 0", "rate1", c.updates);
    EXPECT_NE(path_section().find(c.rate), std::string::npos) << c.updates << " updates per cycle";
  }
}

}  // namespace
